/*
 * Builds the page sets for Setup's two flows, update and backup/restore, each holding one dialog
 * object per page. Each Show method sets up its dialog through the dialog's setters, runs DoModal
 * and returns its result unchanged. Getters such as SystemInfoPdaInfo, PreUpdateBackupPath and
 * RestorePdaInfo read from those same objects, so they only have something to report after the
 * matching Show has run. Both sets reuse one CUpdateProgressDlg and set its mode, path and
 * handheld again before every showing, since the object keeps whatever it was given last time.
 */
#include "desktop/setup/pages/wizard_pages.h"

#include "desktop/setup/link/agent_calls.h"
#include "desktop/setup/pages/backup_complete_dlg.h"
#include "desktop/setup/pages/backup_dlg.h"
#include "desktop/setup/pages/backup_progress_dlg.h"
#include "desktop/setup/pages/backup_restore_dlg.h"
#include "desktop/setup/pages/caution_dlg.h"
#include "desktop/setup/pages/pre_update_backup_dlg.h"
#include "desktop/setup/pages/restore_dlg.h"
#include "desktop/setup/pages/system_info_dlg.h"
#include "desktop/setup/pages/unshown_pages.h"
#include "desktop/setup/pages/update_notice_dlg.h"
#include "desktop/setup/pages/update_progress_dlg.h"

namespace {

class UpdatePages : public UpdateWizardPages {
  public:
    INT_PTR ShowNotice() override { return notice_.DoModal(); }
    INT_PTR ShowSystemInfo(BOOL backupDone) override {
        info_.SetBackupDone(backupDone);
        return info_.DoModal();
    }
    // The PdaInfo starts zeroed, so any field GetPdaInfo does not fill comes back as zero rather
    // than garbage.
    PdaInfo SystemInfoPdaInfo() override {
        PdaInfo pda{};
        info_.GetPdaInfo(&pda);
        return pda;
    }
    std::string SystemInfoImagePath() override { return info_.GetImagePath(); }
    // Only an exact 1 counts as checked; any other value SaveRom gives, including other nonzero
    // ones, reads as false.
    bool SystemInfoSaveRomChecked() override { return info_.SaveRom() == 1; }
    INT_PTR ShowCaution(WizardMode mode) override {
        // The update flow always shows the caution with the update reason, whatever the mode
        // passed in.
        caution_.SetReasonForUpdate();
        caution_.SetMode(mode);
        return caution_.DoModal();
    }
    INT_PTR ShowPreUpdateBackup(const PdaInfo& pda) override {
        preBackup_.SetPdaInfo(pda);
        return preBackup_.DoModal();
    }
    std::string PreUpdateBackupPath() override { return preBackup_.GetBackupPath(); }
    INT_PTR ShowBackupProgressBeforeUpdate(const std::string& backupPath,
                                           const PdaInfo& pda) override {
        backupProgress_.SetBackupPath(backupPath);
        backupProgress_.SetPdaInfo(pda);
        // This is the same dialog class the backup/restore flow sets standalone, marked here as
        // the backup that runs before an update.
        backupProgress_.SetBeforeUpdate();
        return backupProgress_.DoModal();
    }
    // The leading :: reaches the global QueryPdaInfo; without it the call would name this member
    // and recurse into itself forever.
    HRESULT QueryPdaInfo(PdaInfo* pda) override { return ::QueryPdaInfo(pda); }
    INT_PTR ShowUpdateProgress(const std::string& imagePath, const PdaInfo& pda) override {
        // Set on every call, because the object is reused and its mode would otherwise stay as the
        // last showing left it.
        updateProgress_.SetUpdateMode();
        updateProgress_.SetImagePath(imagePath);
        updateProgress_.SetPdaInfo(pda);
        return updateProgress_.DoModal();
    }

  private:
    CUpdateNoticeDlg notice_;
    CSystemInfoDlg info_;
    CCautionDlg caution_;
    CPreUpdateBackupDlg preBackup_;
    CBackupProgressDlg backupProgress_;
    CUpdateProgressDlg updateProgress_;
    // The flow carries these and never shows them (the progress page shows its own completion).
    CBackupCompleteDlg backupComplete_;
    COsChangeNoticeDlg osChangeNotice_;
};

class BackupRestorePages : public BackupRestoreWizardPages {
  public:
    INT_PTR ShowChoice() override { return choice_.DoModal(); }
    std::string ChoiceRestorePath() override { return choice_.GetRestorePath(); }
    INT_PTR ShowBackup() override { return backup_.DoModal(); }
    std::string BackupPath() override { return backup_.GetBackupPath(); }
    INT_PTR ShowCaution(WizardMode mode, bool restoreForm) override {
        // restoreForm alone decides the reason, while mode is passed through unchanged.
        if (restoreForm)
            caution_.SetReasonForRestore();
        else
            caution_.SetReasonForUpdate();
        caution_.SetMode(mode);
        return caution_.DoModal();
    }
    INT_PTR ShowBackupProgressStandalone(const std::string& backupPath) override {
        backupProgress_.SetBackupPath(backupPath);
        backupProgress_.SetStandalone();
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
    INT_PTR ShowRestoreProgress(const std::string& restorePath, const PdaInfo& pda) override {
        // Restore mode changes only the page's texts; the download path is the same, with the
        // backup file in place of the image.
        updateProgress_.SetRestoreMode();
        updateProgress_.SetImagePath(restorePath);
        updateProgress_.SetPdaInfo(pda);
        return updateProgress_.DoModal();
    }

  private:
    CBackupRestoreDlg choice_;
    CBackupDlg backup_;
    CCautionDlg caution_;
    CBackupProgressDlg backupProgress_;
    CRestoreDlg restore_;
    CUpdateProgressDlg updateProgress_;
    // The flow carries these and never shows them.
    CBackupCompleteDlg backupComplete_;
    COsChangeNoticeDlg osChangeNotice_;
};

}  // namespace

// Each call returns a fresh set, so page objects are not shared from one flow call to the next.
std::unique_ptr<UpdateWizardPages> MakeUpdateWizardPages() {
    return std::make_unique<UpdatePages>();
}

std::unique_ptr<BackupRestoreWizardPages> MakeBackupRestoreWizardPages() {
    return std::make_unique<BackupRestorePages>();
}
