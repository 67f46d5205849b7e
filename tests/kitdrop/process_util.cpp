/*
 * Starts a program as a separate process and collects what it prints. The constructor builds the
 * child's environment from this process's own plus the overrides, then spawns it with input from
 * /dev/null and stdout and stderr sent to two temporary files. Ended polls without blocking and
 * reaps the child at most once. Wait polls until a deadline, kills a late child, then reads both
 * files. The destructor kills any child not yet reaped and deletes the files.
 */
#include "tests/kitdrop/process_util.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

extern char** environ;

namespace {

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Converts fractional seconds to steady-clock ticks: 0.3 gives a point 300 ms from now, and 0
// gives now.
std::chrono::steady_clock::time_point After(double seconds) {
    return std::chrono::steady_clock::now() +
           std::chrono::duration_cast<std::chrono::steady_clock::duration>(
               std::chrono::duration<double>(seconds));
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::map<std::string, std::string>& env) {
    // Entries of environ with no '=' are dropped; an override with an empty value erases the name
    // rather than setting it empty.
    std::map<std::string, std::string> merged;
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        auto eq = kv.find('=');
        if (eq != std::string::npos) merged[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (const auto& [k, v] : env) {
        if (v.empty())
            merged.erase(k);
        else
            merged[k] = v;
    }
    std::vector<std::string> envStrings;
    for (const auto& [k, v] : merged) envStrings.push_back(k + "=" + v);
    // These raw pointers point into envStrings and argCopy, so both must outlive the posix_spawn
    // call.
    std::vector<char*> envp, args;
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argCopy = argv;
    for (auto& s : argCopy) args.push_back(s.data());
    args.push_back(nullptr);

    char outName[] = "/tmp/proc_out.XXXXXX";
    char errName[] = "/tmp/proc_err.XXXXXX";
    int outFd = mkstemp(outName), errFd = mkstemp(errName);
    outPath_ = outName;
    errPath_ = errName;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's descriptors 1 and 2 are duplicates, so the parent can close its own copies after
    // spawning.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    posix_spawn_file_actions_adddup2(&actions, errFd, 2);
    pid_t pid = 0;
    // posix_spawn does not search PATH, so argv[0] must be a path; on failure pid_ stays -1,
    // Started is false and Ended is true.
    if (!args.empty() && args[0] &&
        posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data()) == 0)
        pid_ = pid;
    posix_spawn_file_actions_destroy(&actions);
    close(outFd);
    close(errFd);
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0 && !reaped_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status_, 0);
    }
    unlink(outPath_.c_str());
    unlink(errPath_.c_str());
}

bool ChildProcess::Ended() {
    if (pid_ <= 0 || reaped_) return true;
    if (waitpid(pid_, &status_, WNOHANG) == pid_) reaped_ = true;
    return reaped_;
}

ProcessResult ChildProcess::Wait(double seconds) {
    auto deadline = After(seconds);
    while (!Ended() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // status_ is set to -1 after the kill so that a timed-out child reports exitCode -1.
    if (!Ended()) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status_, 0);
        reaped_ = true;
        status_ = -1;
    }
    ProcessResult r;
    if (pid_ > 0 && status_ != -1 && WIFEXITED(status_)) r.exitCode = WEXITSTATUS(status_);
    r.out = Slurp(outPath_);
    r.err = Slurp(errPath_);
    return r;
}

ProcessResult RunProcess(const std::vector<std::string>& argv,
                         const std::map<std::string, std::string>& env, double seconds) {
    ChildProcess p(argv, env);
    return p.Wait(seconds);
}

bool WaitForFile(const std::string& path, double seconds) {
    auto deadline = After(seconds);
    // With 0 seconds the deadline has already passed, so the path is checked only once.
    while (!std::filesystem::exists(path)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}
