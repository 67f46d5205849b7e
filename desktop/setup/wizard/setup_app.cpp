#include "desktop/setup/wizard/setup_app.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "desktop/setup/link/rapi_connection.h"
#include "desktop/setup/package/compat_rules.h"
#include "desktop/setup/package/setup_ini.h"
#include "desktop/setup/pages/wizard_pages.h"
#include "desktop/setup/wizard/activesync.h"
#include "desktop/setup/wizard/setup_dlg.h"
#include "desktop/setup/wizard/setup_resources.h"
#include "platform/core/clock.h"
#include "platform/ui/resources.h"

// --- command line -------------------------------------------------------------------------------

namespace {

// How long the start waits for the link once it has started the sync programs again that a
// killed Setup left stopped (platform clock).
constexpr DWORD kSyncRestartLinkWaitMs = 10000;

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
bool WaitForHandheld() {
    for (int i = 0; i < 10; ++i) {
        if (g_bRapiConnected.load() == 1) return true;
        Sleep(100);
    }
    return g_bRapiConnected.load() == 1;
}

// The program's own steps: its main window and flows, the real connection wait.
class MainWindowSteps : public MainLoopSteps {
  public:
    MainWindowSteps(CSetupApp& app, CSetupDlg& dlg) : app_(app), dlg_(dlg) {}
    bool WaitForConnection() override { return WaitForHandheld(); }
    void ShowConnectDeviceBox() override { ::ShowConnectDeviceBox(); }
    INT_PTR RunMainWindow() override { return dlg_.DoModal(); }
    int RunUpdateWizard() override { return app_.RunUpdateWizard(); }
    int RunBackupRestoreWizard() override { return app_.RunBackupRestoreWizard(); }

  private:
    CSetupApp& app_;
    CSetupDlg& dlg_;
};

// However InitInstance ends, the sync programs get their USB connection type back when Setup
// took it away.
struct UsbSyncTypeGuard {
    ~UsbSyncTypeGuard() { RestoreUsbSyncType(); }
};

}  // namespace

void RunMainLoop(MainLoopSteps& steps) {
    bool waitForConnection = true;
    for (;;) {
        if (waitForConnection && !steps.WaitForConnection()) {
            steps.ShowConnectDeviceBox();
            return;
        }
        waitForConnection = false;
        INT_PTR r = steps.RunMainWindow();
        if (r == IDC_UPDATE_ROM) {
            if (steps.RunUpdateWizard() == 1) continue;
            return;
        }
        if (r == IDC_BACKUP_RESTORE) {
            int b = steps.RunBackupRestoreWizard();
            if (b == 1 || b == 0) return;
            waitForConnection = true;
            continue;
        }
        return;
    }
}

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
    // A Setup killed while it had the sync programs stopped left the desktop without them, and
    // the handheld's cradle without its link: they start again, and the link has time to come
    // back (their start takes longer than the connection wait allows).
    if (RestartSyncProgramsLeftStopped()) {
        const DWORD start = GetTickCount();
        while (g_bRapiConnected.load() != 1 && GetTickCount() - start < kSyncRestartLinkWaitMs)
            Sleep(100);
    }

    DWORD size = 0;
    std::unique_ptr<char[]> appDir;
    if (!programFolder_.empty()) {
        appDir = std::make_unique<char[]>(programFolder_.size() + 1);
        std::memcpy(appDir.get(), programFolder_.c_str(), programFolder_.size() + 1);
    } else if (GetAppDirectory(nullptr, &size); size > 0) {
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

    MainWindowSteps steps(*this, dlg);
    RunMainLoop(steps);

    g_pszAppDir = nullptr;
    appDir.reset();
    if (g_hResModule) {
        ui::FreeResourceModule(g_hResModule);
        g_hResModule = nullptr;
    }
    ShutdownRapiConnection();
    return FALSE;
}
