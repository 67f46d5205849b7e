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
    std::function<std::unique_ptr<UpdateWizardPages>()> updatePages_;
    std::function<std::unique_ptr<BackupRestoreWizardPages>()> backupPages_;
};
