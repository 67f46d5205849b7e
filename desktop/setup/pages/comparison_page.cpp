/*
 * Decides whether a page may go on, from a fresh handheld query and its power state, and colours
 * the comparison columns red.
 */
#include "desktop/setup/pages/comparison_page.h"

#include "desktop/setup/link/agent_calls.h"
#include "desktop/setup/package/compat_rules.h"
#include "desktop/setup/pages/page_resources.h"
#include "desktop/setup/wizard/wizard_common.h"

bool HandheldReadyToGoOn(HWND page, WatchTimer& watch, PdaInfo* device) {
    // The watch is stopped for the query and restarted after either refusal; when the page may go
    // on, it stays stopped.
    watch.Stop(page);
    if (QueryPdaInfo(device) != 0) {
        MessageBeep(MB_ICONQUESTION);
        watch.Start(page, kWatchIntervalMs);
        return false;
    }
    if (device->dwBatteryPercent >= kBatteryLowPercent || device->dwACLine != 0) return true;
    ShowReasonBattery(page, WIZARD_MODE_UPDATE);
    watch.Start(page, kWatchIntervalMs);
    return false;
}

void ColourComparisonColumns(HDC dc, HWND control) {
    const int id = GetDlgCtrlID(control);
    // IDC_DEVICE_OS (1051) falls inside the image range, so all four device values are coloured.
    if ((id >= IDC_DEVICE_MODEL && id <= IDC_DEVICE_LANGUAGE) ||
        (id >= IDC_IMAGE_MODEL && id <= IDC_IMAGE_LANGUAGE) ||
        (id >= IDC_DEVICE_LABEL_FIRST && id <= IDC_IMAGE_LABEL_FIRST + 3))
        SetTextColor(dc, RGB(255, 0, 0));
}
