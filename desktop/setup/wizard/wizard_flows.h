// Setup's two wizard flows: the update flow and the backup/restore flow. Each shows its pages one
// after another and steers by each page's dialog result; the pages come through the interfaces
// below, so the flows run the program's own pages (desktop/setup/pages) or a test's.
#pragma once

#include <string>

#include "desktop/setup/wizard/wizard_common.h"
#include "platform/core/types.h"
#include "platform/ui/ui.h"
#include "shared/device_records.h"

// The pages of the update flow, as the flow uses them. Each Show* runs the page modally with the
// inputs given and answers its dialog result; the getters read the outputs of its last run.
class UpdateWizardPages {
  public:
    virtual ~UpdateWizardPages() = default;
    virtual INT_PTR ShowNotice() = 0;
    virtual INT_PTR ShowSystemInfo(BOOL backupDone) = 0;
    virtual PdaInfo SystemInfoPdaInfo() = 0;
    virtual std::string SystemInfoImagePath() = 0;
    virtual bool SystemInfoSaveRomChecked() = 0;
    // The caution page with the update form of its reasons, in the given mode.
    virtual INT_PTR ShowCaution(WizardMode mode) = 0;
    virtual INT_PTR ShowPreUpdateBackup(const PdaInfo& pda) = 0;
    virtual std::string PreUpdateBackupPath() = 0;
    virtual INT_PTR ShowBackupProgressBeforeUpdate(const std::string& backupPath,
                                                   const PdaInfo& pda) = 0;
    virtual HRESULT QueryPdaInfo(PdaInfo* pda) = 0;
    virtual INT_PTR ShowUpdateProgress(const std::string& imagePath, const PdaInfo& pda) = 0;
};

// The pages of the backup/restore flow.
class BackupRestoreWizardPages {
  public:
    virtual ~BackupRestoreWizardPages() = default;
    virtual INT_PTR ShowChoice() = 0;
    virtual std::string ChoiceRestorePath() = 0;
    virtual INT_PTR ShowBackup() = 0;
    virtual std::string BackupPath() = 0;
    // The caution page: `restoreForm` picks the restore form of its reasons.
    virtual INT_PTR ShowCaution(WizardMode mode, bool restoreForm) = 0;
    virtual INT_PTR ShowBackupProgressStandalone(const std::string& backupPath) = 0;
    virtual INT_PTR ShowRestore(const std::string& restorePath) = 0;
    virtual PdaInfo RestorePdaInfo() = 0;
    virtual INT_PTR ShowRestoreProgress(const std::string& restorePath, const PdaInfo& pda) = 0;
};

// The flows themselves: 1, IDDISCONNECTED or 0 (see CSetupApp).
int RunUpdateFlow(UpdateWizardPages& pages);
int RunBackupRestoreFlow(BackupRestoreWizardPages& pages);
