/*
 * Defines Setup's process-wide settings, zero or null until start-up.
 */
#include "desktop/setup/wizard/setup_globals.h"

LPSTR g_pszAppDir = nullptr;
HMODULE g_hResModule = nullptr;
int g_bAllowUpgrade = 0;
LANGID g_wLangOverride = 0;
