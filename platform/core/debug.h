// The debugger output of a process, kept so tests can read what a program traced.
#pragma once

#include <string>
#include <vector>

namespace platform {

// The trace lines written since the start (or the last clear), oldest first; at most the newest
// 4096 are kept.
std::vector<std::string> DebugOutput();
void ClearDebugOutput();
// True when some trace line written so far contains `text`.
bool DebugOutputContains(const std::string& text);

}  // namespace platform
