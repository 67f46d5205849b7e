// Programs started by tests as processes of their own, as a person, an installer or a test
// harness would start them; and the real-time waits that go with them.
//
//   platform::testing::ChildProcess handheld({program, "--state", dir});
//   ...
//   handheld.Stop();                      // SIGTERM, then SIGKILL when it does not end in time
//
//   auto r = platform::testing::RunProcess({tool, "--help"});
//   EXPECT_EQ(r.exitCode, 0) << r.err;
//
// A child starts with an empty signal mask and default signal handlers whatever the test's
// threads block, and a child still running when its object goes is killed and reaped. A child
// never outlives its test: when the test process ends on any path (or the thread that started
// the child ends), the child gets SIGTERM, as at a test's end.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace platform::testing {

struct ProcessResult {
    int exitCode = -1;  // -1 when it did not end normally (a signal, or killed at the deadline)
    int signal = 0;     // the signal that ended it, 0 when it exited
    std::string out;    // what it wrote, when its output was collected
    std::string err;
};

class ChildProcess {
  public:
    struct Options {
        std::string program;  // the file run; empty: argv[0] (so argv[0] can be another name)
        std::map<std::string, std::string> env;  // added to or replacing this process's variables
        bool onlyTheseVariables = false;         // the child gets `env` and nothing else (but the
                                                 // sanitizer settings of a sanitizer build)
        std::string workingFolder;               // where it starts; empty: this process's
        bool collectOutput = true;  // stdout and stderr into files, read by Wait; else shared
        std::vector<std::string> removed;  // variables of this process the child does not get
        bool noInput = false;              // standard input from /dev/null (no terminal)
    };

    // Starts `argv` with these environment variables added or replaced, its output collected.
    explicit ChildProcess(const std::vector<std::string>& argv,
                          const std::map<std::string, std::string>& env = {});
    ChildProcess(const std::vector<std::string>& argv, const Options& options);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }
    // Whether it has ended (without waiting); a child that never started has.
    bool Ended();
    // Waits up to `seconds` of real time; kills it when it has not ended by then.
    ProcessResult Wait(double seconds);
    // Asks it to end with SIGTERM and waits up to `seconds`; then kills it.
    ProcessResult Stop(double seconds = 5);
    // Kills it at once and reaps it.
    void Kill();

  private:
    ProcessResult Result();

    pid_t pid_ = -1;
    bool reaped_ = false;
    int status_ = 0;
    std::string outPath_, errPath_;
};

// The options of a child that writes to this process's output (where it shows in the test log).
inline ChildProcess::Options OutputShown() {
    ChildProcess::Options options;
    options.collectOutput = false;
    return options;
}

// Runs to the end (at most `seconds`) and collects the output.
ProcessResult RunProcess(const std::vector<std::string>& argv,
                         const std::map<std::string, std::string>& env = {}, double seconds = 60);

// How many times longer every real-time limit of the tests is: ZELK_TEST_TIME_SCALE, a whole
// number from 1 (the default) to 20. The sanitizer builds run several times slower and set it.
int RealTimeScale();

// Polls `condition` every `every` until it holds, up to `limit` of real time (not of the platform
// clock); whether it held.
bool WaitReal(const std::function<bool()>& condition,
              std::chrono::milliseconds limit = std::chrono::seconds(10),
              std::chrono::milliseconds every = std::chrono::milliseconds(5));

// The whole content of a file; empty when it cannot be read.
std::string ReadWholeFile(const std::string& path);

// Polls for `path` to exist, up to `seconds` of real time.
bool WaitForFile(const std::string& path, double seconds);

}  // namespace platform::testing
