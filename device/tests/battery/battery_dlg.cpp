/*
 * Builds and registers the battery page's template, then fills its six values from the system
 * power status each time the timer fires. A refresh stores words or decimals in the member strings
 * and pushes them into the controls through DoDataExchange. Exit kills the timer and ends the page
 * with IDOK. OnDestroy kills the timer again, so it also stops for any other end.
 */
#include "device/tests/battery/battery_dlg.h"

#include <mutex>

#include "device/tests/common/full_screen.h"
#include "platform/core/text.h"
#include "platform/ui/resources.h"

namespace {

// In dialog units, each row puts a centred label at x=6 and its value at x=70, both 10 high. The
// group boxes frame the main rows (y 12 to 45) and the backup rows (y 74 to 85).
ui::DialogTemplate BatteryTemplate() {
    ui::DialogTemplate t;
    t.id = kBatteryDialogId;
    t.caption = u"M48_Battery Info";
    t.rect = {0, 0, 143, 161};
    t.style = WS_POPUP | WS_CAPTION | WS_VISIBLE;
    auto row = [&t](int y, int labelId, const char16_t* label, int id, const char16_t* text) {
        t.controls.push_back(ui::Static(labelId, {6, y, 62, 10}, label, SS_CENTER));
        t.controls.push_back(ui::Static(id, {70, y, 68, 10}, text, SS_CENTER));
    };
    t.controls.push_back(ui::GroupBox(-1, {2, 2, 139, 58}, u"Main Battery Info"));
    row(12, -1, u"Status", IDC_MAIN_STATUS, u"High");
    row(23, -1, u"Remain", IDC_MAIN_REMAIN, u"90%");
    row(34, -1, u"AC In", IDC_AC_IN, u"None");
    row(45, IDC_LIFE_LABEL, u"Life(Sec)", IDC_MAIN_LIFE, u"No charge");
    t.controls.push_back(ui::GroupBox(-1, {2, 64, 139, 36}, u"Backup Battery Info"));
    row(74, -1, u"Status", IDC_BACKUP_STATUS, u"High");
    row(85, -1, u"Remain", IDC_BACKUP_REMAIN, u"90%");
    t.controls.push_back(ui::Button(IDC_BATTERY_EXIT, {46, 108, 50, 16}, u"Exit"));
    t.controls.push_back(
        ui::Static(-1, {2, 130, 139, 10}, u"Press \"Exit\" to Exit Program", SS_CENTER));
    return t;
}

// Formats the narrow decimal text and then widens it, so negative values keep their minus sign.
std::u16string Decimal(long long value) {
    return platform::Utf8ToWide(std::to_string(value));
}

}  // namespace

// Any other value gives no word, and the caller then keeps the word it had.
std::optional<std::u16string> AcLineWord(BYTE status) {
    switch (status) {
        case 0: return u"No Adapter";
        case 1: return u"Adapter IN";
        case 2: return u"BACKUP_POWER";
        case 255: return u"UNKNOWN ";
        default: return std::nullopt;
    }
}

// Only single flag values have words. A combined flag such as 9 (1 high plus 8 charging) gives
// none, so the shown state stays as it was.
std::optional<std::u16string> BatteryFlagWord(BYTE flag) {
    switch (flag) {
        case 1: return u"HIGH";
        case 2: return u"LOW";
        case 4: return u"CRITICAL";
        case 8: return u"CHARGING";
        case 128: return u"NO BATTERY";
        case 255: return u"UNKNOWN";
        default: return std::nullopt;
    }
}

void RegisterBatteryTemplate() {
    static std::once_flag once;
    std::call_once(once, [] { ui::RegisterDialogTemplate(BatteryTemplate()); });
}

// The template is registered before the dialog is made from it. The Exit button's command is
// routed to OnExit.
CBatteryDlg::CBatteryDlg() : CDialog(kBatteryDialogId) {
    RegisterBatteryTemplate();
    MapCommand(IDC_BATTERY_EXIT, [this] { OnExit(); });
}

// Only the show direction does anything. Returning true on save lets UpdateData(true) succeed
// without reading any control back.
bool CBatteryDlg::DoDataExchange(bool save) {
    if (save) return true;  // the page only shows its values
    SetDlgItemText(IDC_AC_IN, m_strAcIn);
    SetDlgItemText(IDC_MAIN_STATUS, m_strMainStatus);
    SetDlgItemText(IDC_MAIN_REMAIN, m_strMainRemain);
    SetDlgItemText(IDC_MAIN_LIFE, m_strMainLife);
    SetDlgItemText(IDC_BACKUP_STATUS, m_strBackupStatus);
    SetDlgItemText(IDC_BACKUP_REMAIN, m_strBackupRemain);
    return true;
}

BOOL CBatteryDlg::OnInitDialog() {
    CDialog::OnInitDialog();  // the six empty values go into the controls
    HICON icon = LoadIconW(nullptr, MAKEINTRESOURCEW(128));
    SendMessage(WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    SendMessage(WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
    FullScreenOpen(m_hWnd);
    m_nTimer = SetTimer(kBatteryTimerId, kBatteryPeriod);
    return TRUE;
}

void CBatteryDlg::OnTimer(UINT_PTR) {
    RefreshPowerStatus();
}

void CBatteryDlg::RefreshPowerStatus() {
    SYSTEM_POWER_STATUS_EX2 status{};
    // A reading that failed changes nothing on the page.
    if (GetSystemPowerStatusEx2(&status, sizeof status, TRUE) == 0) return;
    if (auto w = AcLineWord(status.ACLineStatus)) m_strAcIn = *w;
    if (auto w = BatteryFlagWord(status.BatteryFlag)) m_strMainStatus = *w;
    if (auto w = BatteryFlagWord(status.BackupBatteryFlag)) m_strBackupStatus = *w;
    // The percents are rewritten on every successful reading, even when a flag had no word.
    m_strMainRemain = Decimal(status.BatteryLifePercent);
    m_strBackupRemain = Decimal(status.BackupBatteryLifePercent);
    // An unknown life time (0xFFFFFFFF) shows as -1.
    m_strMainLife = Decimal(static_cast<std::int32_t>(status.BatteryLifeTime));
    // Pushes all six strings into their controls through DoDataExchange.
    UpdateData(false);
}

void CBatteryDlg::OnExit() {
    KillTimer(m_nTimer);
    EndDialog(IDOK);
}

void CBatteryDlg::OnDestroy() {
    // However the page ended, its timer goes with it.
    KillTimer(m_nTimer);
}
