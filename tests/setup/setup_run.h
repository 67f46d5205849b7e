// The Setup program run as its own process against an emulated handheld, the headless operator
// answering its pages from a script: a package folder of its own (Setup, its agent and wait
// screen, a "setup.ini" and images of the test's choosing), the run, and its transcript.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "emulator/testing/handheld_fixture.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temp_folder.h"

namespace setup_test {

struct ScriptResult {
    bool ended = false;  // the program ended within the time allowed
    int exitCode = -1;
    std::string transcript;
};

// A file's bytes (none when it cannot be read).
std::vector<unsigned char> ReadBytes(const std::filesystem::path& path);

class SetupRun {
  public:
    // A fresh work folder with its own meeting place for windows, desktop hive and ports.
    SetupRun();
    ~SetupRun();
    SetupRun(const SetupRun&) = delete;
    SetupRun& operator=(const SetupRun&) = delete;

    const std::filesystem::path& Work() const { return work_.Path(); }

    // Starts the handheld with the given factory settings (a 1 MB flash unless they say
    // otherwise); its boot loader's port appears in this run's port folder.
    bool StartHandheld(const std::map<std::string, std::string>& profile);
    emulator::testing::HandheldProcess& Handheld() { return *hh_; }

    // A package folder: Setup, "ZELK62INVOKE.DLL" and "flashgate.exe" of the build's package,
    // and the "setup.ini" given. Returns the folder.
    std::filesystem::path MakePackage(const std::string& setupIni);

    // Runs the package's Setup with the script; waits up to `seconds` of real time for it to end
    // (then kills it).
    ScriptResult Run(const std::filesystem::path& package, const std::string& script,
                     const std::vector<std::string>& args = {}, int seconds = 240);

    // A run started without waiting for it (a test that ends it the hard way in the middle).
    struct Running {
        std::unique_ptr<platform::testing::ChildProcess> process;
        std::filesystem::path transcript;
    };
    Running Start(const std::filesystem::path& package, const std::string& script,
                  const std::vector<std::string>& args = {});
    // Waits for a started run as Run does.
    static ScriptResult Finish(Running& run, int seconds = 240);

    // Registers the sync programs' stand-in in this run's desktop hive, with `documents` as the
    // user's My Documents folder; then starts it (it keeps the cradle plugged) when `start`.
    bool StartSyncPrograms(const std::filesystem::path& documents, bool start = true);
    // The stand-in's connection manager is running.
    bool SyncProgramsRunning() const;

    // The handheld's flash as it is now.
    std::vector<unsigned char> Flash() const;

    // Setup's later runs see `folder` as a disk of its own of `megabytes` (an empty memory disk
    // mounted there in a mount namespace of Setup's own). False when this machine allows no such
    // namespace (it takes the administrator's rights).
    bool GiveSmallDisk(const std::filesystem::path& folder, int megabytes);
    // Setup's later runs can write no file past `bytes` (the file-size limit, RLIMIT_FSIZE): a
    // write beyond it fails as on a full disk, with "File too large", for any user.
    void LimitFileSize(std::uint64_t bytes);

  private:
    platform::testing::TempFolder work_{"setup-run"};
    std::unique_ptr<emulator::testing::HandheldProcess> hh_;
    std::unique_ptr<platform::testing::ChildProcess> syncManager_;
    std::vector<std::string> wrapper_;  // the command Setup runs under, when any
};

}  // namespace setup_test
