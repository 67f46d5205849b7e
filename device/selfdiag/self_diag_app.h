// Veta's application: sockets started, one instance at a time, its folder recorded as
// "WorkDirectory", the task-list tool started, the portrait screen insisted on, then the main
// dialog until it closes.
//
//     CSelfDiagApp app(u"QOX Skipintro");   // the command line, switches case-sensitive
//     app.InitInstance();                   // FALSE always: the program ends when it returns
#pragma once

#include <string>

#include "platform/ui/ui.h"

class CSelfDiagDlg;

// The host link's port a test build's command line names ("QOX COM1:" gives "COM1:"); "" for
// none.
std::u16string HostLinkPortOf(std::u16string_view commandLine);

class CSelfDiagApp {
  public:
    explicit CSelfDiagApp(std::u16string commandLine) : m_strCommandLine(std::move(commandLine)) {}
    virtual ~CSelfDiagApp();
    BOOL InitInstance();
    // The test build: the configuration and About pages on the sheet, and the host link on the
    // port named on the command line ("COM1:"), when one is.
    void SetEngineeringBuild(bool on) { m_bEngineering = on; }

  protected:
    // Runs the main dialog, made and set up from the command line, until it closes.
    virtual INT_PTR RunMainDialog(CSelfDiagDlg& dlg);

  private:
    std::u16string m_strCommandLine;
    bool m_bSocketsStarted = false;  // ended when the application goes
    bool m_bEngineering = false;
};
