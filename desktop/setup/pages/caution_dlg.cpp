/*
 * Runs the caution page. A watch timer asks the handheld about AC power on each tick and enables
 * Continue only while it is on. closing_ marks that Continue or Cancel is being handled, so a tick
 * arriving then does not query the handheld. The page's mode picks the caution text, while
 * updateForm_ picks the mode of the reason dialogs.
 */
#include "desktop/setup/pages/caution_dlg.h"

#include "desktop/setup/link/agent_calls.h"
#include "desktop/setup/package/compat_rules.h"
#include "desktop/setup/pages/page_resources.h"
#include "platform/ui/resources.h"

CCautionDlg::CCautionDlg() : CDialog(IDD_CAUTION) {
    RegisterPageResources();
}

BOOL CCautionDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    closing_ = 0;
    watch_ = WatchTimer();
    watch_.Start(m_hWnd, kWatchIntervalMs);
    UINT text = mode_ == WIZARD_MODE_UPDATE   ? IDS_CAUTION_UPDATE
                : mode_ == WIZARD_MODE_BACKUP ? IDS_CAUTION_BACKUP
                                              : IDS_CAUTION_RESTORE;
    SetDlgItemText(IDC_CAUTION_TEXT, ui::LoadText(text));
    return TRUE;
}

void CCautionDlg::KeepWatching() {
    closing_ = 0;
    watch_.Start(m_hWnd, kWatchIntervalMs);
}

void CCautionDlg::OnTimer(UINT_PTR) {
    // The watch is stopped first so that no tick arrives while the AC reason box is open; it is
    // started again at the end.
    watch_.Stop(m_hWnd);
    if (!IsRapiConnected()) {
        EndDialog(IDCANCEL);
        return;
    }
    if (closing_ != 0) return;
    PdaInfo pda{};
    if (QueryPdaInfo(&pda) != 0) {
        EndDialog(IDCANCEL);
        return;
    }
    const bool ac = pda.dwACLine != 0;
    if (!ac) ShowReasonNoAc(m_hWnd, ReasonMode());
    EnableItem(IDOK, ac);
    watch_.Start(m_hWnd, kWatchIntervalMs);
}

void CCautionDlg::OnOK() {
    closing_ = 1;
    watch_.Stop(m_hWnd);
    PdaInfo pda{};
    if (QueryPdaInfo(&pda) != 0) {
        MessageBeep(MB_ICONQUESTION);
        KeepWatching();
        return;
    }
    if (pda.dwACLine == 0) {
        ShowReasonNoAc(m_hWnd, ReasonMode());
        KeepWatching();
        return;
    }
    // Continue needs AC power and a battery at or above kBatteryLowPercent. A low battery ends the
    // page after its reason box, while a failed query or missing AC keeps the page watching.
    if (pda.dwBatteryPercent >= kBatteryLowPercent) {
        EndDialog(IDOK);
        return;
    }
    ShowReasonBattery(m_hWnd, ReasonMode());
    EndDialog(IDCANCEL);
}

void CCautionDlg::OnCancel() {
    closing_ = 1;
    watch_.Stop(m_hWnd);
    EndDialog(IDCANCEL);
}

void CCautionDlg::OnDestroy() {
    closing_ = 0;
    watch_.Stop(m_hWnd);
}
