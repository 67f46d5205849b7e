#include "tests/setup/setup_run.h"

#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include "platform/core/clock.h"
#include "platform/ui/crossproc.h"
#include "platform/ui/ui.h"

extern char** environ;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace setup_test {

namespace {

bool WaitReal(const std::function<bool()>& condition, std::chrono::seconds limit = 10s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

int RunProgram(const std::string& path, std::vector<std::string> args) {
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

SetupRun::SetupRun() {
    std::string pattern = (fs::temp_directory_path() / "setup-run.XXXXXX").string();
    if (char* made = mkdtemp(pattern.data())) work_ = made;
    fs::create_directories(work_ / "ui");
    fs::permissions(work_ / "ui", fs::perms::owner_all, fs::perm_options::replace);
    fs::create_directories(work_ / "ports");
    platform::SetClockSpeed(50);
    // This process meets Setup's windows and the sync programs' in the run's own place.
    setenv("PLATFORM_UI_DIR", (work_ / "ui").c_str(), 1);
    setenv("PLATFORM_REGISTRY_HIVE", (work_ / "desktop.db").c_str(), 1);
}

bool SetupRun::StartSyncPrograms(const fs::path& documents, bool start) {
    fs::create_directories(documents);
    if (RunProgram(std::string(SETUP_BIN_DIR) + "/syncsetup",
                   {SETUP_BIN_DIR, "--documents", documents.string()}) != 0)
        return false;
    if (!start) return true;
    std::string mgr = std::string(SETUP_BIN_DIR) + "/wcesmgr.exe";
    char* argv[] = {mgr.data(), nullptr};
    if (posix_spawn(&syncManager_, mgr.c_str(), nullptr, nullptr, argv, environ) != 0) return false;
    return WaitReal([this] { return SyncProgramsRunning(); });
}

bool SetupRun::SyncProgramsRunning() const {
    return FindWindowA("DccMan Class", nullptr) != nullptr;
}

SetupRun::~SetupRun() {
    for (const char* cls : {"SyncMgrUI", "DccMan Class"})
        if (HWND w = FindWindowA(cls, nullptr)) PostMessageA(w, WM_CLOSE, 0, 0);
    WaitReal([] { return !ui::IsProgramRunning("wcescomm.exe"); });
    if (syncManager_ > 0) {
        int status = 0;
        if (waitpid(syncManager_, &status, WNOHANG) == 0) {
            kill(syncManager_, SIGTERM);
            waitpid(syncManager_, &status, 0);
        }
    }
    hh_.reset();
    std::error_code ec;
    fs::remove_all(work_, ec);
}

bool SetupRun::StartHandheld(const std::map<std::string, std::string>& profile) {
    // The handheld takes the port folder from its environment.
    setenv("ZELK_SERIAL_DIR", (work_ / "ports").c_str(), 1);
    hh_ = std::make_unique<emulator::testing::HandheldProcess>();
    hh_->SetProfile("flash_size", "0x100000");
    for (const auto& [k, v] : profile) hh_->SetProfile(k, v);
    return hh_->Start(false);
}

fs::path SetupRun::MakePackage(const std::string& setupIni) {
    static int count = 0;
    fs::path dir = work_ / ("package" + std::to_string(++count));
    fs::create_directories(dir);
    for (const char* name : {"Setup", "ZELK62INVOKE.DLL", "flashgate.exe"}) {
        std::error_code ec;
        fs::create_hard_link(fs::path(SETUP_PACKAGE_DIR) / name, dir / name, ec);
        if (ec) fs::copy_file(fs::path(SETUP_PACKAGE_DIR) / name, dir / name);
    }
    std::ofstream(dir / "setup.ini") << setupIni;
    return dir;
}

ScriptResult SetupRun::Run(const fs::path& package, const std::string& script,
                           const std::vector<std::string>& args, int seconds) {
    static int count = 0;
    const std::string tag = std::to_string(++count);
    fs::path scriptFile = work_ / ("run" + tag + ".script");
    fs::path transcriptFile = work_ / ("transcript" + tag + ".txt");
    std::ofstream(scriptFile) << script;
    std::string program = (package / "Setup").string();
    std::vector<std::string> env{"PLATFORM_UI=headless",
                                 "PLATFORM_UI_SCRIPT=" + scriptFile.string(),
                                 "PLATFORM_UI_TRANSCRIPT=" + transcriptFile.string(),
                                 "PLATFORM_UI_DIR=" + (work_ / "ui").string(),
                                 "PLATFORM_REGISTRY_HIVE=" + (work_ / "desktop.db").string(),
                                 // Setup waits one second of its clock for the link at start:
                                 // 100 ms of real time leave room for a busy machine.
                                 "PLATFORM_CLOCK_SPEED=10",
                                 "ZELK_SERIAL_DIR=" + (work_ / "ports").string(),
                                 "ZELK_RAPI_SOCKET=" + hh_->RapiSocket(),
                                 "ZELK_HANDHELD_STATE=" + hh_->StateDir().string(),
                                 "HOME=" + work_.string()};
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argStore{program};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);

    ScriptResult result;
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0)
        return result;
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (waitpid(pid, &status, WNOHANG) != pid) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    result.ended = WIFEXITED(status);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream in(transcriptFile);
    result.transcript.assign(std::istreambuf_iterator<char>(in), {});
    return result;
}

std::vector<unsigned char> SetupRun::Flash() const {
    std::ifstream in(hh_->StateDir() / "flash.bin", std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace setup_test
