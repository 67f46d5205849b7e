// A handheld for tests: the `handheld` program started as its own process on a fresh state folder.
//
//   emulator::testing::HandheldProcess hh;          // a temporary state folder, default profile
//   hh.SetProfile("language", "0x0407");            // before Start: the factory settings
//   ASSERT_TRUE(hh.Start());                        // runs it and waits until its OS is up
//   ASSERT_EQ(CeRapiInit(), S_OK);                  // this process's link now points at it
//   hh.Control().Unplug();
//
// The destructor stops the handheld and removes the folder.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "emulator/control_client.h"
#include "platform/testing/child_process.h"

namespace emulator::testing {

class HandheldProcess {
  public:
    HandheldProcess();
    ~HandheldProcess();
    HandheldProcess(const HandheldProcess&) = delete;
    HandheldProcess& operator=(const HandheldProcess&) = delete;

    // A profile value (see emulator/state_folder.h) for the first start; a smaller flash
    // ("flash_size", "0x100000") makes a test that does not read the flash start faster.
    void SetProfile(const std::string& key, const std::string& value);

    // Starts the handheld and waits (up to 10 s) until it answers with its OS up (or, without
    // `waitForOs`, until it answers at all: one that comes back to its boot loader has no OS up);
    // when `useAsEndpoint` is set, this process's remote-API link is pointed at it.
    bool Start(bool useAsEndpoint = true, bool waitForOs = true);
    // Stops it (SIGTERM, then SIGKILL after 5 s). The state folder stays until destruction.
    // How it ended: exit code 0 and no signal for a clean stop (exit code -1 when it was not
    // running).
    platform::testing::ProcessResult Stop();
    // Ends it the hard way (as a crash would).
    void Kill();
    bool Running();
    // Waits (up to `timeoutMs` real ms, stretched by ZELK_TEST_TIME_SCALE) until the handheld's OS
    // is up (after a reboot). A boot takes well under a second on a quiet machine; the limit is
    // for a busy one, where two suites on two cores start sixteen handhelds at once.
    bool WaitBooted(int timeoutMs = 30000);

    const std::filesystem::path& StateDir() const { return dir_; }
    std::string RapiSocket() const;
    const ControlClient& Control() const { return control_; }
    pid_t Pid() const { return process_ ? process_->Pid() : -1; }

    // The handheld programs running now, "PATH|COMMAND LINE" each, in the order `ps` lists them;
    // nothing when the handheld gave no listing (asked three times).
    std::optional<std::vector<std::string>> Programs() const;
    // Whether a listing names a program whose "PATH|COMMAND LINE" begins with `start` (case as
    // listed), or names none: without a listing both are false.
    bool HasProgram(const std::string& start) const;
    bool LacksProgram(const std::string& start) const;
    // How many programs a listing names that begin so; nothing without a listing.
    std::optional<int> CountPrograms(const std::string& start) const;

    // Copies a host file into the handheld's file system (relative to its root, e.g.
    // "Windows/ZELK62INVOKE.DLL").
    bool PutFile(const std::filesystem::path& from,
                 const std::filesystem::path& deviceRelative) const;
    // The host path of a device file (relative to the root, exact case).
    std::filesystem::path HostFile(const std::filesystem::path& deviceRelative) const;

    // Where the test build keeps the programs and the update package.
    static std::filesystem::path Program();

  private:
    std::filesystem::path dir_;
    std::map<std::string, std::string> profile_;
    ControlClient control_;
    std::unique_ptr<platform::testing::ChildProcess> process_;
};

}  // namespace emulator::testing
