#include "emulator/testing/handheld_fixture.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/rapi/rapi.h"

extern char** environ;

namespace emulator::testing {
namespace {

std::filesystem::path MakeTempDir() {
    // Under /tmp: the sockets' paths must stay short.
    std::string pattern = "/tmp/zelk-hh-XXXXXX";
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary folder");
    return pattern;
}

}  // namespace

HandheldProcess::HandheldProcess() : dir_(MakeTempDir()), control_(dir_) {}

HandheldProcess::~HandheldProcess() {
    Stop();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

std::filesystem::path HandheldProcess::Program() {
    return ZELK_HANDHELD_PROGRAM;
}

void HandheldProcess::SetProfile(const std::string& key, const std::string& value) {
    profile_[key] = value;
}

std::string HandheldProcess::RapiSocket() const {
    return (dir_ / "rapi.sock").string();
}

bool HandheldProcess::Start(bool useAsEndpoint) {
    if (pid_ > 0) return false;
    if (!profile_.empty() && !std::filesystem::exists(dir_ / "profile.txt")) {
        std::ofstream f(dir_ / "profile.txt");
        for (const auto& [k, v] : profile_) f << k << " = " << v << "\n";
    }
    std::string program = Program().string();
    std::string stateArg = dir_.string();
    std::vector<char*> argv{program.data(), const_cast<char*>("--state"), stateArg.data(), nullptr};
    if (posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
        pid_ = -1;
        return false;
    }
    if (!WaitBooted(10000)) {
        Stop();
        return false;
    }
    if (useAsEndpoint) platform::rapi::SetEndpoint(RapiSocket());
    return true;
}

bool HandheldProcess::Running() {
    if (pid_ <= 0) return false;
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
        pid_ = -1;
        return false;
    }
    return true;
}

bool HandheldProcess::WaitBooted(int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (!Running()) return false;
        auto s = control_.Status();
        if (s.answered && s.booted) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

int HandheldProcess::Stop() {
    if (pid_ <= 0) return -1;
    ::kill(pid_, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status = 0;
    for (;;) {
        pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_ || (r < 0 && errno == ECHILD)) break;
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    pid_ = -1;
    return status;
}

void HandheldProcess::Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
}

bool HandheldProcess::PutFile(const std::filesystem::path& from,
                              const std::filesystem::path& deviceRelative) const {
    auto to = HostFile(deviceRelative);
    std::error_code ec;
    std::filesystem::create_directories(to.parent_path(), ec);
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
    return !ec;
}

std::filesystem::path HandheldProcess::HostFile(const std::filesystem::path& deviceRelative) const {
    return dir_ / "fs" / deviceRelative;
}

}  // namespace emulator::testing
