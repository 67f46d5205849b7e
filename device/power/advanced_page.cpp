// The Advanced page: after how long the handheld suspends itself on battery and on external power
// (the Power Manager's registry values, reloaded through its named event after every change), and
// which buttons wake it (the HAL's wake requests).
#include "device/power/power.h"
#include "platform/ce/ce.h"
#include "platform/registry/registry.h"
#include "shared/device_records.h"

// The last timeouts read or chosen: GetPowerRegistry sets them, the page changes them, and
// SetPowerRegistry writes them.
DWORD g_dwBattTimeout = 0, g_dwACTimeout = 0;
// True when the value was read from the registry or set on the page; SetPowerRegistry writes only
// values marked known.
bool g_bBattTimeoutKnown = false, g_bACTimeoutKnown = false;
// List positions; 2 is also what TimeoutIndex gives for a value it cannot match.
int g_nBattIndex = 2, g_nACIndex = 2;

namespace {

constexpr int IDC_BATT_HEADING = 1006, IDC_AC_HEADING = 1007, IDC_WAKE_HEADING = 1008;
constexpr int IDC_BATT_ON = 401, IDC_BATT_LIST = 402, IDC_AC_ON = 403, IDC_AC_LIST = 404,
              IDC_WAKE_PROGRAM = 405, IDC_WAKE_RECORD = 406;
// Wake sources passed to the HAL, one for each wake check box.
constexpr DWORD kWakeProgramButtons = 0x800, kWakeRecordButton = 0x801;
// String resource IDs for the five list entries. List entry i shows strings[i], and
// OnTimeoutChanged maps it to table[i].
constexpr UINT kBattStrings[5] = {40013, 601, 603, 605, 615};
constexpr UINT kACStrings[5] = {601, 603, 605, 615, 630};
constexpr char16_t kTimeoutsKey[] = u"SYSTEM\\CurrentControlSet\\Control\\Power\\Timeouts";
constexpr char16_t kReloadEvent[] = u"PowerManager/ReloadActivityTimeouts";

void Box(HWND owner, const char16_t* text) {
    MessageBoxW(owner, text, u"", MB_OK);
}

// CreateEventW opens the named event if it exists, or else creates it, so the signal reaches any
// waiter on that name. The handle is closed at once.
void SignalReload() {
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, kReloadEvent);
    if (!event) return;
    SetEvent(event);
    CloseHandle(event);
}

// A timeout of 4 bytes; anything else (missing, another size or type) cannot be read.
bool ReadTimeout(HKEY key, const char16_t* name, DWORD* value) {
    DWORD v = 0, size = sizeof v, type = 0;
    // A value larger than 4 bytes fails the query itself; a smaller one passes the query and fails
    // the size check.
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&v), &size) !=
            ERROR_SUCCESS ||
        size != sizeof v)
        return false;
    *value = v;
    return true;
}

bool WriteTimeout(HKEY key, const char16_t* name, DWORD value) {
    return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                          sizeof value) == ERROR_SUCCESS;
}

// Reads as on only when the call succeeds and reports exactly 1; a failed call reads as off.
bool WakeEnabled(DWORD source) {
    DWORD on = 0, returned = 0;
    return KernelIoControl(IOCTL_OEM_GET_WAKE_STATE, &source, sizeof source, &on, sizeof on,
                           &returned) &&
           on == 1;
}

// The call's result is not checked; the box keeps whatever state the user clicked.
void SetWake(DWORD source, bool on) {
    KernelIoControl(on ? IOCTL_HAL_ENABLE_WAKE : IOCTL_HAL_DISABLE_WAKE, &source, sizeof source,
                    nullptr, 0, nullptr);
}

