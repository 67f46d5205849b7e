/*
 * Holds the helpers that the radio and link pages share. They read and set the WLAN adapter's
 * device power through the power manager, and they read the adapter's DHCP switch from the
 * registry. They exchange messages with the Bluetooth tray window under a time limit and turn the
 * screen to portrait. They also ask the WLAN LED question, whose outcome feeds the verdict dialog
 * and the result file. Both tray helpers go through AskTray, which looks up the window on every
 * call, so a tray started or closed later is followed. RunWlanLedTest chains the others: the LED
 * dialog, then ShowVerdict, then AppendResultNote on failure.
 */
#include "device/selfdiag/radio_support.h"

#include <string>

#include "device/selfdiag/comp_page.h"
#include "device/selfdiag/led_dialogs.h"
#include "device/selfdiag/stack_messages.h"
#include "device/selfdiag/test_result_dlg.h"
#include "platform/registry/registry.h"
#include "platform/ui/crossproc.h"

bool WlanAdapterOn(LPCWSTR powerName) {
    CEDEVICE_POWER_STATE state = D4;
    // The result needs both ERROR_SUCCESS and a state other than D4, so D1 to D3 count as on and a
    // failed query counts as off.
    return GetDevicePower(powerName, POWER_NAME, &state) == ERROR_SUCCESS && state != D4;
}

void SetWlanAdapterPower(LPCWSTR powerName, bool on) {
    SetDevicePower(powerName, POWER_NAME, on ? D0 : D4);
}

bool IsDhcpEnabled(HKEY tcpIpKey) {
    DWORD value = 0, type = 0, size = sizeof value;
    // A null key gives false without a query; the type and size checks reject an entry that is not
    // a four-byte DWORD even if it holds 1.
    return tcpIpKey &&
           RegQueryValueExW(tcpIpKey, u"EnableDHCP", nullptr, &type,
                            reinterpret_cast<BYTE*>(&value), &size) == ERROR_SUCCESS &&
           type == REG_DWORD && size == sizeof value && value == 1;
}

namespace {

// Bounds how long each SendToTray or BtRadioState call can block the calling thread on a tray that
// never replies.
constexpr int kTrayLimitMs = 5000;  // real time: a tray that does not answer keeps nobody waiting

// The tray's answer; false without a tray or without an answer in time.
bool AskTray(UINT msg, LRESULT* answer) {
    HWND tray = FindWindowW(kBtTrayClass, nullptr);
    return tray && ui::SendWithin(tray, msg, 0, 0, kTrayLimitMs, answer);
}

}  // namespace

LRESULT SendToTray(UINT msg) {
    LRESULT answer = 0;
    // A missing tray, a timeout and a real answer of 0 all come back as 0, so the caller cannot
    // tell them apart.
    return AskTray(msg, &answer) ? answer : 0;
}

int BtRadioState() {
    LRESULT state = 0;
    // Example: an answer of 5 gives 1 and 4 gives 0; any other answer, a timeout or no tray window
    // gives -1.
    if (!AskTray(WIDCOMM_WM_GETSTACKSTATUS, &state)) return -1;
    if (state == kStackRadioOn) return 1;
    if (state == kStackRadioOff) return 0;
    return -1;
}

void ForcePortrait() {
    DEVMODEW mode{};
    mode.dmSize = sizeof(DEVMODEW);
    mode.dmFields = 0x01800000;
    mode.dmDisplayOrientation = DMDO_0;
    ChangeDisplaySettingsEx(nullptr, &mode, nullptr, 0, nullptr);
}

bool AppendResultNote(std::u16string_view note) {
    // Share mode 0 makes the open fail while any other handle holds the file, and the note is then
    // dropped with false.
    HANDLE file = CreateFileW(kResultFile, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                              0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    std::string bytes;
    // Each UTF-16 unit goes out low byte first: u'A' (0x0041) becomes bytes 0x41, 0x00.
    for (char16_t c : note) {
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>(c >> 8));
    }
    bool ok = SetFilePointer(file, 0, nullptr, FILE_END) != INVALID_SET_FILE_POINTER;
    DWORD written = 0;
    // An empty note skips WriteFile and reports true as long as the seek to the end worked.
    if (ok && !bytes.empty())
        ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
             written == bytes.size();
    CloseHandle(file);
    return ok;
}

void ShowVerdict(HWND owner, bool passed) {
    CTestResultDlg dlg(owner);
    dlg.m_nWid = kNoStation;
    dlg.m_bPass = passed ? TRUE : FALSE;
    dlg.DoModal(owner);
}

void RunWlanLedTest(HWND owner) {
    CWlanLedDlg dlg;
    const INT_PTR result = dlg.DoModal(owner);
    // Only IDOK and IDCANCEL lead anywhere; any other end of the dialog shows no verdict and
    // writes nothing.
    if (result == IDOK) {
        ShowVerdict(owner, true);
    } else if (result == IDCANCEL) {
        ShowVerdict(owner, false);
        AppendResultNote(u"Wireless LED Test Fail");
    }
}
