// A program on a terminal, as a person sees it: a detached tmux session on a server of its own,
// that a test types keys into and whose screen it reads back.
//
//   if (!platform::testing::TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
//   platform::testing::TmuxSession term("zelk-demo", 100, 36, "env LANG=C " + program);
//   ASSERT_TRUE(term.WaitFor("OK"));
//   term.Keys("Enter");
//
// The server and everything running in it end with the object.
#pragma once

#include <string>

namespace platform::testing {

class TmuxSession {
  public:
    static bool Available();

    // Runs the shell command line `command` in a session of `width` x `height` characters, on a
    // server named after `name` and this process.
    TmuxSession(const std::string& name, int width, int height, const std::string& command);
    ~TmuxSession();
    TmuxSession(const TmuxSession&) = delete;
    TmuxSession& operator=(const TmuxSession&) = delete;

    // The screen's text, with its colours as escape sequences when `colours`.
    std::string Screen(bool colours = false);
    // Presses keys by tmux name ("Enter", "F2", "Escape", "x").
    void Keys(const std::string& keys);
    // Makes the terminal `width` x `height` characters, as a person resizing the window would.
    void Resize(int width, int height);
    // Types the text as it stands.
    void Type(const std::string& text);
    // Waits up to 10 s of real time until the screen shows `text` (or, with `present` false, stops
    // showing it); a failure is reported with the screen as it was.
    bool WaitFor(const std::string& text, bool present = true);

  private:
    std::string Tmux(const std::string& args);

    std::string server_;
};

// A shell word that stands for `text` as it is.
std::string ShellQuoted(const std::string& text);

}  // namespace platform::testing
