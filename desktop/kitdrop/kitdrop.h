// Kitdrop: the desktop download of the self-diagnostic suite.
//
// The package is appended to Kitdrop's own file. At start-up Kitdrop checks the package, writes
// each member into the user's private extraction folder under the temporary folder (one per user,
// reused by every run, so folders do not pile up), starts the first member
// (the package launcher) without waiting and ends without a window. A failure shows its numbered
// text in a message box with an empty caption and stops; no member is started unless all were
// written.
#pragma once

#include <functional>
#include <string>

#include "desktop/kitdrop/own_path.h"
#include "desktop/kitdrop/package.h"
#include "platform/core/types.h"

// What Kitdrop needs from the desktop: the message box and the start of a program.
struct KitdropHost {
    // Shows `text` in a message box with an empty caption and an OK button.
    std::function<void(const char* text)> messageBox;
    // Starts the program at `path` with no command line, without waiting for it.
    std::function<void(const std::string& path)> startProgram;
};

// The host of the real program: the platform's message box and a process start (no shell).
KitdropHost DesktopKitdropHost();

// Shows Kitdrop's message box: the empty caption and the OK button.
void KitdropMessageBox(const char* text);

// Starts `path` as a process of its own with only its path as argument; does not wait.
// Returns false when the process could not be started.
bool StartProgramNoWait(const std::string& path);

// The temporary folder that the extraction folder is made in: TMPDIR when it names an absolute
// folder, else "/tmp"; one trailing '/' dropped. `size` in: the buffer's size in bytes, out: the
// length written without the NUL (or the size needed when the buffer is too small).
BOOL GetExtractBaseFolder(char* buffer, DWORD* size);

// The user's extraction folder in `base`: "VESKTemp-<user id>", made with mode 0700 when it is
// not there. An existing one is used only when it is a real folder (not a link) of this user that
// nobody else may enter; otherwise false, and nothing is written.
bool PrepareExtractFolder(const std::string& base, std::string* folder);

// What one start did (for the tests; the program itself only ends).
struct KitdropOutcome {
    bool opened = false;  // the program file could be opened
    KitdropFailure failure = KitdropFailure::None;
    std::string folder;    // the extraction folder, "" when none was made
    bool started = false;  // member 0 was handed to startProgram
};

// The exit status of the program: 0 when the first member was started, else the failure's number
// (1 to 10), or kKitdropUnreadable when the program could not open its own file.
inline constexpr int kKitdropUnreadable = 11;
int KitdropExitStatus(const KitdropOutcome& outcome);

// The whole start-up on the program file at `programPath`.
KitdropOutcome RunKitdrop(const std::string& programPath, const KitdropHost& host);

// The application object: its start-up does all the work and returns FALSE, so the program ends
// without a message loop.
class CKitdropApp {
  public:
    explicit CKitdropApp(KitdropHost host = DesktopKitdropHost()) : host_(std::move(host)) {}
    BOOL InitInstance();
    const KitdropOutcome& Outcome() const { return outcome_; }

  private:
    KitdropHost host_;
    KitdropOutcome outcome_;
};
