// The WLAN page: whether the WLAN utility may switch the WLAN off when the battery is low (its
// registry value "DisableWLANAutoPowerOff": 1 keeps it on, anything else lets it switch off).
#include "device/power/power.h"
#include "platform/registry/registry.h"

namespace {

constexpr int IDC_WLAN_HEADING = 1069, IDC_WLAN_AUTO_OFF = 1068;
constexpr char16_t kWlanKey[] = u"Software\\WLAN Utility";
constexpr char16_t kWlanValue[] = u"DisableWLANAutoPowerOff";

// Checks the box (auto-off allowed) only when the stored value is not 1, and leaves the box as the
// template made it if the key can't be opened or created. The heading takes the ClearType normal
// font, then ClearType bold, or plain bold when ClearType is off; with no font it keeps its own.
BOOL OnWirelessInitDialog(HWND page) {
    if (EnsureWlanPowerKey())
        CheckDlgButton(page, IDC_WLAN_AUTO_OFF,
                       ReadWlanPowerSetting() != 1 ? BST_CHECKED : BST_UNCHECKED);
    HFONT heading = g_bClearType ? (g_hFontClearTypeNormal ? g_hFontClearTypeNormal
                                                           : g_hFontClearTypeBold)
                                 : g_hFontBold;
    if (heading)
        SendDlgItemMessageW(page, IDC_WLAN_HEADING, WM_SETFONT, reinterpret_cast<WPARAM>(heading),
                            TRUE);
    return TRUE;
}

}  // namespace

// An existing key counts as ready, whatever its value holds; a new key gets 0, which lets the
// utility switch the WLAN off. Returns FALSE if the key can't be created or the value can't be
// written.
BOOL EnsureWlanPowerKey() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kWlanKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
        RegCloseKey(key);
        return TRUE;
    }
    DWORD disposition = 0;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kWlanKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        &disposition) != ERROR_SUCCESS)
        return FALSE;
    const DWORD enabled = 0;
    const bool written = RegSetValueExW(key, kWlanValue, 0, REG_DWORD,
                                        reinterpret_cast<const BYTE*>(&enabled),
                                        sizeof enabled) == ERROR_SUCCESS;
    RegCloseKey(key);
    return written ? TRUE : FALSE;
}

// A missing key reads as 1, the same as a value that can't be read.
DWORD ReadWlanPowerSetting() {
    DWORD value = 1;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kWlanKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return value;
    DWORD read = 0, size = sizeof read, type = 0;
    // Only a whole 4-byte value counts; anything else reads as 1.
    if (RegQueryValueExW(key, kWlanValue, nullptr, &type, reinterpret_cast<BYTE*>(&read), &size) ==
            ERROR_SUCCESS &&
        size == sizeof read)
        value = read;
    RegCloseKey(key);
    return value;
}

// Reports TRUE even when the key is missing or the write fails, and never creates the key.
BOOL WriteWlanPowerSetting(DWORD value) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kWlanKey, 0, KEY_WRITE, &key) != ERROR_SUCCESS)
        return TRUE;
    RegSetValueExW(key, kWlanValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                   sizeof value);
    RegCloseKey(key);
    return TRUE;
}

INT_PTR WirelessPageProc(HWND page, UINT msg, WPARAM wParam, LPARAM) {
    switch (msg) {
        case WM_INITDIALOG:
            return OnWirelessInitDialog(page);
        case WM_COMMAND:
            // A checked box stores 0 (may switch off); an unchecked box stores 1 (keep on).
            if (LOWORD(wParam) == IDC_WLAN_AUTO_OFF)
                WriteWlanPowerSetting(IsDlgButtonChecked(page, IDC_WLAN_AUTO_OFF) == BST_CHECKED ? 0
                                                                                              : 1);
            return FALSE;
        default:
            return FALSE;
    }
}
