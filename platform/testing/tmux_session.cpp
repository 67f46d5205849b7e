/*
 * Drives a tmux server of this object's own through the shell: each call builds a tmux command
 * line naming the server with -L, runs it with popen and returns what it printed, its errors
 * dropped. The constructor starts a detached session, the destructor kills the server, and WaitFor
 * polls the captured screen.
 */
#include "platform/testing/tmux_session.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <thread>

namespace platform::testing {

namespace {

// Everything the command printed; empty when popen fails.
std::string Shell(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    std::array<char, 4096> buf;
    std::size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    pclose(p);
    return out;
}

}  // namespace

// Each single quote closes the quote, adds an escaped quote and reopens it: it's becomes
// 'it'\''s'.
std::string ShellQuoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

bool TmuxSession::Available() {
    return !Shell("command -v tmux").empty();
}

TmuxSession::TmuxSession(const std::string& name, int width, int height, const std::string& command)
    : server_(name + "-" + std::to_string(getpid())) {
    Tmux("new-session -d -x " + std::to_string(width) + " -y " + std::to_string(height) + " " +
         ShellQuoted("env -u TMUX " + command));
}

TmuxSession::~TmuxSession() {
    Tmux("kill-server");
}

void TmuxSession::Resize(int width, int height) {
    Tmux("resize-window -x " + std::to_string(width) + " -y " + std::to_string(height));
}

std::string TmuxSession::Tmux(const std::string& args) {
    return Shell("tmux -L " + server_ + " " + args + " 2>/dev/null");
}

std::string TmuxSession::Screen(bool colours) {
    return Tmux(std::string("capture-pane -p") + (colours ? " -e" : ""));
}

void TmuxSession::Keys(const std::string& keys) {
    // Not quoted: the shell splits `keys` into words, so "C-c Enter" presses two keys.
    Tmux("send-keys " + keys);
}

void TmuxSession::Type(const std::string& text) {
    Tmux("send-keys -l " + ShellQuoted(text));
}

bool TmuxSession::WaitFor(const std::string& text, bool present) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if ((Screen().find(text) != std::string::npos) == present) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "screen " << (present ? "never showed" : "still shows") << " \"" << text
                  << "\":\n"
                  << Screen();
    return false;
}

}  // namespace platform::testing
