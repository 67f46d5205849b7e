/*
 * Runs setup's two wizards as loops over a small state enum. Each pass shows one page through the
 * pages interface, reads its dialog result, and either picks the next state or returns the flow's
 * result. Outputs a page leaves behind (device info, image path, backup path) are read through the
 * getters right after that page returns and kept in locals for later pages. Pages that report a
 * disconnection make the flow return IDDISCONNECTED, and most unrecognised results end it with 0.
 */
#include "desktop/setup/wizard/wizard_flows.h"

#include "desktop/setup/wizard/setup_resources.h"

int RunUpdateFlow(UpdateWizardPages& pages) {
    enum class State { Notice, Info, Caution1, Backup1, Backup2, AcCheck, Caution2, Update };
    State state = State::Notice;
    // Set to 1 only after the pre-update backup finishes. It is passed back to the info page, and
    // a later pass through Info then skips the backup pages and goes to the second caution.
    BOOL backupDone = 0;
    PdaInfo pda{};
    std::string imagePath, backupPath;
    for (;;) {
        switch (state) {
            case State::Notice: {
                INT_PTR r = pages.ShowNotice();
                // IDC_UPDATE_ROM ends the flow with 1 before any other result is looked at. This
                // page's fallback also returns 1, where most other pages return 0.
                if (r == IDC_UPDATE_ROM) return 1;
                if (r == IDC_NOTICE_NEXT)
                    state = State::Info;
                else if (r == IDDISCONNECTED)
                    return IDDISCONNECTED;
                else if (r == IDCHECKFAILED)
                    return 0;
                else
                    return 1;
                break;
            }
            case State::Info: {
                INT_PTR r = pages.ShowSystemInfo(backupDone);
                if (r == IDC_SYSINFO_BACK) {
                    state = State::Notice;
                } else if (r == IDC_SYSINFO_NEXT) {
                    pda = pages.SystemInfoPdaInfo();
                    imagePath = pages.SystemInfoImagePath();
                    // For example, if save-ROM is checked and no backup was made yet, the flow
                    // runs Caution1, Backup1, Backup2, then AcCheck. Otherwise it goes straight to
                    // Caution2, which confirms before the update.
                    state = pages.SystemInfoSaveRomChecked() && !backupDone ? State::Caution1
                                                                            : State::Caution2;
                } else if (r == IDDISCONNECTED) {
                    return IDDISCONNECTED;
                } else if (r == IDCANCEL) {
                    return 1;
                } else {
                    return 0;
                }
                break;
            }
            case State::Caution1: {
                INT_PTR r = pages.ShowCaution(WIZARD_MODE_UPDATE);
                if (r == IDOK) {
                    state = State::Backup1;
                } else if (r == IDDISCONNECTED) {
                    return IDDISCONNECTED;
                } else if (r == IDCANCEL) {
                    // Cancelling the first caution returns to the info page, not the notice. The
                    // pda and imagePath values are read again on the next Next.
                    state = State::Info;
                } else {
                    return 0;
                }
                break;
            }
            case State::Backup1: {
                INT_PTR r = pages.ShowPreUpdateBackup(pda);
                if (r == IDOK) {
                    backupPath = pages.PreUpdateBackupPath();
                    state = State::Backup2;
                } else if (r == IDCANCEL) {
                    // Cancelling the backup page also goes back to Info. backupDone stays 0 there,
                    // so the backup is offered again.
                    state = State::Info;
                } else if (r == IDDISCONNECTED) {
                    return IDDISCONNECTED;
                } else {
                    return 0;
                }
                break;
            }
            case State::Backup2: {
                INT_PTR r = pages.ShowBackupProgressBeforeUpdate(backupPath, pda);
                if (r == IDOK) {
                    backupDone = 1;
                    state = State::AcCheck;
                } else if (r == IDDISCONNECTED) {
                    return IDDISCONNECTED;
                } else {
                    return 0;
                }
                break;
            }
            // Shows no page: it queries the device again after the backup. A successful query with
            // dwACLine 0 sends the flow to Caution2 first. A failed query (non-zero HRESULT) goes
            // on to the update with the pda read earlier.
            case State::AcCheck: {
                PdaInfo fresh{};
                if (pages.QueryPdaInfo(&fresh) == 0) {
                    pda = fresh;
                    state = pda.dwACLine == 0 ? State::Caution2 : State::Update;
                } else {
                    state = State::Update;
                }
                break;
            }
            case State::Caution2: {
                INT_PTR r = pages.ShowCaution(WIZARD_MODE_UPDATE);
                if (r == IDOK)
                    state = State::Update;
                else if (r == IDDISCONNECTED)
                    return IDDISCONNECTED;
                else if (r == IDCANCEL)
                    state = State::Info;
                else
                    return 0;
                break;
            }
            // The progress page's result is not looked at: the flow returns 0 once it closes.
            case State::Update:
                pages.ShowUpdateProgress(imagePath, pda);
                return 0;
        }
    }
}

