// What the two pages that show the handheld beside an image or a backup share: the information
// page of an update and the restore page.
#pragma once

#include "platform/ui/ui.h"
#include "shared/device_records.h"

class WatchTimer;

// The last step before the page goes on: with the connection watch stopped, the handheld is asked
// again; it may go on with 40 % battery or its AC adapter. Otherwise a beep (no answer) or the
// battery reason, and the watch runs again. True when the page may end with its go-on result.
bool HandheldReadyToGoOn(HWND page, WatchTimer& watch, PdaInfo* device);

// The column texts (the handheld's and the image's values and their labels) are drawn in red.
void ColourComparisonColumns(HDC dc, HWND control);
