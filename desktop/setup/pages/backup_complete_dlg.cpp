/*
 * Shows the backup-complete box with OK disabled, registering its template once per process.
 * OnInitDialog arms a 5 s watch timer; when it fires, that timer is killed and WM_START_CHECK is
 * posted, whose handler starts a 500 ms tick timer. A tick enables OK, and stops the ticking, once
 * the handheld connection is up and enough ticks have passed.
 */
#include "desktop/setup/pages/backup_complete_dlg.h"

#include <mutex>

#include "desktop/setup/wizard/setup_resources.h"
#include "platform/ui/resources.h"

namespace {

constexpr UINT kFirstWaitMs = 5000;
constexpr UINT kTickMs = 500;
constexpr int kTicksBeforeOk = 5;

void RegisterResources() {
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterSetupResources();
        using namespace ui;
        RegisterDialogTemplate(DialogTemplate{
            IDD_BACKUP_COMPLETE,
            u"ROM Backup Complete",
            {0, 0, 200, 64},
            {Static(-1, {10, 10, 180, 18}, u"The ROM image has been saved successfully!"),
             Button(IDOK, {75, 40, 50, 14}, u"OK", BS_DEFPUSHBUTTON | WS_DISABLED)}});
    });
}

}  // namespace

CBackupCompleteDlg::CBackupCompleteDlg() : CDialog(IDD_BACKUP_COMPLETE) {
    RegisterResources();
    MapMessage(WM_START_CHECK, [this](WPARAM, LPARAM) {
        OnStartCheck();
        return 0;
    });
}

BOOL CBackupCompleteDlg::OnInitDialog() {
    ticks_ = 0;
    SetTimer(IDT_WATCH, kFirstWaitMs);
    return TRUE;
}

void CBackupCompleteDlg::OnStartCheck() {
    ticks_ = 0;
    SetTimer(IDT_START, kTickMs);
}

void CBackupCompleteDlg::OnTimer(UINT_PTR id) {
    if (id == IDT_WATCH) {
        KillTimer(IDT_WATCH);
        PostMessage(WM_START_CHECK);
        return;
    }
    if (id != IDT_START) return;
    // ticks_ is tested before it grows, so the seventh tick (ticks_ 6) is the first that can pass:
    // 3.5 s after the check started, 8.5 s after opening.
    if (IsRapiConnected() && ticks_ > kTicksBeforeOk) {
        KillTimer(IDT_START);
        EnableItem(IDOK, true);
    }
    ++ticks_;
}

void CBackupCompleteDlg::OnDestroy() {
    KillTimer(IDT_WATCH);
    KillTimer(IDT_START);
}
