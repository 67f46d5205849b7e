/*
 * Builds and registers the LED page's template and drives the hardware behind it. SetBothLeds sets
 * both notification LEDs through NLedSetDevice, and DriveGpio101 writes GPIO101's set or clear
 * register, then makes the pin an output. Start raises the pin, sets the LEDs blinking and starts
 * a one-second timer whose ticks raise the pin again when its set register reads otherwise. Stop
 * and the page's destruction both lower the pin before switching the LEDs off; only Stop waits in
 * between.
 */
#include "device/tests/led/led_dlg.h"

#include <mutex>

#include "device/tests/common/full_screen.h"
#include "platform/ce/ce.h"
#include "platform/core/clock.h"
#include "platform/ui/resources.h"
#include "shared/device_records.h"

namespace {

ui::DialogTemplate LedTemplate() {
    ui::DialogTemplate t;
    t.id = kLedDialogId;
    t.caption = u"LED ";
    t.rect = {0, 0, 136, 178};
    t.style = WS_POPUP | WS_CAPTION | WS_VISIBLE;
    t.controls.push_back(ui::GroupBox(-1, {4, 2, 128, 70}, u"Action"));
    t.controls.push_back(ui::Button(IDC_LED_START, {14, 12, 48, 16}, u"Start"));
    t.controls.push_back(ui::Button(IDC_LED_STOP, {74, 12, 48, 16}, u"Stop", WS_DISABLED));
    t.controls.push_back(
        ui::Static(-1, {8, 32, 120, 18}, u"Click \"Start\" to start flashing LED."));
    t.controls.push_back(ui::Static(-1, {8, 52, 120, 18}, u"Click \"Stop\" to stop flashing LED."));
    t.controls.push_back(ui::GroupBox(-1, {4, 76, 128, 76}, u"Test Result"));
    t.controls.push_back(ui::Static(
        -1, {8, 86, 120, 40},
        u"Click \"PASS\" if LED blinked green and orange. Otherwise, click \"FAIL\"."));
    t.controls.push_back(ui::Button(IDC_LED_PASS, {14, 130, 48, 16}, u"PASS"));
    t.controls.push_back(ui::Button(IDC_LED_FAILED, {74, 130, 48, 16}, u"FAILED"));
    t.controls.push_back(ui::Static(-1, {60, 160, 72, 10}, u"2004.03.31", SS_RIGHT));
    return t;
}

}  // namespace

void RegisterLedTemplate() {
    static std::once_flag once;
    std::call_once(once, [] { ui::RegisterDialogTemplate(LedTemplate()); });
}

void SetBothLeds(int mode) {
    for (UINT led : {0u, 1u}) {
        NLED_SETTINGS_INFO setting{};
        setting.LedNum = led;
        setting.OffOnBlink = mode;
        // Only blink mode takes times; for off they stay zero from the value-initialised settings.
        // With the header's values the cycle is 1000000 µs, on 500000 and off 1000000 - 500000 =
        // 500000.
        if (mode == 2) {
            setting.TotalCycleTime = kBlinkCycle;
            setting.OnTime = kBlinkOn;
            setting.OffTime = kBlinkCycle - kBlinkOn;
        }
        NLedSetDevice(NLED_SETTINGS_INFO_ID, &setting);
    }
}

void DriveGpio101(bool high) {
    // The level is written before the direction, so the pin already has its level when it becomes
    // an output.
    ce::Write32(high ? kRegGPSR3 : kRegGPCR3, kGpio101Bit);
    DWORD direction = 0;
    ce::Read32(kRegGPDR3, &direction);
    // Read-modify-write keeps the other pins' directions; if the read fails, `direction` stays 0
    // and only GPIO101 is marked as an output.
    ce::Write32(kRegGPDR3, direction | kGpio101Bit);
}

CLedDlg::CLedDlg() : CDialog(kLedDialogId) {
    RegisterLedTemplate();
    MapCommand(IDC_LED_START, [this] { OnStart(); });
    MapCommand(IDC_LED_STOP, [this] { OnStop(); });
    MapCommand(IDC_LED_PASS, [this] { OnPass(); });
    MapCommand(IDC_LED_FAILED, [this] { OnFailed(); });
}

BOOL CLedDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    HICON icon = LoadIconW(nullptr, MAKEINTRESOURCEW(128));
    SendMessage(WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    SendMessage(WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
    FullScreenOpen(m_hWnd);
    // FALSE tells the dialog manager not to set the default focus itself.
    return FALSE;
}

void CLedDlg::OnStart() {
    EnableItem(IDC_LED_STOP, true);
    EnableItem(IDC_LED_START, false);
    // The pin goes high before the LEDs change, so both LEDs start blinking with GPIO101 already
    // raised.
    DriveGpio101(true);
    SetBothLeds(2);
    // Every kLedTimerPeriod (1000 ms) OnTimer checks the pin again until Stop, WM_CLOSE or the
    // page's end kills the timer.
    SetTimer(kLedTimerId, kLedTimerPeriod);
}

void CLedDlg::OnTimer(UINT_PTR id) {
    if (id != kLedTimerId) return;
    DWORD set = 0;
    // The pin is raised again when the set register can't be read or reads anything but GPIO101's
    // bit alone; for example, after another writer cleared the pin and the register reads 0.
    if (!ce::Read32(kRegGPSR3, &set) || set != kGpio101Bit) DriveGpio101(true);
}

void CLedDlg::OnStop() {
    KillTimer(kLedTimerId);
    DriveGpio101(false);
    // Blocks the page's thread for kLedOffDelay, so the LEDs go off at least 500 ms after the pin
    // went low.
    Sleep(kLedOffDelay);
    SetBothLeds(0);
    EnableItem(IDC_LED_STOP, false);
    EnableItem(IDC_LED_START, true);
}

void CLedDlg::OnClose() {
    KillTimer(kLedTimerId);  // the page stays
}

void CLedDlg::OnDestroy() {
    // Whichever way the page ends, nothing is left blinking or driven.
    KillTimer(kLedTimerId);
    DriveGpio101(false);
    SetBothLeds(0);
}
