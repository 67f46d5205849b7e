#include "desktop/setup/wizard/setup_app.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "desktop/setup/wizard/activesync.h"
#include "desktop/setup/package/compat_rules.h"
#include "desktop/setup/pages/wizard_pages.h"
#include "desktop/setup/link/rapi_connection.h"
#include "desktop/setup/wizard/setup_dlg.h"
#include "desktop/setup/package/setup_ini.h"
#include "desktop/setup/wizard/setup_resources.h"
#include "platform/core/clock.h"
#include "platform/ui/resources.h"

LPSTR g_pszAppDir = nullptr;
HMODULE g_hResModule = nullptr;
int g_bAllowUpgrade = 0;
LANGID g_wLangOverride = 0;

// --- command line -------------------------------------------------------------------------------

namespace {

struct SwitchLanguage {
    const char* code;
    LANGID langId;
};
constexpr SwitchLanguage kSwitchLanguages[] = {
    {"EN", 0x0409}, {"FR", 0x040C}, {"GE", 0x0407}, {"IT", 0x0410}, {"SP", 0x040A},
    {"PT", 0x0416}, {"KR", 0x0412}, {"JP", 0x0411}, {"SC", 0x0804}, {"TC", 0x0404},
};

std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

LANGID LangIdFromSwitchCode(std::string_view code) {
    if (code.size() != 2) return 0;
    std::string up = Upper(std::string(code));
    for (const SwitchLanguage& l : kSwitchLanguages)
        if (up == l.code) return l.langId;
    return 0;
}

CommandLineSwitches ParseCommandLineSwitches(const std::vector<std::string>& args) {
    // The switches are looked for in the arguments only: the program's own path may contain
    // anything. Within an argument they need no separator and any case counts.
    CommandLineSwitches s;
    bool languageSeen = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        std::string a = Upper(args[i]);
        if (a.find("/FORCE") != std::string::npos || a.find("/UPGRADE") != std::string::npos) {
            s.allowUpgrade = 1;
            s.recognised = true;
        }
        std::size_t at = a.find("/LANGUAGE:");
        if (at != std::string::npos && !languageSeen) {
            languageSeen = true;
            s.recognised = true;
            s.langOverride = LangIdFromSwitchCode(std::string_view(a).substr(at + 10, 2));
        }
    }
    return s;
}

int CSetupApp::ReadCommandLineSwitches() {
    CommandLineSwitches s = ParseCommandLineSwitches(args_);
    if (s.allowUpgrade) g_bAllowUpgrade = 1;
    g_wLangOverride = s.langOverride;
    return s.recognised ? 1 : 0;
}

// --- flows --------------------------------------------------------------------------------------

int RunUpdateFlow(UpdateWizardPages& pages) {
    enum class State { Notice, Info, Caution1, Backup1, Backup2, AcCheck, Caution2, Update };
    State state = State::Notice;
    BOOL backupDone = 0;
    PdaInfo pda{};
    std::string imagePath, backupPath;
    for (;;) {
        switch (state) {
            case State::Notice: {
                INT_PTR r = pages.ShowNotice();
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
                if (r == IDOK) return 1;
                if (r == IDDISCONNECTED) return IDDISCONNECTED;
                return 0;
            }
            case State::Restore: {
                // Each showing takes the path the choice page holds now.
                restorePath = pages.ChoiceRestorePath();
                INT_PTR r = pages.ShowRestore(restorePath);
                if (r == IDC_RESTORE_BACK || r == IDCANCEL) {
                    state = State::Choice;
                } else if (r == IDC_RESTORE_START) {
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
                pages.ShowRestoreProgress(restorePath, pda);
                return 0;
        }
    }
}

void CSetupApp::SetPageFactories(
    std::function<std::unique_ptr<UpdateWizardPages>()> update,
    std::function<std::unique_ptr<BackupRestoreWizardPages>()> backup) {
    updatePages_ = std::move(update);
    backupPages_ = std::move(backup);
}

int CSetupApp::RunUpdateWizard() {
    std::unique_ptr<UpdateWizardPages> pages =
        updatePages_ ? updatePages_() : MakeUpdateWizardPages();
    return RunUpdateFlow(*pages);
}

int CSetupApp::RunBackupRestoreWizard() {
    std::unique_ptr<BackupRestoreWizardPages> pages =
        backupPages_ ? backupPages_() : MakeBackupRestoreWizardPages();
    return RunBackupRestoreFlow(*pages);
}

// --- start-up and run ---------------------------------------------------------------------------

namespace {

// Up to ten looks at the connection, 100 ms apart.
bool WaitForConnection() {
    for (int i = 0; i < 10; ++i) {
        if (g_bRapiConnected.load() == 1) return true;
        Sleep(100);
    }
    return g_bRapiConnected.load() == 1;
}

// However InitInstance ends, the sync programs get their USB connection type back when Setup
// took it away.
struct UsbSyncTypeGuard {
    ~UsbSyncTypeGuard() { RestoreUsbSyncType(); }
};

}  // namespace

BOOL CSetupApp::InitInstance() {
    UsbSyncTypeGuard usbGuard;
    RegisterSetupResources();
    CSetupDlg dlg;
    InitializeCriticalSection(&g_csRapi);
    if (StartRapiInitThread() != 0) MessageBoxA(nullptr, "CeRapiInit() ... Filed ", "", MB_OK);
    if (!StartConnectionMonitor()) {
        // The connection attempt already runs: it must not outlive the way out.
        ShutdownRapiConnection();
        return FALSE;
    }

    DWORD size = 0;
    GetAppDirectory(nullptr, &size);
    std::unique_ptr<char[]> appDir;
    if (size > 0) {
        appDir = std::make_unique<char[]>((size / 16 + 2) * 16);
        DWORD have = (size / 16 + 2) * 16;
        if (GetAppDirectory(appDir.get(), &have) == 0) appDir.reset();
    }
    if (!appDir) {
        // Without its folder Setup finds no package file: it cannot go on.
        ShowMemoryErrorBox();
        ShutdownRapiConnection();
        return FALSE;
    }
    g_pszAppDir = appDir.get();

    ReadCommandLineSwitches();

    {
        DWORD pathSize = static_cast<DWORD>((((std::strlen(g_pszAppDir) + 512) / 16) + 2) * 16);
        std::unique_ptr<char[]> path = std::make_unique<char[]>(pathSize);
        if (GetResourceModulePath(g_pszAppDir, path.get(), &pathSize, g_wLangOverride) == 1) {
            std::string error;
            if (HINSTANCE module = ui::LoadResourceModule(path.get(), &error)) {
                g_hResModule = module;
                ui::SetResourceHandle(module);
            } else {
                OutputDebugStringA(
                    ("Setup: resource module not loaded: " + error + "\r\n").c_str());
            }
        }
    }

    bool waitForConnection = true;
    for (;;) {
        if (waitForConnection && !WaitForConnection()) {
            ShowConnectDeviceBox();
            break;
        }
        waitForConnection = false;
        INT_PTR r = dlg.DoModal();
        if (r == IDC_UPDATE_ROM) {
            if (RunUpdateWizard() == 1) continue;
            break;
        }
        if (r == IDC_BACKUP_RESTORE) {
            int b = RunBackupRestoreWizard();
            if (b == 1 || b == 0) break;
            waitForConnection = true;
            continue;
        }
        break;
    }

    g_pszAppDir = nullptr;
    appDir.reset();
    if (g_hResModule) {
        ui::FreeResourceModule(g_hResModule);
        g_hResModule = nullptr;
    }
    ShutdownRapiConnection();
    return FALSE;
}
