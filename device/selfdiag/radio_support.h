// What Veta's radio and link pages share: the WLAN adapter's device power through the power
// manager, the adapter's DHCP setting, the Bluetooth stack's tray window, the portrait switch of
// every page's timer, the WLAN LED question with its verdict, and the notes the pages append to
// "\VETA\Result.TXT". The adapter's MAC query and the link check come with the suite's WLAN card
// helpers (wlan_card.h).
//
//     if (WlanAdapterOn(kWlanAdapterPowerName)) SetWlanAdapterPower(kWlanAdapterPowerName, false);
//     SendToTray(WIDCOMM_WM_BTRADIO_OFF);
//     AppendResultNote(u"Wireless LED Test Fail");
#pragma once

#include <string_view>

#include "device/tests/common/wlan_card.h"
#include "platform/ce/ce.h"
#include "platform/ce/library.h"
#include "platform/ce/power.h"
#include "platform/registry/registry.h"
#include "platform/ui/ui.h"

// The adapter's power name as the LED dialogs and as the wireless page write it (the power
// manager compares them without regard to case).
inline constexpr const char16_t* kWlanAdapterPowerName =
    u"{98C5250D-C29A-4985-AE5F-AFE5367E5006}\\WLAGS46B1";
inline constexpr const char16_t* kWlanAdapterPowerNamePage =
    u"{98C5250D-C29A-4985-AE5F-AFE5367E5006}\\WLAGS46b1";
inline constexpr const char16_t* kBtTrayClass = u"WCE_BTTRAY";
// What the tray answers WIDCOMM_WM_GETSTACKSTATUS with.
inline constexpr LRESULT kStackRadioOn = 5;
inline constexpr LRESULT kStackRadioOff = 4;

// The adapter's device power is not D4; a failing GetDevicePower counts as off.
bool WlanAdapterOn(LPCWSTR powerName);
// D0 (on) or D4 (off); a failure is not reported.
void SetWlanAdapterPower(LPCWSTR powerName, bool on);

// "EnableDHCP" of an open TCP/IP key is the DWORD 1.
bool IsDhcpEnabled(HKEY tcpIpKey);

// Sends `msg` (wParam 0, lParam 0) to the tray window, found afresh; 0 without a tray.
LRESULT SendToTray(UINT msg);
// The Bluetooth radio as the tray tells: 1 on (5), 0 off (4), -1 for any other answer or no tray.
int BtRadioState();

// Turns the screen back to portrait, as every page's timer does.
void ForcePortrait();

// Appends `note` to "\VETA\Result.TXT" (created when missing, never truncated) as UTF-16LE
// characters without terminator or separator; false when the file cannot be opened or written.
bool AppendResultNote(std::u16string_view note);

// The full-screen verdict without a station badge.
void ShowVerdict(HWND owner, bool passed);

// The WLAN LED question (CWlanLedDlg) owned by `owner`: PASS shows the pass verdict; FAIL shows
// the fail verdict and appends "Wireless LED Test Fail" to Result.TXT; any other end, nothing.
void RunWlanLedTest(HWND owner);
