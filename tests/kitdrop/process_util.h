// Running the package tools as their own processes, as a person or an installer would.
#pragma once

#include <map>
#include <string>
#include <vector>

struct ProcessResult {
    int exitCode = -1;  // -1 when it did not end normally
    std::string out;
    std::string err;
};

// Runs `argv` (no shell) with these environment variables added or replaced, waits for it and
// collects its output.
ProcessResult RunProcess(const std::vector<std::string>& argv,
                         const std::map<std::string, std::string>& env = {});

// Polls for `path` to exist, up to `seconds` of real time.
bool WaitForFile(const std::string& path, double seconds);
