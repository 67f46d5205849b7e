// The words of the handheld's control commands: which commands there are and the arguments each
// takes. The handheld checks every command line against it before running it, and `handheld ctl`
// checks what a person typed before sending it, so a missing or stray argument is named as such.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace emulator {

// The commands with their arguments, one per line, for usage texts.
extern const char kControlCommandsHelp[];

// Nothing when `words` (the command and its arguments) fit a command's syntax; otherwise what is
// wrong: "unknown command: x", "fail: missing COUNT (usage: fail CALL COUNT)", ...
std::optional<std::string> CheckControlArguments(const std::vector<std::string>& words);

}  // namespace emulator
