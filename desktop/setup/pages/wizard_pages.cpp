#include "desktop/setup/pages/wizard_pages.h"

#include "desktop/setup/link/agent_calls.h"
#include "desktop/setup/pages/backup_complete_dlg.h"
#include "desktop/setup/pages/backup_dlg.h"
#include "desktop/setup/pages/backup_progress_dlg.h"
#include "desktop/setup/pages/pending_page.h"
#include "desktop/setup/pages/pre_update_backup_dlg.h"
#include "desktop/setup/pages/update_progress_dlg.h"
#include "desktop/setup/wizard/setup_resources.h"

namespace {

class UpdatePages : public UpdateWizardPages {
  public:
    INT_PTR ShowNotice() override { return notice_.DoModal(); }
    INT_PTR ShowSystemInfo(BOOL backupDone) override {
        if (backupDone) info_.SetSaveRom(info_.SaveRom(), false);
        INT_PTR r = info_.DoModal();
        if (r == IDC_SYSINFO_NEXT) ::QueryPdaInfo(&pda_);
        return r;
    }
    PdaInfo SystemInfoPdaInfo() override { return pda_; }
    std::string SystemInfoImagePath() override { return {}; }
    bool SystemInfoSaveRomChecked() override { return info_.SaveRom(); }
    INT_PTR ShowCaution(WizardMode) override { return caution_.DoModal(); }
    INT_PTR ShowPreUpdateBackup(const PdaInfo& pda) override {
        preBackup_.SetPdaInfo(pda);
        return preBackup_.DoModal();
    }
    std::string PreUpdateBackupPath() override { return preBackup_.GetBackupPath(); }
    INT_PTR ShowBackupProgressBeforeUpdate(const std::string& backupPath,
                                           const PdaInfo& pda) override {
        backupProgress_.SetBackupPath(backupPath);
        backupProgress_.SetPdaInfo(pda);
        backupProgress_.SetBeforeUpdate();
        return backupProgress_.DoModal();
    }
    HRESULT QueryPdaInfo(PdaInfo* pda) override { return ::QueryPdaInfo(pda); }
    INT_PTR ShowUpdateProgress(const std::string& imagePath, const PdaInfo& pda) override {
        updateProgress_.SetUpdateMode();
        updateProgress_.SetImagePath(imagePath);
        updateProgress_.SetPdaInfo(pda);
        return updateProgress_.DoModal();
    }

  private:
    PdaInfo pda_{};
    PendingPage notice_{
        u"Update notice (page not built yet)",
        {{IDC_UPDATE_ROM, u"< Back"}, {IDC_NOTICE_NEXT, u"Next >"}, {IDCANCEL, u"Cancel"}},
        true,
        WIZARD_MODE_UPDATE};
    PendingPage info_{
        u"System information (page not built yet)",
        {{IDC_SYSINFO_BACK, u"< Back"}, {IDC_SYSINFO_NEXT, u"Next >"}, {IDCANCEL, u"Cancel"}},
        true,
        WIZARD_MODE_UPDATE,
        true};
    PendingPage caution_{u"Caution (page not built yet)",
                         {{IDOK, u"Continue"}, {IDCANCEL, u"Cancel"}},
                         false,
                         WIZARD_MODE_UPDATE};
    CPreUpdateBackupDlg preBackup_;
    CBackupProgressDlg backupProgress_;
    CUpdateProgressDlg updateProgress_;
    CBackupCompleteDlg backupComplete_;  // the flow carries it; the progress page shows its own
};

class BackupRestorePages : public BackupRestoreWizardPages {
  public:
    INT_PTR ShowChoice() override { return choice_.DoModal(); }
    std::string ChoiceRestorePath() override { return {}; }
    INT_PTR ShowBackup() override { return backup_.DoModal(); }
    std::string BackupPath() override { return backup_.GetBackupPath(); }
    INT_PTR ShowCaution(WizardMode, bool) override { return caution_.DoModal(); }
    INT_PTR ShowBackupProgressStandalone(const std::string& backupPath) override {
        backupProgress_.SetBackupPath(backupPath);
        backupProgress_.SetStandalone();
        return backupProgress_.DoModal();
    }
    INT_PTR ShowRestore(const std::string&) override { return restore_.DoModal(); }
    PdaInfo RestorePdaInfo() override { return {}; }
    INT_PTR ShowRestoreProgress(const std::string& restorePath, const PdaInfo& pda) override {
        updateProgress_.SetRestoreMode();
        updateProgress_.SetImagePath(restorePath);
        updateProgress_.SetPdaInfo(pda);
        return updateProgress_.DoModal();
    }

  private:
    PendingPage choice_{
        u"Backup or restore (page not built yet)",
        {{IDC_CHOICE_BACKUP, u"Backup"}, {IDC_CHOICE_RESTORE, u"Restore"}, {IDCANCEL, u"Cancel"}},
        true,
        WIZARD_MODE_UPDATE};
    CBackupDlg backup_;
    PendingPage caution_{u"Caution (page not built yet)",
                         {{IDOK, u"Continue"}, {IDCANCEL, u"Cancel"}},
                         false,
                         WIZARD_MODE_UPDATE};
    CBackupProgressDlg backupProgress_;
    PendingPage restore_{u"Restore (page not built yet)",
                         {{IDC_RESTORE_BACK, u"< Back"},
                          {IDC_RESTORE_START, u"Restore"},
                          {IDC_RESTORE_EXIT, u"Exit"},
                          {IDCANCEL, u"Cancel"}},
                         true,
                         WIZARD_MODE_UPDATE};
    CUpdateProgressDlg updateProgress_;
    CBackupCompleteDlg backupComplete_;
};

}  // namespace

std::unique_ptr<UpdateWizardPages> MakeUpdateWizardPages() {
    return std::make_unique<UpdatePages>();
}

std::unique_ptr<BackupRestoreWizardPages> MakeBackupRestoreWizardPages() {
    return std::make_unique<BackupRestorePages>();
}
