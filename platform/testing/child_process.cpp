/*
 * Starts a test's helper programs as child processes and reports how they ended. The constructor
 * builds the environment and argument arrays before forking, sends standard output and error to
 * temporary files when asked, and learns through a close-on-exec pipe whether the program started
 * at all; only then does it keep the pid. Ended polls without blocking, Kill and Wait reap the
 * child, and Result reads the exit state and captured output; the destructor kills a child still
 * running and removes those files. Real-time waits are stretched by the test clock's scale.
 */
#include "platform/testing/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/core/clock.h"

extern char** environ;

namespace platform::testing {

std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

namespace {

// A steady-clock deadline scaled by RealTimeScale: 2 seconds at scale 3 ends 6 real seconds from
// now.
std::chrono::steady_clock::time_point After(double seconds) {
    return std::chrono::steady_clock::now() +
           std::chrono::duration_cast<std::chrono::steady_clock::duration>(
               std::chrono::duration<double>(seconds * RealTimeScale()));
}

// Precedence runs upward: this process's variables (unless onlyTheseVariables), then the sanitizer
// settings, then options.env, and removed names beat everything; the map also sorts the result by
// name.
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

// The pointers aim into the strings' own buffers, so the strings must outlive the array and stay
// unresized; the final null ends it as execve needs.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// A temporary file for one output stream; -1 when none could be made.
int OutputFile(const char* tag, std::string* path) {
    // mkostemp rewrites the X's in place, so the pattern becomes the real file name kept in *path.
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
    // Everything that allocates is built before fork, since the child may only make system calls.
    std::vector<std::string> envStrings = Environment(options);
    std::vector<std::string> args = argv;
    std::vector<char*> envp = Pointers(envStrings), argp = Pointers(args);
    const std::string program = options.program.empty() ? argv[0] : options.program;

    int outFd = -1, errFd = -1;
    if (options.collectOutput) {
        outFd = OutputFile("out", &outPath_);
        errFd = OutputFile("err", &errPath_);
    }
    const std::string folder = options.workingFolder;
    const bool noInput = options.noInput;
    const pid_t parent = ::getpid();
    sigset_t none;
    sigemptyset(&none);

    // A program that cannot be started is no child: the exec's failure comes back on this pipe,
    // which the exec itself closes.
    int failure[2] = {-1, -1};
    // Without the pipe, an exec failure goes unseen: the pid is kept and the child ends with 127.
    if (::pipe2(failure, O_CLOEXEC) != 0) failure[0] = failure[1] = -1;
    // Between fork and exec the child only makes system calls (this process has threads).
    pid_t pid = ::fork();
    if (pid == 0) {
        // The child ends with the test that started it, however the test ends (a crash, an
        // exit from deep inside, ctest's time limit): it is asked to stop as at the end of a
        // test, and a handheld ends its own programs then. One whose test is already gone goes.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // A parent that died before prctl took effect would never send the death signal, so the
        // child checks once itself.
        if (::getppid() != parent) ::_exit(127);
        // It starts clean of whatever signals the test's threads block or catch.
        for (int sig = 1; sig < NSIG; ++sig) {
            struct sigaction dfl {};
            dfl.sa_handler = SIG_DFL;
            ::sigaction(sig, &dfl, nullptr);
        }
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        if (!folder.empty() && ::chdir(folder.c_str()) != 0) ::_exit(127);
        if (noInput) {
            int in = ::open("/dev/null", O_RDONLY);
            if (in < 0 || ::dup2(in, 0) < 0) ::_exit(127);
            if (in != 0) ::close(in);
        }
        // dup2's new descriptor does not carry close-on-exec, so the program still writes to the
        // file opened with O_CLOEXEC.
        if (outFd >= 0 && ::dup2(outFd, 1) < 0) ::_exit(127);
        if (errFd >= 0 && ::dup2(errFd, 2) < 0) ::_exit(127);
        ::execve(program.c_str(), argp.data(), envp.data());
        // errno is saved before write can change it.
        const int why = errno;
        if (failure[1] >= 0) {
            [[maybe_unused]] ssize_t n = ::write(failure[1], &why, sizeof why);
        }
        ::_exit(127);
    }
    // The parent must close its write end, or a successful exec would never bring end of file to
    // the read below.
    if (failure[1] >= 0) ::close(failure[1]);
    if (pid > 0) {
        int why = 0;
        ssize_t n = -1;
        if (failure[0] >= 0) {
            do n = ::read(failure[0], &why, sizeof why);
            while (n < 0 && errno == EINTR);
        }
        // Bytes mean execve failed: the child is reaped and pid_ stays unset. Zero means the exec
        // closed the pipe; -1 (no pipe) keeps the pid too.
        if (n > 0) {
            ::waitpid(pid, nullptr, 0);  // it never ran the program
        } else {
            pid_ = pid;
        }
    }
    if (failure[0] >= 0) ::close(failure[0]);
    if (outFd >= 0) close(outFd);
    if (errFd >= 0) close(errFd);
}

ChildProcess::~ChildProcess() {
    Kill();
    if (!outPath_.empty()) unlink(outPath_.c_str());
    if (!errPath_.empty()) unlink(errPath_.c_str());
}

bool ChildProcess::Ended() {
    // A child that never started counts as ended, so Kill, Wait and Stop leave it alone.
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

// Polls every 2 ms until the child ends or the deadline passes; Kill then ends a late child, so
// Result always sees a reaped one.
ProcessResult ChildProcess::Wait(double seconds) {
    auto deadline = After(seconds);
    while (!Ended() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    Kill();
    return Result();
}

// SIGTERM first, giving the child the whole wait to end before Wait's SIGKILL.
ProcessResult ChildProcess::Stop(double seconds) {
    if (!Ended()) kill(pid_, SIGTERM);
    return Wait(seconds);
}

ProcessResult ChildProcess::Result() {
    ProcessResult r;
    // Without a reaped child, exitCode and signal keep ProcessResult's own defaults.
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
    return platform::TestTimeScale();
}

bool WaitReal(const std::function<bool()>& condition, std::chrono::milliseconds limit,
              std::chrono::milliseconds every) {
    // The condition is tested before the deadline each round, so one that holds at once returns
    // true even for a zero limit.
    auto deadline = std::chrono::steady_clock::now() + limit * RealTimeScale();
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(every);
    }
    return true;
}

// The seconds are not scaled here; WaitReal scales the limit.
bool WaitForFile(const std::string& path, double seconds) {
    auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::duration<double>(seconds));
    return WaitReal([&] { return std::filesystem::exists(path); }, limit);
}

}  // namespace platform::testing
