// The Zelk K62 as the handheld OS layer sees it (platform/ce/device_model.h): the memory map of
// its fixed addresses and its answers to KernelIoControl, the version, language and power calls,
// read from the state folder's profile and from what its OS read from the ROM at start; its screen
// (the profile's screen_width until a program turns it) and its card's autorun folder.
//
// Every process that runs as part of the emulated handheld links the object library
// emulator_device_model (CMake: zelk_handheld_process, or zelk_module_host for an agent host),
// whose static initializer installs this model before main. To extend the device:
//   - a peripheral register: one row of kMemoryMap in device_model.cpp (its address, its 4 bytes
//     in mem/registers.bin, how a write reaches it);
//   - a KernelIoControl request: one handler and one row of kIoControls;
//   - a device setting: a Profile field with its key (state_folder.h/.cpp).
#pragma once

#include "platform/ce/device_model.h"

namespace emulator {

// The card's folder of programs for the K62's processor type: the shell starts a card's
// "2577\Autorun.exe".
inline constexpr char16_t kAutorunFolder[] = u"2577";

const ce::DeviceModel& ZelkK62Model();

}  // namespace emulator
