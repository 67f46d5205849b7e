#include "desktop/setup/pages/wizard_pages.h"

#include "desktop/setup/link/agent_calls.h"
#include "desktop/setup/pages/backup_restore_dlg.h"
#include "desktop/setup/pages/caution_dlg.h"
#include "desktop/setup/pages/restore_dlg.h"
#include "desktop/setup/pages/system_info_dlg.h"
#include "desktop/setup/pages/unshown_pages.h"
#include "desktop/setup/pages/update_notice_dlg.h"
#include "desktop/setup/wizard/pending_pages.h"

namespace {

class UpdatePages : public UpdateWizardPages {
  public:
    INT_PTR ShowNotice() override { return notice_.DoModal(); }
    INT_PTR ShowSystemInfo(BOOL backupDone) override {
        info_.SetBackupDone(backupDone);
        return info_.DoModal();
    }
    PdaInfo SystemInfoPdaInfo() override {
        PdaInfo pda{};
        info_.GetPdaInfo(&pda);
        return pda;
    }
    std::string SystemInfoImagePath() override { return info_.GetImagePath(); }
    bool SystemInfoSaveRomChecked() override { return info_.SaveRom() == 1; }
    INT_PTR ShowCaution(WizardMode mode) override {
        caution_.SetReasonForUpdate();
        caution_.SetMode(mode);
        return caution_.DoModal();
    }
    INT_PTR ShowPreUpdateBackup(const PdaInfo&) override { return preBackup_.DoModal(); }
    std::string PreUpdateBackupPath() override { return {}; }
    INT_PTR ShowBackupProgressBeforeUpdate(const std::string&, const PdaInfo&) override {
        return backupProgress_.DoModal();
    }
    HRESULT QueryPdaInfo(PdaInfo* pda) override { return ::QueryPdaInfo(pda); }
    INT_PTR ShowUpdateProgress(const std::string&, const PdaInfo&) override {
        return updateProgress_.DoModal();
    }

  private:
    CUpdateNoticeDlg notice_;
    CSystemInfoDlg info_;
    CCautionDlg caution_;
    // Constructed with the flow and never shown.
    COsChangeNoticeDlg osChangeNotice_;
    PendingPage preBackup_{u"Back up before the update (page not built yet)",
                           {{IDOK, u"Save"}, {IDCANCEL, u"Cancel"}},
                           true,
                           WIZARD_MODE_UPDATE};
    PendingPage backupProgress_{u"Backup progress (page not built yet)",
                                {{IDOK, u"Done"}, {IDCANCEL, u"Failed"}},
                                false,
                                WIZARD_MODE_BACKUP};
    PendingPage updateProgress_{
        u"Update progress (page not built yet)", {{IDOK, u"Finish"}}, false, WIZARD_MODE_UPDATE};
};

class BackupRestorePages : public BackupRestoreWizardPages {
  public:
    INT_PTR ShowChoice() override { return choice_.DoModal(); }
    std::string ChoiceRestorePath() override { return choice_.GetRestorePath(); }
    INT_PTR ShowBackup() override { return backup_.DoModal(); }
    std::string BackupPath() override { return {}; }
    INT_PTR ShowCaution(WizardMode mode, bool restoreForm) override {
        if (restoreForm)
            caution_.SetReasonForRestore();
        else
            caution_.SetReasonForUpdate();
        caution_.SetMode(mode);
        return caution_.DoModal();
    }
    INT_PTR ShowBackupProgressStandalone(const std::string&) override {
        return backupProgress_.DoModal();
    }
    INT_PTR ShowRestore(const std::string& restorePath) override {
        restore_.SetBackupPath(restorePath);
        return restore_.DoModal();
    }
    PdaInfo RestorePdaInfo() override {
        PdaInfo pda{};
        restore_.GetPdaInfo(&pda);
        return pda;
    }
    INT_PTR ShowRestoreProgress(const std::string&, const PdaInfo&) override {
        return restoreProgress_.DoModal();
    }

  private:
    CBackupRestoreDlg choice_;
    CCautionDlg caution_;
    CRestoreDlg restore_;
    // Constructed with the flow and never shown.
    COsChangeNoticeDlg osChangeNotice_;
    PendingPage backup_{u"Backup (page not built yet)",
                        {{IDOK, u"Save"}, {IDCANCEL, u"Cancel"}},
                        true,
                        WIZARD_MODE_BACKUP};
    PendingPage backupProgress_{u"Backup progress (page not built yet)",
                                {{IDOK, u"Done"}, {IDCANCEL, u"Failed"}},
                                false,
                                WIZARD_MODE_BACKUP};
    PendingPage restoreProgress_{
        u"Restore progress (page not built yet)", {{IDOK, u"Finish"}}, false, WIZARD_MODE_RESTORE};
};

}  // namespace

std::unique_ptr<UpdateWizardPages> MakeUpdatePages() {
    return std::make_unique<UpdatePages>();
}

std::unique_ptr<BackupRestoreWizardPages> MakeBackupRestorePages() {
    return std::make_unique<BackupRestorePages>();
}
