// Autorun: brings the self-diagnostic suite from a storage card onto the handheld and starts it.
//
// The shell starts it from the card's "2577" folder when a card comes in, and again with the
// argument "uninstall" when the card goes. It finds the card folder that holds "VETA.exe", leaves
// the suite's version and that folder under the result store's item "Main", runs the card's
// "Skipintro.exe" when there is one, copies the card folder into "\Veta\" behind its progress
// dialog (autorun_dlg.h) and starts "\Veta\Veta.exe" once the copy has ended unaborted.
//
//   CAutorunApp app(commandLine);
//   app.InitInstance();   // always FALSE: the program ends after it
#pragma once

#include <string>

#include "platform/ce/ce.h"
#include "platform/core/types.h"

inline constexpr char16_t kAutorunAppName[] = u"VETA-Autorun";
// The title of a running Veta's window.
inline constexpr char16_t kSuiteWindowTitle[] = u"VETA";
inline constexpr char16_t kMainItem[] = u"Main";
inline constexpr char16_t kAutorunVersion[] = u"1.03.11";
inline constexpr char16_t kAutorunReleaseDate[] = u"12/06/2002";
// Where the suite lives on the handheld, with its trailing backslash.
inline constexpr char16_t kSuiteFolder[] = u"\\Veta\\";
inline constexpr char16_t kNoAutorunPathText[] = u"Cannot get AutoRunPath.";
inline constexpr int kNoAutorunDir = -1;

// TRUE when a file search for the path finds an entry.
BOOL FileExists(LPCWSTR path);
// TRUE when the folder (with its trailing backslash) holds the suite's main program "VETA.exe".
BOOL HasSuiteExe(const std::u16string& folder);
// Starts a handheld program with the argument text (or none). With `wait` it waits until the
// program has ended, whatever code it ends with. Returns whether the program was started.
BOOL RunProgram(LPCWSTR program, LPCWSTR arguments, BOOL wait);

class CAutorunApp {
  public:
    // The shell's autorun-path query: the card's autorun program ("\CF Card\2577\Autorun.exe");
    // FALSE when there is no card or no shell to ask. The program asks the handheld's shell
    // (SHGetAutoRunPath); tests may hand in another.
    using AutoRunPathQuery = BOOL (*)(LPWSTR path);

    explicit CAutorunApp(std::u16string commandLine, AutoRunPathQuery query = &SHGetAutoRunPath);

    // The whole run: checks, registry, folder search, intro program, copy dialog, suite start.
    BOOL InitInstance();

    // Tries the card folders in their order; returns the code of the first that holds the suite's
    // main program (0 the shell's autorun folder, 1 this program's folder, 2 "\CF Card\2577\",
    // 3 "\CF Card\ce\2577\", 4 "\CF Card\ce\SA1100\", 31 the card driver's folder "Folder0"
    // + "\2577\") and stores it in `folder`; -1 when none does (`folder` then holds the last one).
    int FindAutorunDir(std::u16string& folder);

    const std::u16string& AppName() const { return m_strAppName; }

  private:
    std::u16string m_strCommandLine;
    std::u16string m_strAppName;
    AutoRunPathQuery m_pfnAutoRunPath;
};
