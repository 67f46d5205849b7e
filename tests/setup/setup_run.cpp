#include "tests/setup/setup_run.h"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "platform/core/clock.h"
#include "platform/testing/child_process.h"
#include "platform/ui/crossproc.h"
#include "platform/ui/ui.h"

namespace fs = std::filesystem;

namespace setup_test {

using platform::testing::ChildProcess;
using platform::testing::RunProcess;
using platform::testing::WaitReal;

SetupRun::SetupRun() {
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
    if (RunProcess({std::string(SETUP_BIN_DIR) + "/syncsetup", SETUP_BIN_DIR, "--documents",
                    documents.string()})
            .exitCode != 0)
        return false;
    if (!start) return true;
    syncManager_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{std::string(SETUP_BIN_DIR) + "/wcesmgr.exe"},
        platform::testing::OutputShown());
    if (!syncManager_->Started()) return false;
    return WaitReal([this] { return SyncProgramsRunning(); });
}

bool SetupRun::SyncProgramsRunning() const {
    return FindWindowA("DccMan Class", nullptr) != nullptr;
}

SetupRun::~SetupRun() {
    // Asked again and again until none of them runs: one that a Setup has just started again has
    // yet to show its window. Whatever still runs then is ended: nothing of the run outlives it.
    const bool closed = WaitReal(
        [] {
            for (const char* cls : {"SyncMgrUI", "DccMan Class"})
                if (HWND w = FindWindowA(cls, nullptr)) PostMessageA(w, WM_CLOSE, 0, 0);
            return !ui::IsProgramRunning("wcesmgr.exe") && !ui::IsProgramRunning("wcescomm.exe");
        },
        std::chrono::seconds(10), std::chrono::milliseconds(50));
    if (!closed)
        for (const ui::RunningProgram& p : ui::ListRunningPrograms())
            if (p.pid != static_cast<DWORD>(::getpid()) &&
                (p.name == "wcesmgr.exe" || p.name == "wcescomm.exe"))
                ::kill(static_cast<pid_t>(p.pid), SIGKILL);
    if (syncManager_) syncManager_->Stop();
    hh_.reset();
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
    Running run = Start(package, script, args);
    return Finish(run, seconds);
}

SetupRun::Running SetupRun::Start(const fs::path& package, const std::string& script,
                                  const std::vector<std::string>& args) {
    static int count = 0;
    const std::string tag = std::to_string(++count);
    fs::path scriptFile = work_ / ("run" + tag + ".script");
    fs::path transcriptFile = work_ / ("transcript" + tag + ".txt");
    std::ofstream(scriptFile) << script;
    ChildProcess::Options options;
    options.onlyTheseVariables = true;
    options.collectOutput = false;
    options.env = {{"PLATFORM_UI", "headless"},
                   {"PLATFORM_UI_SCRIPT", scriptFile.string()},
                   {"PLATFORM_UI_TRANSCRIPT", transcriptFile.string()},
                   {"PLATFORM_UI_DIR", (work_ / "ui").string()},
                   {"PLATFORM_REGISTRY_HIVE", (work_ / "desktop.db").string()},
                   // Setup waits one second of its clock for the link at start: 100 ms of real
                   // time leave room for a busy machine.
                   {"PLATFORM_CLOCK_SPEED", "10"},
                   {"ZELK_SERIAL_DIR", (work_ / "ports").string()},
                   {"ZELK_RAPI_SOCKET", hh_->RapiSocket()},
                   {"ZELK_HANDHELD_STATE", hh_->StateDir().string()},
                   {"HOME", work_.String()}};
    std::vector<std::string> argv = wrapper_;
    argv.push_back((package / "Setup").string());
    argv.insert(argv.end(), args.begin(), args.end());
    Running run;
    run.transcript = transcriptFile;
    run.process = std::make_unique<ChildProcess>(argv, options);
    return run;
}

ScriptResult SetupRun::Finish(Running& run, int seconds) {
    ScriptResult result;
    if (!run.process || !run.process->Started()) return result;
    auto ended = run.process->Wait(seconds);
    result.ended = ended.signal == 0 && ended.exitCode >= 0;
    result.exitCode = ended.exitCode;
    std::ifstream in(run.transcript);
    result.transcript.assign(std::istreambuf_iterator<char>(in), {});
    return result;
}

bool SetupRun::GiveSmallDisk(const fs::path& folder, int megabytes) {
    constexpr char kUnshare[] = "/usr/bin/unshare";
    if (RunProcess({kUnshare, "--mount", "/bin/true"}).exitCode != 0) return false;
    fs::create_directories(folder);
    // The new namespace's mounts are its own: the memory disk goes with Setup.
    wrapper_ = {kUnshare,
                "--mount",
                "/bin/sh",
                "-c",
                "/bin/mount -t tmpfs -o size=" + std::to_string(megabytes) +
                    "m zelk-small-disk \"$0\" && exec \"$@\"",
                folder.string()};
    return true;
}

std::vector<unsigned char> ReadBytes(const std::filesystem::path& path) {
    // Read in one piece: a 128 MB flash byte by byte through a stream iterator takes seconds.
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) return {};
    std::vector<unsigned char> bytes(size);
    std::ifstream in(path, std::ios::binary);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

void SetupRun::LimitFileSize(std::uint64_t bytes) {
    // The write past the limit fails (EFBIG) instead of ending the program (SIGXFSZ), as a program
    // that ignores the signal sees it; the ignored signal stays so through both execs.
    wrapper_ = {"/bin/sh", "-c",
                "trap '' XFSZ && exec /usr/bin/prlimit --fsize=" + std::to_string(bytes) +
                    " \"$0\" \"$@\""};
}

std::vector<unsigned char> SetupRun::Flash() const {
    return ReadBytes(hh_->StateDir() / "flash.bin");
}

}  // namespace setup_test
