/*
 * Registers the templates of the two LED questions and runs them. CWlanLedDlg lets the operator
 * switch the WLAN adapter's power with Start and Stop. Both buttons are disabled during each
 * switch, and afterwards only the one that undoes the new state is enabled again. CBtLedDlg
 * switches the WLAN adapter off, then asks about the blue LED. It ends through End, which turns
 * the Bluetooth radio on if it was found off. Both dialogs reach the adapter and the tray through
 * free functions, behind virtual wrappers.
 */
#include "device/selfdiag/led_dialogs.h"

#include <mutex>

#include "device/selfdiag/radio_support.h"
#include "device/selfdiag/self_diag_dlg.h"
#include "device/selfdiag/stack_messages.h"
#include "device/tests/common/full_screen.h"
#include "device/tests/common/wlan_card.h"
#include "platform/ce/ce.h"
#include "platform/core/clock.h"
#include "platform/ui/resources.h"

namespace {

// Both constructors call this, and call_once registers both templates on the first call. Whichever
// dialog is built first, both templates exist before DoModal, and a second dialog never registers
// them twice.
void RegisterLedTemplates() {
    static std::once_flag once;
    std::call_once(once, [] {
        ui::RegisterDialogTemplate(ui::DialogTemplate{
            kWlanLedDialogId,
            u"",
            {0, 0, 150, 150},
            {ui::GroupBox(-1, {4, 2, 142, 74}, u"802.11B LED Test"),
             ui::Static(-1, {8, 12, 134, 20}, u"Click \"Start\" to flash Wireless LED."),
             ui::Button(IDC_LED_START, {8, 32, 50, 14}, u"Start"),
             ui::Static(-1, {8, 48, 134, 20}, u"Click \"Stop\" to Stop flashing Wireless LED."),
             ui::Button(IDC_LED_STOP, {92, 32, 50, 14}, u"Stop"),
             ui::GroupBox(-1, {4, 78, 142, 70}, u"802.11B LED Test Result"),
             ui::Static(-1, {8, 88, 134, 40},
                        u"Click \"PASS\" if LED starts and stops blinking correctly.  Otherwise, "
                        u"click \"FAIL\"."),
             ui::DefButton(IDOK, {16, 130, 50, 14}, u"PASS"),
             ui::Button(IDCANCEL, {84, 130, 50, 14}, u"FAIL")},
            WS_POPUP | WS_VISIBLE});
        ui::RegisterDialogTemplate(ui::DialogTemplate{
            kBtLedDialogId,
            u"",
            {0, 0, 150, 100},
            {ui::GroupBox(-1, {2, 2, 146, 94}, u"Bluetooth LED Test Result"),
             ui::Static(-1, {8, 12, 134, 50},
                        u"Since Bluetooth is enabled, click \"PASS\" if the Bluetooth blue LED is "
                        u"on. Otherwise, click \"FAIL\"."),
             ui::DefButton(IDOK, {16, 76, 50, 14}, u"PASS"),
             ui::Button(IDCANCEL, {84, 76, 50, 14}, u"FAIL")},
            WS_POPUP | WS_VISIBLE});
    });
}

}  // namespace

// --- CWlanLedDlg

CWlanLedDlg::CWlanLedDlg() : CDialog(kWlanLedDialogId) {
    RegisterLedTemplates();
    MapCommand(IDC_LED_START, [this] { OnStart(); });
    MapCommand(IDC_LED_STOP, [this] { OnStop(); });
}

BOOL CWlanLedDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    // The tick count and blink timer start fresh on every opening, so OnTimer counts its 12 ticks
    // from zero.
    m_nTicks = 0;
    m_nBlinkTimer = kNoBlinkTimer;
    m_bAdapter = TRUE;
    RadioOffAndRestart();
    // Enables only the button that changes the current power state: Stop when the adapter is on,
    // Start when it is off.
    EnableItem(IsOn() ? IDC_LED_STOP : IDC_LED_START, true);
    // The blue LED must not disturb the test.
    if (SendToTray(WIDCOMM_WM_GETSTACKSTATUS) == kStackRadioOn) {
        SendToTray(WIDCOMM_WM_BTRADIO_OFF);
        Sleep(2);
        SendToTray(WIDCOMM_WM_BTRADIO_OFF);
    }
    return TRUE;
}

// PowerOn and PowerOff check the state first, so a second press asks nothing of the adapter.
void CWlanLedDlg::PowerOn() {
    if (!IsOn()) SetWlanAdapterPower(kWlanAdapterPowerName, true);
}

void CWlanLedDlg::PowerOff() {
    if (IsOn()) SetWlanAdapterPower(kWlanAdapterPowerName, false);
}

BOOL CWlanLedDlg::IsOn() {
    return WlanAdapterOn(kWlanAdapterPowerName) ? TRUE : FALSE;
}

