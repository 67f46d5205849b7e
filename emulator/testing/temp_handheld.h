// A whole handheld state folder for tests that run handheld code in their own process (the device
// model, agents, programs): made fresh with its profile, booted, and made the state folder of this
// process. Link the test with the device model (zelk_handheld_process) to have it answer.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "emulator/state_folder.h"
#include "platform/ce/ce.h"

namespace emulator::testing {

class TempHandheld {
  public:
    TempHandheld() {
        char pattern[] = "/tmp/zelk-ce-XXXXXX";
        if (::mkdtemp(pattern)) dir_ = pattern;
        profile_["flash_size"] = "0x100000";
    }
    ~TempHandheld() {
        ce::ResetForTesting();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    TempHandheld(const TempHandheld&) = delete;
    TempHandheld& operator=(const TempHandheld&) = delete;

    void Set(const std::string& key, const std::string& value) { profile_[key] = value; }

    // Writes the profile, creates the rest, starts the OS; false with a message on failure.
    bool Boot(std::string* error = nullptr) {
        {
            std::ofstream f(dir_ / "profile.txt");
            for (const auto& [k, v] : profile_) f << k << " = " << v << "\n";
        }
        emulator::StateFolder s(dir_);
        std::string why;
        if (!s.Ensure(&why) || !s.BootOs(nullptr, &why)) {
            if (error) *error = why;
            return false;
        }
        ce::SetStateDir(dir_);
        ce::ResetForTesting();
        return true;
    }

    const std::filesystem::path& Dir() const { return dir_; }
    emulator::StateFolder State() const { return emulator::StateFolder(dir_); }

  private:
    std::filesystem::path dir_;
    std::map<std::string, std::string> profile_;
};

}  // namespace emulator::testing
