/*
 * Runs the LED question page. The constructor registers the template and maps the Pass and Fail
 * buttons to EndDialog with IDOK or IDCANCEL. Start arms a timer whose every tick calls
 * SwitchRadio. Stop, or the window's destruction, kills that timer. m_nTimer holds the running
 * timer's id and is 0 while none runs.
 */
#include "device/tests/wireless/wireless_led_dlg.h"

#include <mutex>

#include "device/tests/common/full_screen.h"
#include "device/tests/common/wlan_card.h"
#include "platform/ui/resources.h"

namespace {

ui::DialogTemplate WirelessLedTemplate() {
    ui::DialogTemplate t;
    t.id = kWirelessLedDialogId;
    t.caption = u"802.11B LED Test";
    t.rect = {0, 0, 160, 184};
    t.style = WS_POPUP | WS_CAPTION | WS_VISIBLE;
    t.controls.push_back(ui::GroupBox(-1, {2, 2, 156, 76}, u"802.11B LED Test"));
    t.controls.push_back(
        ui::Static(-1, {6, 12, 148, 20}, u"Click \"Start\" to flashing Wireless LED."));
    t.controls.push_back(
        ui::Static(-1, {6, 34, 148, 20}, u"Click \"Stop\" to Stop Wireless LED Blink."));
    t.controls.push_back(ui::DefButton(IDOK, {14, 58, 50, 16}, u"Start"));
    t.controls.push_back(ui::Button(IDCANCEL, {96, 58, 50, 16}, u"Stop"));
    t.controls.push_back(ui::GroupBox(-1, {2, 84, 156, 62}, u"802.11B Test Result"));
    t.controls.push_back(
        ui::Static(-1, {6, 94, 148, 28},
                   u"Click \"PASS\" if LED is work properly. Otherwise, click \"FAILED\"."));
    t.controls.push_back(ui::Button(IDC_WLED_PASS, {14, 124, 50, 16}, u"Pass"));
    t.controls.push_back(ui::Button(IDC_WLED_FAIL, {96, 124, 50, 16}, u"Fail"));
    return t;
}

}  // namespace

void RegisterWirelessLedTemplate() {
    static std::once_flag once;
    std::call_once(once, [] { ui::RegisterDialogTemplate(WirelessLedTemplate()); });
}

CWirelessLedDlg::CWirelessLedDlg() : CDialog(kWirelessLedDialogId) {
    RegisterWirelessLedTemplate();
    // Buttons 4 and 3 are not routed through OnOK and OnCancel, so they need explicit mappings.
    MapCommand(IDC_WLED_PASS, [this] { OnPass(); });
    MapCommand(IDC_WLED_FAIL, [this] { OnFail(); });
}

BOOL CWirelessLedDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    HICON icon = LoadIconW(nullptr, MAKEINTRESOURCEW(128));
    SendMessage(WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    SendMessage(WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
    FullScreenOpenAnyway(m_hWnd);
    return TRUE;
}

void CWirelessLedDlg::OnStart() {
    // m_nTimer keeps the id that SetTimer returns so that Stop and OnDestroy can kill the same
    // timer.
    m_nTimer = SetTimer(kWirelessLedTimerId, kWirelessLedPeriod);
}

void CWirelessLedDlg::OnStop() {
    KillTimer(m_nTimer);
    // Reset to 0 so that OnDestroy does not kill the timer a second time.
    m_nTimer = 0;
}

void CWirelessLedDlg::OnTimer(UINT_PTR id) {
    // Ticks from any other timer id are ignored.
    if (id != kWirelessLedTimerId) return;
    // Every tick starts another instance; none is waited for.
    SwitchRadio();
}

// Virtual so that a test can record the time of each tick instead of starting the radio tool.
void CWirelessLedDlg::SwitchRadio() {
    StartRadioTool();
}

void CWirelessLedDlg::OnDestroy() {
    // Kills a timer still running when the window goes, so no tick arrives after the page has
    // ended.
    if (m_nTimer) KillTimer(m_nTimer);
    m_nTimer = 0;
}
