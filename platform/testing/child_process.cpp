#include "platform/testing/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

extern char** environ;

namespace platform::testing {

std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

namespace {

std::chrono::steady_clock::time_point After(double seconds) {
    return std::chrono::steady_clock::now() +
           std::chrono::duration_cast<std::chrono::steady_clock::duration>(
               std::chrono::duration<double>(seconds * RealTimeScale()));
}

std::vector<std::string> Environment(const ChildProcess::Options& options) {
    std::map<std::string, std::string> merged;
    if (!options.onlyTheseVariables) {
        for (char** e = environ; *e; ++e) {
            std::string kv = *e;
            auto eq = kv.find('=');
            if (eq != std::string::npos) merged[kv.substr(0, eq)] = kv.substr(eq + 1);
        }
    }
    // A sanitizer build's settings reach every child, whatever else it is given.
    if (options.onlyTheseVariables) {
        for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"})
            if (const char* value = std::getenv(name)) merged[name] = value;
    }
    for (const auto& [k, v] : options.env) merged[k] = v;
    for (const std::string& k : options.removed) merged.erase(k);
    std::vector<std::string> out;
    for (const auto& [k, v] : merged) out.push_back(k + "=" + v);
    return out;
}

std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// A temporary file for one output stream; -1 when none could be made.
int OutputFile(const char* tag, std::string* path) {
    std::string pattern = std::string("/tmp/child_") + tag + ".XXXXXX";
    int fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd >= 0) *path = pattern;
    return fd;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::map<std::string, std::string>& env)
    : ChildProcess(argv, Options{{}, env, false, {}, true, {}, false}) {}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const Options& options) {
    if (argv.empty()) return;
    std::vector<std::string> envStrings = Environment(options);
    std::vector<std::string> args = argv;
    std::vector<char*> envp = Pointers(envStrings), argp = Pointers(args);
    const std::string program = options.program.empty() ? argv[0] : options.program;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!options.workingFolder.empty())
        posix_spawn_file_actions_addchdir_np(&actions, options.workingFolder.c_str());
    if (options.noInput) posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    int outFd = -1, errFd = -1;
    if (options.collectOutput) {
        outFd = OutputFile("out", &outPath_);
        errFd = OutputFile("err", &errPath_);
        if (outFd >= 0) posix_spawn_file_actions_adddup2(&actions, outFd, 1);
        if (errFd >= 0) posix_spawn_file_actions_adddup2(&actions, errFd, 2);
    }
    // The child starts clean of whatever signals the test's threads block or catch.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), &actions, &attr, argp.data(), envp.data()) == 0)
        pid_ = pid;
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (outFd >= 0) close(outFd);
    if (errFd >= 0) close(errFd);
}

ChildProcess::~ChildProcess() {
    Kill();
    if (!outPath_.empty()) unlink(outPath_.c_str());
    if (!errPath_.empty()) unlink(errPath_.c_str());
}

bool ChildProcess::Ended() {
    if (pid_ <= 0 || reaped_) return true;
    if (waitpid(pid_, &status_, WNOHANG) == pid_) reaped_ = true;
    return reaped_;
}

void ChildProcess::Kill() {
    if (Ended()) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, &status_, 0);
    reaped_ = true;
}

ProcessResult ChildProcess::Wait(double seconds) {
    auto deadline = After(seconds);
    while (!Ended() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    Kill();
    return Result();
}

ProcessResult ChildProcess::Stop(double seconds) {
    if (!Ended()) kill(pid_, SIGTERM);
    return Wait(seconds);
}

ProcessResult ChildProcess::Result() {
    ProcessResult r;
    if (pid_ > 0 && reaped_) {
        if (WIFEXITED(status_)) r.exitCode = WEXITSTATUS(status_);
        if (WIFSIGNALED(status_)) r.signal = WTERMSIG(status_);
    }
    if (!outPath_.empty()) r.out = ReadWholeFile(outPath_);
    if (!errPath_.empty()) r.err = ReadWholeFile(errPath_);
    return r;
}

ProcessResult RunProcess(const std::vector<std::string>& argv,
                         const std::map<std::string, std::string>& env, double seconds) {
    ChildProcess p(argv, env);
    return p.Wait(seconds);
}

int RealTimeScale() {
    static const int scale = [] {
        const char* text = std::getenv("ZELK_TEST_TIME_SCALE");
        const int n = text ? std::atoi(text) : 1;
        return n >= 1 && n <= 20 ? n : 1;
    }();
    return scale;
}

bool WaitReal(const std::function<bool()>& condition, std::chrono::milliseconds limit,
              std::chrono::milliseconds every) {
    auto deadline = std::chrono::steady_clock::now() + limit * RealTimeScale();
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(every);
    }
    return true;
}

bool WaitForFile(const std::string& path, double seconds) {
    auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::duration<double>(seconds));
    return WaitReal([&] { return std::filesystem::exists(path); }, limit);
}

}  // namespace platform::testing
