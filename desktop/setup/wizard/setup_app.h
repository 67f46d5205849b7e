// Setup, the desktop update wizard: the application object and its two wizard flows.
//
// Everything Setup shows is a modal dialog. CSetupApp::InitInstance prepares the process (the
// remote-API lock and threads, the program folder, the command line, the language's resource
// module), waits up to one second for the handheld, then runs the main window in a loop:
// "Update ROM" runs the update flow, "Backup/Restore ROM" the backup/restore flow. The flows show
// their pages one after another and steer by each page's dialog result.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "desktop/setup/wizard/setup_globals.h"
#include "desktop/setup/wizard/wizard_flows.h"
#include "platform/core/types.h"

// What the program's main loop steers: the connection wait, the main window and the two flows.
class MainLoopSteps {
  public:
    virtual ~MainLoopSteps() = default;
    // Up to about one second for the handheld; true when it is connected.
    virtual bool WaitForConnection() = 0;
    virtual void ShowConnectDeviceBox() = 0;
    // The main window's modal run: IDC_UPDATE_ROM, IDC_BACKUP_RESTORE, IDCANCEL or
    // IDDISCONNECTED.
    virtual INT_PTR RunMainWindow() = 0;
    virtual int RunUpdateWizard() = 0;
    virtual int RunBackupRestoreWizard() = 0;
};

// The main loop: the connection wait (at the start, and again after the backup/restore flow lost
// the connection), then the main window and the flow it picks. The update flow's 1 shows the main
// window again; the backup/restore flow's IDDISCONNECTED waits for the connection again; every
// other result ends the program.
void RunMainLoop(MainLoopSteps& steps);

// The switches found on a command line (the program's own path, args[0], is never searched).
struct CommandLineSwitches {
    bool recognised = false;
    int allowUpgrade = 0;
    LANGID langOverride = 0;
};
CommandLineSwitches ParseCommandLineSwitches(const std::vector<std::string>& args);
// The LANGID of a two-letter code after "/LANGUAGE:" (any case), 0 when it is not one.
LANGID LangIdFromSwitchCode(std::string_view code);

class CSetupApp {
  public:
    CSetupApp() = default;
    ~CSetupApp() = default;
    CSetupApp(const CSetupApp&) = delete;
    CSetupApp& operator=(const CSetupApp&) = delete;

    // The command line as the program was started (args[0] is the program's path).
    void SetCommandLine(std::vector<std::string> args) { args_ = std::move(args); }
    // The folder the package files are found in, with its trailing separator (the program's own
    // folder unless a test gives another).
    void SetProgramFolder(std::string folder) { programFolder_ = std::move(folder); }
    // Where the flows get their pages (the program's own pages unless a test gives others).
    void SetPageFactories(std::function<std::unique_ptr<UpdateWizardPages>()> update,
                          std::function<std::unique_ptr<BackupRestoreWizardPages>()> backup);

    // Runs the whole program; always FALSE, which ends the process.
    BOOL InitInstance();
    int ReadCommandLineSwitches();
    // 1: show the main window again; IDDISCONNECTED; 0: end the program.
    int RunUpdateWizard();
    // 1 or 0: end the program; IDDISCONNECTED: wait for the connection again.
    int RunBackupRestoreWizard();

  private:
    std::vector<std::string> args_;
    std::string programFolder_;
    std::function<std::unique_ptr<UpdateWizardPages>()> updatePages_;
    std::function<std::unique_ptr<BackupRestoreWizardPages>()> backupPages_;
};