// A string that does not load still adds an empty entry, so positions stay in line with the table.
// LoadStringW keeps at most 31 characters.
void FillList(HWND page, int list, const UINT (&strings)[5], int index) {
    for (UINT id : strings) {
        WCHAR text[32] = {};
        LoadStringW(g_hInst, id, text, 32);
        SendDlgItemMessageW(page, list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
    }
    SendDlgItemMessageW(page, list, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

void SetFont(HWND page, int id, HFONT font) {
    if (font) SendDlgItemMessageW(page, id, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
}

BOOL OnAdvancedInitDialog(HWND page) {
    // Must run first: it sets the indexes and known flags that the code below uses.
    GetPowerRegistry(page);
    FillList(page, IDC_BATT_LIST, kBattStrings, g_nBattIndex);
    // A timeout that could not be read shows as off.
    const bool battOn = g_bBattTimeoutKnown && g_dwBattTimeout != 0;
    CheckDlgButton(page, IDC_BATT_ON, battOn ? BST_CHECKED : BST_UNCHECKED);
    if (!battOn) EnableWindow(GetDlgItem(page, IDC_BATT_LIST), FALSE);
    FillList(page, IDC_AC_LIST, kACStrings, g_nACIndex);
    const bool acOn = g_bACTimeoutKnown && g_dwACTimeout != 0;
    CheckDlgButton(page, IDC_AC_ON, acOn ? BST_CHECKED : BST_UNCHECKED);
    if (!acOn) EnableWindow(GetDlgItem(page, IDC_AC_LIST), FALSE);
    CheckDlgButton(page, IDC_WAKE_PROGRAM,
                   WakeEnabled(kWakeProgramButtons) ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(page, IDC_WAKE_RECORD,
                   WakeEnabled(kWakeRecordButton) ? BST_CHECKED : BST_UNCHECKED);
    // With ClearType, the timeout headings and controls get the ClearType fonts; otherwise only
    // the headings change. SetFont skips any null font.
    if (g_bClearType) {
        for (int id : {IDC_BATT_HEADING, IDC_AC_HEADING}) SetFont(page, id, g_hFontClearTypeBold);
        SetFont(page, IDC_WAKE_HEADING, g_hFontBold);
        for (int id : {IDC_BATT_ON, IDC_AC_ON, IDC_WAKE_PROGRAM, IDC_WAKE_RECORD, IDC_BATT_LIST,
                       IDC_AC_LIST})
            SetFont(page, id, g_hFontClearTypeNormal);
    } else {
        for (int id : {IDC_BATT_HEADING, IDC_AC_HEADING, IDC_WAKE_HEADING})
            SetFont(page, id, g_hFontBold);
    }
    // TRUE lets the dialog manager set the default focus.
    return TRUE;
}

// A timeout's box or list changed: the page state follows, then both values are written.
void OnTimeoutChanged(HWND page, int box, int list, const DWORD (&table)[5], DWORD* timeout,
                      bool* known, int* index, bool fromBox) {
    HWND listWnd = GetDlgItem(page, list);
    // Unchecking sets the timeout to 0, which the next load shows as off.
    if (fromBox && IsDlgButtonChecked(page, box) != BST_CHECKED) {
        EnableWindow(listWnd, FALSE);
        *timeout = 0;
    } else {
        // Checking enables the list again and takes its current selection.
        if (fromBox) EnableWindow(listWnd, TRUE);
        const LRESULT sel = SendMessageW(listWnd, CB_GETCURSEL, 0, 0);
        // CB_GETCURSEL gives -1 when nothing is selected; then nothing is changed or written.
        if (sel < 0 || sel >= 5) return;
        *index = static_cast<int>(sel);
        *timeout = table[sel];
    }
    *known = true;  // the user set it: it is written from now on
    // Writes both timeouts, not just this one, each only if it is known.
    SetPowerRegistry();
}

void OnAdvancedCommand(HWND page, WPARAM command) {
    const int id = LOWORD(command);
    const WORD code = HIWORD(command);
    switch (id) {
        case IDC_BATT_ON:
            OnTimeoutChanged(page, IDC_BATT_ON, IDC_BATT_LIST, kBattTimeouts, &g_dwBattTimeout,
                             &g_bBattTimeoutKnown, &g_nBattIndex, true);
            break;
        case IDC_BATT_LIST:
            // A list acts only on a selection change; its other notifications are ignored.
            if (code == CBN_SELCHANGE)
                OnTimeoutChanged(page, IDC_BATT_ON, IDC_BATT_LIST, kBattTimeouts,
                                 &g_dwBattTimeout, &g_bBattTimeoutKnown, &g_nBattIndex, false);
            break;
        case IDC_AC_ON:
            OnTimeoutChanged(page, IDC_AC_ON, IDC_AC_LIST, kACTimeouts, &g_dwACTimeout,
                             &g_bACTimeoutKnown, &g_nACIndex, true);
            break;
        case IDC_AC_LIST:
            if (code == CBN_SELCHANGE)
                OnTimeoutChanged(page, IDC_AC_ON, IDC_AC_LIST, kACTimeouts, &g_dwACTimeout,
                                 &g_bACTimeoutKnown, &g_nACIndex, false);
            break;
        case IDC_WAKE_PROGRAM:
            // A wake box takes effect at once through the HAL and never touches the registry.
            SetWake(kWakeProgramButtons, IsDlgButtonChecked(page, IDC_WAKE_PROGRAM) == BST_CHECKED);
            break;
        case IDC_WAKE_RECORD:
            SetWake(kWakeRecordButton, IsDlgButtonChecked(page, IDC_WAKE_RECORD) == BST_CHECKED);
            break;
        default:
            break;
    }
}

}  // namespace

// Returns the position of seconds in the table, or 2 when it is absent. When the key cannot be
// read the value is 0, so it maps to 2 unless the table holds 0.
int TimeoutIndex(const DWORD (&table)[5], DWORD seconds) {
    for (int i = 0; i < 5; ++i)
        if (table[i] == seconds) return i;
    return 2;
}

void GetPowerRegistry(HWND page) {
    HKEY key = nullptr;
    // Cleared first, so a failed open or read leaves each value unknown and 0.
    g_bBattTimeoutKnown = g_bACTimeoutKnown = false;
    g_dwBattTimeout = g_dwACTimeout = 0;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kTimeoutsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        // Without the key there is nothing to read or close.
        Box(page, u"GetPowerRegistry error 1");
    } else {
        g_bBattTimeoutKnown = ReadTimeout(key, u"BattSuspendTimeout", &g_dwBattTimeout);
        // Each read failure gets its own box, and the other value is still read.
        if (!g_bBattTimeoutKnown) Box(page, u"GetPowerRegistry error 2");
        g_bACTimeoutKnown = ReadTimeout(key, u"ACSuspendTimeout", &g_dwACTimeout);
        if (!g_bACTimeoutKnown) Box(page, u"GetPowerRegistry error 3");
        if (RegCloseKey(key) != ERROR_SUCCESS) Box(page, u"GetPowerRegistry error 4");
    }
    // Signalled whether or not the reads succeeded.
    SignalReload();
    g_nBattIndex = TimeoutIndex(kBattTimeouts, g_dwBattTimeout);
    g_nACIndex = TimeoutIndex(kACTimeouts, g_dwACTimeout);
}

void SetPowerRegistry() {
    HKEY key = nullptr;
    // Opened with KEY_WRITE only, since nothing is read back here.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kTimeoutsKey, 0, KEY_WRITE, &key) != ERROR_SUCCESS) {
        Box(nullptr, u"SetPowerRegistry error 1");
    } else {
        // A value that could not be read is left as it is until the user sets it.
        if (g_bACTimeoutKnown && !WriteTimeout(key, u"ACSuspendTimeout", g_dwACTimeout))
            Box(nullptr, u"SetPowerRegistry error 2");
        if (g_bBattTimeoutKnown && !WriteTimeout(key, u"BattSuspendTimeout", g_dwBattTimeout))
            Box(nullptr, u"SetPowerRegistry error 3");
        if (RegCloseKey(key) != ERROR_SUCCESS) Box(nullptr, u"SetPowerRegistry error 4");
    }
    // The Power Manager is told to reload after every attempt, even one whose writes failed.
    SignalReload();
}

// WM_COMMAND returns FALSE, and every other message is left to the default handling.
INT_PTR AdvancedPageProc(HWND page, UINT msg, WPARAM wParam, LPARAM) {
    switch (msg) {
        case WM_INITDIALOG:
            return OnAdvancedInitDialog(page);
        case WM_COMMAND:
            OnAdvancedCommand(page, wParam);
            return FALSE;
        default:
            return FALSE;
    }
}