int RunBackupRestoreFlow(BackupRestoreWizardPages& pages) {
    enum class State {
        Choice,
        Backup,
        BackupCaution,
        BackupProgress,
        Restore,
        RestoreCaution,
        RestoreProgress
    };
    State state = State::Choice;
    PdaInfo pda{};
    // restorePath lives across states, so RestoreProgress gets the path that was shown on the last
    // restore page.
    std::string backupPath, restorePath;
    for (;;) {
        switch (state) {
            case State::Choice: {
                INT_PTR r = pages.ShowChoice();
                if (r == IDC_CHOICE_BACKUP)
                    state = State::Backup;
                else if (r == IDC_CHOICE_RESTORE)
                    state = State::Restore;
                else if (r == IDDISCONNECTED)
                    return IDDISCONNECTED;
                else if (r == IDCANCEL)
                    return 1;
                else
                    return 0;
                break;
            }
            case State::Backup: {
                INT_PTR r = pages.ShowBackup();
                if (r == IDOK) {
                    // Read only on OK, so a cancelled backup page leaves the previous path, which
                    // is overwritten on the next OK.
                    backupPath = pages.BackupPath();
                    state = State::BackupCaution;
                } else if (r == IDDISCONNECTED) {
                    return IDDISCONNECTED;
                } else if (r == IDCANCEL) {
                    state = State::Choice;
                } else {
                    return 0;
                }
                break;
            }
            case State::BackupCaution: {
                // Cancelling the backup caution goes back to the choice page, not the backup page.
                // Reaching the progress page again therefore needs another OK on the backup page.
                INT_PTR r = pages.ShowCaution(WIZARD_MODE_BACKUP, false);
                if (r == IDOK)
                    state = State::BackupProgress;
                else if (r == IDDISCONNECTED)
                    return IDDISCONNECTED;
                else if (r == IDCANCEL)
                    state = State::Choice;
                else
                    return 0;
                break;
            }
            case State::BackupProgress: {
                INT_PTR r = pages.ShowBackupProgressStandalone(backupPath);
                // A finished standalone backup ends the flow with 1. The restore branch ends with
                // 0 whatever its progress page answers.
                if (r == IDOK) return 1;
                if (r == IDDISCONNECTED) return IDDISCONNECTED;
                return 0;
            }
            case State::Restore: {
                // Each showing takes the path the choice page holds now.
                restorePath = pages.ChoiceRestorePath();
                INT_PTR r = pages.ShowRestore(restorePath);
                // Back and Cancel both return to the choice page, which refreshes restorePath when
                // the restore page is shown again.
                if (r == IDC_RESTORE_BACK || r == IDCANCEL) {
                    state = State::Choice;
                } else if (r == IDC_RESTORE_START) {
                    // The device info is read only on start, and it is what the restore progress
                    // page receives.
                    pda = pages.RestorePdaInfo();
                    state = State::RestoreCaution;
                } else if (r == IDDISCONNECTED) {
                    return IDDISCONNECTED;
                } else {
                    return 0;  // IDC_RESTORE_EXIT and anything else
                }
                break;
            }
            case State::RestoreCaution: {
                INT_PTR r = pages.ShowCaution(WIZARD_MODE_RESTORE, true);
                if (r == IDOK)
                    state = State::RestoreProgress;
                else if (r == IDDISCONNECTED)
                    return IDDISCONNECTED;
                else if (r == IDCANCEL)
                    state = State::Restore;
                else
                    return 0;
                break;
            }
            case State::RestoreProgress:
                // As with the update, the progress result is not looked at, and the flow returns
                // 0.
                pages.ShowRestoreProgress(restorePath, pda);
                return 0;
        }
    }
}
