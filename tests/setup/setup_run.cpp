#include "tests/setup/setup_run.h"

#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/core/clock.h"

extern char** environ;
namespace fs = std::filesystem;

namespace setup_test {

SetupRun::SetupRun() {
    std::string pattern = (fs::temp_directory_path() / "setup-run.XXXXXX").string();
    if (char* made = mkdtemp(pattern.data())) work_ = made;
    fs::create_directories(work_ / "ui");
    fs::permissions(work_ / "ui", fs::perms::owner_all, fs::perm_options::replace);
    fs::create_directories(work_ / "ports");
    platform::SetClockSpeed(50);
}

SetupRun::~SetupRun() {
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
                                 "PLATFORM_CLOCK_SPEED=50",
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
