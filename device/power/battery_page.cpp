// The Battery page: the main battery's status, percentage and bar, the backup battery's level,
// refreshed once a second; its set-up reads the processor's speed class for the Processor page.
#include <cstdio>

#include "device/power/power.h"
#include "platform/ce/ce.h"
#include "platform/ui/screen_frontend.h"
#include "shared/device_records.h"

// The last reading of the main battery flag, its percentage and the backup flag. The timer
// compares each new reading with these to find what changed, and painting draws the bar from
// g_bBatteryPercent. Before any reading they are 0, which the status lookups send to their default
// strings.
BYTE g_bBatteryFlag = 0, g_bBatteryPercent = 0, g_bBackupFlag = 0;
volatile LONG g_nSpeedClass = 0;

namespace {

constexpr int IDC_MAIN_HEADING = 1009, IDC_STATUS = 1015, IDC_BATTERY_PICTURE = 1016,
              IDC_CHARGING_PICTURE = 1017, IDC_BAR = 301, IDC_SCALE_LOW = 1034,
              IDC_SCALE_HIGH = 1035, IDC_PERCENT = 1011, IDC_BACKUP_HEADING = 1010,
              IDC_BACKUP_LEVEL = 1064, IDC_BACKUP_EXPLAIN = 1065;
constexpr UINT_PTR kTimerId = 1;

// The structure is zeroed first so a failed call leaves no stale fields. TRUE asks the driver for
// the latest reading rather than cached information. The result is false when the call returns 0.
bool ReadPower(SYSTEM_POWER_STATUS_EX2* status) {
    *status = SYSTEM_POWER_STATUS_EX2{};
    return GetSystemPowerStatusEx2(status, sizeof *status, TRUE) != 0;
}

void SetFont(HWND page, int id, HFONT font) {
    // A null font leaves the control on its dialog font. A font is null when its strings could not
    // be loaded or the language takes no label fonts.
    if (font) SendDlgItemMessageW(page, id, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
}

void ShowBatteryStatus(HWND page) {
    WCHAR wanted[128] = {}, shown[128] = {};
    // The text is looked up from the current flag: flag 2 or 4 gives string 702 and flag 8 gives
    // 703. The label and pictures are touched only when this text differs from what the label
    // already shows.
    LoadStringW(g_hInst, BatteryStatusString(g_bBatteryFlag), wanted, 128);
    GetDlgItemTextW(page, IDC_STATUS, shown, 128);
    if (std::u16string_view(wanted) == std::u16string_view(shown)) return;
    SetDlgItemTextW(page, IDC_STATUS, wanted);
    // Only an exact 8 swaps the pictures. Flag 12 has its own string but keeps the plain battery
    // picture.
    const bool charging = g_bBatteryFlag == 8;
    ShowWindow(GetDlgItem(page, IDC_BATTERY_PICTURE), charging ? SW_HIDE : SW_SHOW);
    ShowWindow(GetDlgItem(page, IDC_CHARGING_PICTURE), charging ? SW_SHOW : SW_HIDE);
}

void ShowBackupBatteryStatus(HWND page) {
    const BackupStrings s = BackupStatusStrings(g_bBackupFlag);
    WCHAR text[512] = {};
    LoadStringW(g_hInst, s.level, text, 512);
    SetDlgItemTextW(page, IDC_BACKUP_LEVEL, text);
    // The buffer is cleared before the optional load, so an explanation ID of 0 leaves that label
    // empty instead of repeating the level text.
    text[0] = 0;
    if (s.explain) LoadStringW(g_hInst, s.explain, text, 512);
    SetDlgItemTextW(page, IDC_BACKUP_EXPLAIN, text);
}

void ShowBatteryPercent(HWND page) {
    char narrow[16];
    // ShownPercent turns 255 into 0 and clamps other values to 0..100, so the text is at most 100%
    // and fits the buffer. For example, a reading of 255 shows 0%.
    std::snprintf(narrow, sizeof narrow, "%d%%", ShownPercent(g_bBatteryPercent));
    std::u16string wanted(narrow, narrow + std::char_traits<char>::length(narrow));
    WCHAR shown[128] = {};
    GetDlgItemTextW(page, IDC_PERCENT, shown, 128);
    if (wanted != std::u16string_view(shown)) SetDlgItemTextW(page, IDC_PERCENT, wanted.c_str());
}

BOOL OnBatteryInitDialog(HWND page) {
    SHINITDLGINFO info;
    info.dwMask = SHIDIM_FLAGS;
    info.hDlg = page;
    info.dwFlags = SHIDIF_DONEBUTTON | SHIDIF_SIZEDLGFULLSCREEN;
    SHInitDialog(&info);
    if (g_bClearType) {
        for (int id : {IDC_MAIN_HEADING, IDC_BACKUP_HEADING}) SetFont(page, id, g_hFontClearTypeBold);
        for (int id : {IDC_STATUS, IDC_PERCENT, IDC_SCALE_LOW, IDC_SCALE_HIGH})
            SetFont(page, id, g_hFontClearTypeNormal);
    } else {
        for (int id : {IDC_MAIN_HEADING, IDC_BACKUP_HEADING}) SetFont(page, id, g_hFontBold);
    }
    SYSTEM_POWER_STATUS_EX2 status;
    // When the read fails, the globals keep their earlier values.
    if (ReadPower(&status)) {
        g_bBatteryFlag = status.BatteryFlag;
        g_bBatteryPercent = status.BatteryLifePercent;
        g_bBackupFlag = status.BackupBatteryFlag;
    }
    // The pictures start in the not-charging state because ShowBatteryStatus returns early when
    // the label already holds the wanted text. In that case it would leave the pictures untouched.
    ShowWindow(GetDlgItem(page, IDC_BATTERY_PICTURE), SW_SHOW);
    ShowWindow(GetDlgItem(page, IDC_CHARGING_PICTURE), SW_HIDE);
    ShowBatteryStatus(page);
    ShowBackupBatteryStatus(page);
    std::uint8_t classByte = 0;
    // A failed physical read counts as class byte 0, which SpeedClassOf maps to class 0.
    if (!ce::PhysRead(kBootSharedPageAddress + kCpuSpeedClassOffset,
                      std::span<std::uint8_t>(&classByte, 1)))
        classByte = 0;
    g_nSpeedClass = SpeedClassOf(classByte);
    // The message is posted, not called, so the one-second timer is set only when it is handled
    // after WM_INITDIALOG returns.
    PostMessageW(page, WM_BATTERY_START_TIMER, 0, 0);
    return TRUE;
}

BOOL OnBatteryTimer(HWND page) {
    SYSTEM_POWER_STATUS_EX2 status;
    if (!ReadPower(&status)) return TRUE;
    bool changed = false;
    if (status.BatteryFlag != g_bBatteryFlag) {
        g_bBatteryFlag = status.BatteryFlag;
        ShowBatteryStatus(page);
        changed = true;
    }
    if (status.BatteryLifePercent != g_bBatteryPercent) {
        g_bBatteryPercent = status.BatteryLifePercent;
        changed = true;
    }
    if (status.BackupBatteryFlag != g_bBackupFlag) {
        g_bBackupFlag = status.BackupBatteryFlag;
        ShowBackupBatteryStatus(page);
        changed = true;
    }
    if (changed) {
        ShowBatteryPercent(page);
        // The bar waits for the next paint while another window is in front.
        if (g_hSheet && GetForegroundWindow() == g_hSheet) {
            // The bar is drawn straight onto the page's DC outside WM_PAINT, so it follows the
            // reading without a repaint of the page.
            HDC dc = GetDC(page);
            DrawBatteryBar(page, dc, g_bBatteryPercent);
            ReleaseDC(page, dc);
        }
    }
    return TRUE;
}

}  // namespace

int ShownPercent(int percent) {
    // 255 is tested before clamping. Otherwise it would show as 100.
    if (percent == 255) return 0;
    return percent > 100 ? 100 : (percent < 0 ? 0 : percent);
}

UINT BatteryStatusString(BYTE flag) {
    switch (flag) {
        case 1:
        case 2:
        case 4:
            return 702;
        case 8:
            return 703;
        case 12:
            return 704;
        case 128:
            return 701;
        default:
            return 40022;
    }
}

BackupStrings BackupStatusStrings(BYTE flag) {
    switch (flag) {
        case 1:
            return {40015, 40019};
        case 2:
            return {40016, 40020};
        case 4:
            return {40017, 40021};
        case 128:
            return {40030, 40031};
        default:
            return {40022, 0};
    }
}

LONG SpeedClassOf(BYTE classByte) {
    // Only the low four bits count. For example, 0x25 gives 5, while 0x07 and 0x12 give 0.
    const LONG c = classByte & 0x0F;
    return c >= 3 && c <= 6 ? c : 0;
}

BarLayout LayOutBar(RECT rc, int p) {
    BarLayout bar;
    const int w = static_cast<int>(rc.right - rc.left), h = static_cast<int>(rc.bottom - rc.top);
    // 255 is caught before the clamp below, so it never draws as a full bar.
    if (p == 255 || p <= 0) return bar;  // unknown or empty: the grey box alone
    if (p >= 100) {
        p = 100;
        bar.fill = w - 3;
    } else {
        // Three pixels of the width are kept out of the fill. For example, w 103 and p 50 give
        // fill 100*50/100 = 50.
        bar.fill = (w - 3) * p / 100;
    }
    // 41 to 100 is green, 21 to 40 is yellow and 1 to 20 is red. So p 40 is yellow and p 20 is
    // red.
    bar.colour = p > 40 ? BarColour::Green : p > 20 ? BarColour::Yellow : BarColour::Red;
    const int base = bar.colour == BarColour::Green ? 112 : bar.colour == BarColour::Yellow ? 106 : 109;
    const LONG top = rc.top + 2, height = h - 3;
    // A colour can come back with no pieces. For example, w 10 and p 5 give fill 7*5/100 = 0.
    // DrawBatteryBar then draws only the grey box and the outline.
    if (height < 1 || bar.fill < 1) return bar;
    // Each piece only where it has a pixel of width: a piece is never drawn mirrored.
    bar.left = BarPiece{base, RECT{rc.left + 2, top, rc.left + 2 + bar.fill, top + height}};
    if (bar.fill - 2 >= 1)
        bar.middle = BarPiece{base + 1, RECT{rc.left + 4, top, rc.left + 4 + bar.fill - 2, top + height}};
    bar.right = BarPiece{base + 2, RECT{rc.left + bar.fill, top, rc.left + bar.fill + 2, top + height}};
    return bar;
}

void DrawBatteryBar(HWND page, HDC dc, int percent) {
    if (!dc) return;
    HWND barWnd = GetDlgItem(page, IDC_BAR);
    RECT rc;
    if (!barWnd || !GetWindowRect(barWnd, &rc)) return;
    // The bar control's rectangle comes in screen coordinates. It is mapped into the page's client
    // coordinates because the DC belongs to the page.
    POINT a{rc.left, rc.top}, b{rc.right, rc.bottom};
    ScreenToClient(page, &a);
    ScreenToClient(page, &b);
    rc = RECT{a.x, a.y, b.x, b.y};
    FillRect(dc, &rc, static_cast<HBRUSH>(GetStockObject(LTGRAY_BRUSH)));
    const BarLayout bar = LayOutBar(rc, percent);
    if (bar.colour != BarColour::None) {
        HDC memory = CreateCompatibleDC(dc);
        for (const auto& piece : {bar.left, bar.middle, bar.right}) {
            if (!piece) continue;
            HBITMAP bitmap = LoadBitmapW(g_hInst, MAKEINTRESOURCEW(piece->bitmap));
            if (!bitmap) continue;  // a piece that cannot be loaded stays undrawn
            BITMAP info;
            GetObjectW(bitmap, sizeof info, &info);
            HGDIOBJ old = SelectObject(memory, bitmap);
            StretchBlt(dc, piece->box.left, piece->box.top, piece->box.right - piece->box.left,
                       piece->box.bottom - piece->box.top, memory, 0, 0, info.bmWidth,
                       info.bmHeight, SRCCOPY);
            // The old object goes back into the memory DC before DeleteObject, because GDI does
            // not delete a bitmap that is still selected into a DC.
            SelectObject(memory, old);
            DeleteObject(bitmap);
        }
        DeleteDC(memory);
    }
    const POINT outline[5] = {{rc.left, rc.top},
                              {rc.left, rc.bottom},
                              {rc.right, rc.bottom},
                              {rc.right, rc.top},
                              {rc.left, rc.top}};
    // The outline is drawn last, with the DC's current pen, so it lies over the fill. Five points
    // close the rectangle.
    Polyline(dc, outline, 5);
}

INT_PTR BatteryPageProc(HWND page, UINT msg, WPARAM, LPARAM) {
    switch (msg) {
        case WM_INITDIALOG:
            return OnBatteryInitDialog(page);
        case WM_TIMER:
            return OnBatteryTimer(page);
        case WM_BATTERY_START_TIMER:
            SetTimer(page, kTimerId, 1000, nullptr);
            return FALSE;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(page, &ps);
            // Each paint rewrites the percent text only when it differs, and redraws the whole bar
            // from the last reading.
            ShowBatteryPercent(page);
            DrawBatteryBar(page, dc, g_bBatteryPercent);
            EndPaint(page, &ps);
            return FALSE;
        }
        case WM_DESTROY:
            KillTimer(page, kTimerId);
            return FALSE;
        default:
            return FALSE;
    }
}
