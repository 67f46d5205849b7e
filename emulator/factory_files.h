// The drivers and programs the handheld's ROM puts into "\Windows\": small files of their own,
// each carrying its version resource (platform/ce/version_block.h). "Power.exe" among them is a
// stand-in of our own that stays only until the build brings the real Power program, which then
// takes its place.
//
//   InstallFactoryFiles(state, /*realPowerBuilt=*/false);   // at each OS start
#pragma once

#include <string>
#include <vector>

#include "platform/core/types.h"
#include "platform/ce/device_state.h"

namespace emulator {

struct FactoryFile {
    const char* name;  // in "\Windows\"
    WORD version[4];   // a.b.c.d
};
const std::vector<FactoryFile>& FactoryFiles();

// The stand-in's name.
inline constexpr char kFactoryPowerName[] = "Power.exe";

// Writes every factory file that "\Windows\" lacks (the stand-in "Power.exe" only while
// `realPowerBuilt` is false); a file that is there is kept. The files carry an old date, so a
// newer program copied over one replaces it. False when a file cannot be written.
bool InstallFactoryFiles(const ce::DeviceState& state, bool realPowerBuilt);

}  // namespace emulator
