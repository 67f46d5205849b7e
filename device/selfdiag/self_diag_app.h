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

class CSelfDiagApp {
  public:
    explicit CSelfDiagApp(std::u16string commandLine) : m_strCommandLine(std::move(commandLine)) {}
    virtual ~CSelfDiagApp();
    BOOL InitInstance();

  protected:
    // Runs the main dialog, made and set up from the command line, until it closes.
    virtual INT_PTR RunMainDialog(CSelfDiagDlg& dlg);

  private:
    std::u16string m_strCommandLine;
    bool m_bSocketsStarted = false;  // ended when the application goes
};
