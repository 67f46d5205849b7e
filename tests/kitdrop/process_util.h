// Running the package tools as their own processes, as a person or an installer would.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

struct ProcessResult {
    int exitCode = -1;  // -1 when it did not end normally (or was killed)
    std::string out;
    std::string err;
};

// A process started without a shell, with no input (/dev/null) and its output collected in files.
class ChildProcess {
  public:
    // Starts `argv` with these environment variables added or replaced (an empty value removes
    // the variable).
    ChildProcess(const std::vector<std::string>& argv,
                 const std::map<std::string, std::string>& env = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }
    // Whether it has ended (without waiting).
    bool Ended();
    // Waits up to `seconds` of real time; kills it when it has not ended by then.
    ProcessResult Wait(double seconds);

  private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    int status_ = 0;
    std::string outPath_, errPath_;
};

// Runs to the end (at most `seconds`) and collects the output.
ProcessResult RunProcess(const std::vector<std::string>& argv,
                         const std::map<std::string, std::string>& env = {}, double seconds = 60);

// Polls for `path` to exist, up to `seconds` of real time.
bool WaitForFile(const std::string& path, double seconds);
