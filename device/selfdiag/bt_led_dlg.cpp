/*
 * Dialog 233's template is registered once; on opening, the dialog sets the WLAN adapter to D4 if
 * its power state says it is on, then enables one radio button from the tray's radio state. The
 * radio handlers disable both buttons, message the tray, wait, and re-enable from the new state.
 * PASS and FAIL both go through End, which turns the radio back on if the tray reports it off.
 */
#include "device/selfdiag/bt_led_dlg.h"

#include <mutex>

#include "device/selfdiag/stack_messages.h"
#include "platform/ce/ce.h"
#include "platform/ce/power.h"
#include "platform/core/clock.h"
#include "platform/ui/resources.h"

namespace {

void RegisterBtLedTemplate() {
    // call_once registers the template only once, however many dialogs are built.
    static std::once_flag once;
    std::call_once(once, [] {
        ui::RegisterDialogTemplate(ui::DialogTemplate{
            kBtLedDialogId,
            u"",
            {0, 0, 150, 112},
            {ui::GroupBox(-1, {4, 4, 142, 104}, u"Bluetooth LED Test Result"),
             ui::Static(-1, {10, 16, 130, 60},
                        u"Since Bluetooth is enabled, click \"PASS\" if the Bluetooth blue LED is "
                        u"on. Otherwise, click \"FAIL\"."),
             ui::DefButton(IDOK, {16, 84, 50, 16}, u"PASS"),
             ui::Button(IDCANCEL, {84, 84, 50, 16}, u"FAIL")},
            WS_POPUP});
    });
}

}  // namespace

CBtLedDlg::CBtLedDlg() : CDialog(kBtLedDialogId) {
    RegisterBtLedTemplate();
    MapCommand(IDC_BT_RADIO_ON, [this] { OnRadioOn(); });
    MapCommand(IDC_BT_RADIO_OFF, [this] { OnRadioOff(); });
}

BOOL CBtLedDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    if (IsWlanOn()) WlanOff();
    EnableRadioButtons();
    return TRUE;
}

BOOL CBtLedDlg::IsWlanOn() {
    CEDEVICE_POWER_STATE state = D4;
    if (GetDevicePower(kWlanPowerName, POWER_NAME, &state) != ERROR_SUCCESS) return FALSE;
    return state != D4;
}

void CBtLedDlg::WlanOff() {
    // IsWlanOn is asked again here, so an adapter that is already at D4, or whose query fails, is
    // left alone.
    if (IsWlanOn()) SetDevicePower(kWlanPowerName, POWER_NAME, D4);
}

int CBtLedDlg::BtRadioState() {
    return StackRadioState();
}

// The radio buttons belong to a dialog of this class that 233 is not: without them nothing shows.
void CBtLedDlg::EnableRadioButtons() {
    // Only state 0 enables ON; both 1 (on) and -1 (unknown) enable OFF.
    if (BtRadioState() == 0)
        EnableItem(IDC_BT_RADIO_ON, true);
    else
        EnableItem(IDC_BT_RADIO_OFF, true);
}

void CBtLedDlg::OnRadioOn() {
    EnableItem(IDC_BT_RADIO_ON, false);
    EnableItem(IDC_BT_RADIO_OFF, false);
    SendToTray(WIDCOMM_WM_BTRADIO_ON);
    Sleep(1000);
    EnableRadioButtons();
}

void CBtLedDlg::OnRadioOff() {
    EnableItem(IDC_BT_RADIO_ON, false);
    EnableItem(IDC_BT_RADIO_OFF, false);
    SendToTray(WIDCOMM_WM_BTRADIO_OFF);
    Sleep(2);
    SendToTray(WIDCOMM_WM_BTRADIO_OFF);
    Sleep(500);
    EnableRadioButtons();
}

void CBtLedDlg::End(INT_PTR result) {
    // Only 0 counts as off, so an unknown state (-1) leaves the radio as it is; either way 100 ms
    // pass before the dialog ends.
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