void CWlanLedDlg::RadioOffAndRestart() {
    // Runs only when ReadCardDetect answers exactly 1; any other value leaves the radios and the
    // adapter as they are.
    if (ReadCardDetect() != 1) return;
    SendToTray(WIDCOMM_WM_BTRADIO_OFF);
    Sleep(1);
    SendToTray(WIDCOMM_WM_BTRADIO_OFF);
    Sleep(1);
    PowerOff();
    Sleep(1);
    StartRadioTool();
}

void CWlanLedDlg::EnableForPower() {
    if (IsOn())
        EnableItem(IDC_LED_STOP, true);
    else
        EnableItem(IDC_LED_START, true);
}

void CWlanLedDlg::OnStart() {
    // Both buttons stay disabled while the power changes, so a second press cannot arrive
    // mid-switch.
    EnableItem(IDC_LED_START, false);
    EnableItem(IDC_LED_STOP, false);
    PowerOn();
    // Re-enables by the state read back: after Start with the adapter on, only Stop comes back. If
    // powering failed, Start comes back so the operator can retry.
    EnableForPower();
}

void CWlanLedDlg::OnStop() {
    EnableItem(IDC_LED_START, false);
    EnableItem(IDC_LED_STOP, false);
    PowerOff();
    EnableForPower();
}

// The timer id is not checked, so every timer the dialog gets counts a tick, and the screen is
// forced to portrait on each one.
void CWlanLedDlg::OnTimer(UINT_PTR id) {
    ForcePortrait();
    // On the 12th tick both buttons are enabled and the count restarts at zero. The blink timer is
    // killed only if one was recorded.
    if (++m_nTicks < kBlinkTicks) return;
    EnableItem(IDC_LED_START, true);
    EnableItem(IDC_LED_STOP, true);
    FullScreenOpen(m_hWnd);
    if (m_nBlinkTimer != kNoBlinkTimer) KillTimer(m_nBlinkTimer);
    m_nTicks = 0;
    m_nBlinkTimer = kNoBlinkTimer;
}

// --- CBtLedDlg

CBtLedDlg::CBtLedDlg() : CDialog(kBtLedDialogId) {
    RegisterLedTemplates();
    MapCommand(IDC_LED_START, [this] { OnRadioOn(); });
    MapCommand(IDC_LED_RADIO_OFF, [this] { OnRadioOff(); });
}

BOOL CBtLedDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    // The WLAN adapter goes off first, so only the Bluetooth LED can be lit while the operator
    // answers.
    if (IsWlanOn()) WlanOff();
    EnableForRadio();
    return TRUE;
}

BOOL CBtLedDlg::IsWlanOn() {
    return WlanAdapterOn(kWlanAdapterPowerName) ? TRUE : FALSE;
}

void CBtLedDlg::WlanOff() {
    if (IsWlanOn()) SetWlanAdapterPower(kWlanAdapterPowerName, false);
}

int CBtLedDlg::BtRadioState() {
    // The :: calls the free function of the same name; without it the call would recurse into this
    // member.
    return ::BtRadioState();
}

void CBtLedDlg::EnableForRadio() {
    // Dialog 233 holds neither button: nothing to enable there.
    if (HWND item = GetDlgItem(BtRadioState() == 0 ? IDC_LED_START : IDC_LED_RADIO_OFF))
        EnableWindow(item, TRUE);
}

void CBtLedDlg::OnRadioOn() {
    EnableItem(IDC_LED_START, false);
    EnableItem(IDC_LED_RADIO_OFF, false);
    SendToTray(WIDCOMM_WM_BTRADIO_ON);
    // Waits a full second before EnableForRadio reads the radio state back. Switching off waits
    // 500 ms after its second off message.
    Sleep(1000);
    EnableForRadio();
}

void CBtLedDlg::OnRadioOff() {
    EnableItem(IDC_LED_START, false);
    EnableItem(IDC_LED_RADIO_OFF, false);
    SendToTray(WIDCOMM_WM_BTRADIO_OFF);
    Sleep(2);
    SendToTray(WIDCOMM_WM_BTRADIO_OFF);
    Sleep(500);
    EnableForRadio();
}

void CBtLedDlg::End(INT_PTR result) {
    // Only a radio that reads 0 is switched on; an unknown state (-1) is left alone. OnOK and
    // OnCancel both come here, so the radio is restored whether the answer is PASS or FAIL.
    if (BtRadioState() == 0) SendToTray(WIDCOMM_WM_BTRADIO_ON);
    Sleep(100);
    EndDialog(result);
}

void CBtLedDlg::OnOK() {
    End(IDOK);
}

void CBtLedDlg::OnCancel() {
    End(IDCANCEL);
}
