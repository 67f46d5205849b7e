// The pages Setup's two flows show: one object per page, constructed once per flow call and
// reused whenever the flow shows that page again (CSetupApp's default page factories).
#pragma once

#include <memory>

#include "desktop/setup/wizard/wizard_flows.h"

std::unique_ptr<UpdateWizardPages> MakeUpdateWizardPages();
std::unique_ptr<BackupRestoreWizardPages> MakeBackupRestoreWizardPages();
