// Stand-in pages for the wizard pages that are not built yet (the notice, information, caution,
// backup, restore and progress pages). Each is a minimal page that shows which page it stands for
// and lets the operator end it with one of the results its flow knows; the pages that watch the
// connection watch it as the real ones will. They are replaced one by one by the real pages; none
// of them does the work of the page it stands for.
#pragma once

#include <memory>

#include "desktop/setup/wizard/setup_app.h"

std::unique_ptr<UpdateWizardPages> MakePendingUpdatePages();
std::unique_ptr<BackupRestoreWizardPages> MakePendingBackupRestorePages();

// The template id of the stand-in page; its caption names the page it stands for.
inline constexpr int IDD_PENDING_PAGE = 9000;
inline constexpr int IDC_PENDING_NOTE = 9001;
inline constexpr int IDC_PENDING_SAVE_ROM = 9002;
