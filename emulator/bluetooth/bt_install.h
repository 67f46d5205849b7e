// Puts the Bluetooth SDK stand-in into the handheld's "\Windows" as the OS image carries it.
#pragma once

#include <filesystem>

#include "emulator/state_folder.h"

namespace emulator::bt {

inline constexpr const char* kSdkFile = "BtSdkCE30.dll";

// Copies `programDir`/BtSdkCE30.dll (the build keeps it beside the handheld) to "\Windows"
// when it is newer there, by a rename, so a program that has the old one loaded keeps it.
void InstallSdk(const StateFolder& state, const std::filesystem::path& programDir);

}  // namespace emulator::bt
