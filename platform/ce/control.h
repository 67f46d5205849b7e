// The handheld's control socket, as its own processes and tests reach it.
//
// One request per connection: a command line ("reboot", "status", "unplug" ...) and one answer
// line, "ok ..." or "error <why>". The handheld process serves it (emulator/control.h lists the
// commands).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace ce {

// Sends one command to the handheld of `stateDir` and returns its answer line (without the
// newline); nothing when no handheld answers. Waits at most `timeoutMs` real milliseconds,
// stretched under tests (platform::StretchedMs): a tap's answer may take the handheld's input
// limit, which stretches alike.
std::optional<std::string> SendControl(const std::filesystem::path& stateDir,
                                       const std::string& command, int timeoutMs = 10000);

}  // namespace ce
