// The boot loader's part of every start of the emulated handheld.
//
// RunBootStage reads the BootModeBlock of the boot-shared page (mem/bootshared.bin, offset 0x808):
//   - mode 3: a clean cold boot: the registry hive and the file system go back to their defaults
//     (emptied, then the default folders made again); the block is cleared;
//   - mode 5: download mode: the boot loader serves "\\.\wceusbsh001" (BootLoader) with the
//     profile's hardware id and flash size, writing into flash.bin as one (flash_writer.h: a
//     copy takes the regions and then the flash's place); once the download has
//     finished the block is cleared. A stop (the handheld ending, or a reset, which the handheld
//     then completes by clearing the block) leaves the block as it is, so the next start of the
//     handheld comes back to the boot loader. At a power-on nobody may be left to finish the
//     download (the desktop's job ended with the power): when no host opens the port within
//     the profile's power_on_download_wait_ms, the boot loader leaves the download mode as a
//     reset does, so the handheld comes back with the ROM it had and the job can be run again;
//   - anything else: an ordinary start, nothing changes.
// The OS start that follows reads the ROM identity from the flash.
//
// Faults for tests come from the file "bootloader.txt" in the state folder (written directly, with
// SetBootLoaderFault, or by the handheld's control command "bootloader-fault"), read each time an
// opener of the port is served (so a test can change them while the handheld waits), one
// "key = value" a line:
//   refuse = 1                   ready replies refuse the download (status bit 7)
//   hardware_id = 0102030405060708   ready replies carry this id instead of the profile's
//   silent = 1                   nothing is ever answered
//   drop_after = <bytes>         the link is dropped once that many region bytes arrived
//   fail_flash = 1               the done reply reports a failed flash write
//   gate = /absolute/path        a pipe: one byte is taken from it before each piece of region
//                                data (its writer gone: no more holding), so a test sees each
//                                step of a download
//   write_gate = /absolute/path  the same before each region of a checked download goes into the
//                                flash, so a test can end the handheld in the middle of the write
#pragma once

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>

#include "emulator/bootloader/bootloader.h"
#include "emulator/state_folder.h"

namespace emulator {

struct BootStage {
    BootAction action = BootAction::Normal;
    std::optional<DownloadOutcome> download;  // for BootAction::Download
    DownloadStats stats;
};

// Called at each start before the OS starts (after the links went away). `powerOn`: the start is
// a power-on, which gives a host the profile's power_on_download_wait_ms to come to the download
// mode; when none came (BootAction::Download with DownloadOutcome::NoHost) the block is cleared
// and the OS starts with the flash as it was, as after a reset.
BootStage RunBootStage(StateFolder& state, const std::atomic<bool>& stop, bool powerOn = false);

// The faults file.
std::filesystem::path BootLoaderFaultsFile(const ce::DeviceState& state);
// Sets one fault in the file (other faults stay); the key "clear" removes every fault. False with
// the reason for a bad key or value.
bool SetBootLoaderFault(const ce::DeviceState& state, const std::string& key,
                        const std::string& value, std::string* error);
bool ParseBootLoaderFaults(const std::string& text, BootLoaderFaults* out, std::string* error);

// Reads and writes the BootModeBlock.
bool ReadBootModeBlock(const ce::DeviceState& state, std::array<std::uint8_t, 4>* block);
bool WriteBootModeBlock(const ce::DeviceState& state, const std::array<std::uint8_t, 4>& block);

}  // namespace emulator
