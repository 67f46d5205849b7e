// The page sets that Setup's flows run: each flow call gets a fresh set, whose pages are
// constructed once and reused every time the flow shows them again.
#pragma once

#include <memory>

#include "desktop/setup/wizard/wizard_flows.h"

std::unique_ptr<UpdateWizardPages> MakeUpdatePages();
std::unique_ptr<BackupRestoreWizardPages> MakeBackupRestorePages();
