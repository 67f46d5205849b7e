// The process-wide settings of Setup that its application object sets at start-up and its pages
// read: the program folder, the language's resource module, "/UPGRADE" and "/LANGUAGE:".
#pragma once

#include "platform/core/types.h"
#include "platform/ui/ui.h"

// The program folder with its trailing separator; every package file is found relative to it.
extern LPSTR g_pszAppDir;
// The language's resource module, or null; while loaded it is the resource handle.
extern HMODULE g_hResModule;
// 1 after "/UPGRADE" or "/FORCE": the information page may accept a newer image of the other OS
// generation.
extern int g_bAllowUpgrade;
// The language chosen with "/LANGUAGE:", 0 for none.
extern LANGID g_wLangOverride;
