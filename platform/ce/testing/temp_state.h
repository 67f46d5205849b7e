// A bare handheld state folder for the tests of the OS layer: a file system and a run folder,
// made fresh and made the state folder of this process. No device lives in it (the emulator's
// tests make whole handhelds, see emulator/testing/temp_handheld.h).
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/ce/ce.h"
#include "platform/ce/device_state.h"

namespace ce::testing {

class TempState {
  public:
    TempState() {
        char pattern[] = "/tmp/zelk-ce-XXXXXX";
        if (::mkdtemp(pattern)) dir_ = pattern;
    }
    ~TempState() {
        ce::ResetForTesting();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    TempState(const TempState&) = delete;
    TempState& operator=(const TempState&) = delete;

    // Creates the folders and makes this the state folder of the process; false on failure.
    bool Boot() {
        if (dir_.empty()) return false;
        ce::DeviceState s(dir_);
        std::error_code ec;
        for (const auto& d : {s.FsRoot() / "Windows", s.FsRoot() / "Temp", s.RunDir()}) {
            std::filesystem::create_directories(d, ec);
            if (ec) return false;
        }
        ce::SetStateDir(dir_);
        ce::ResetForTesting();
        return true;
    }

    const std::filesystem::path& Dir() const { return dir_; }
    ce::DeviceState State() const { return ce::DeviceState(dir_); }

  private:
    std::filesystem::path dir_;
};

}  // namespace ce::testing
