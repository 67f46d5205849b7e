// What Reset2Eboot, ColdReset, WarmReset and Flashgate share: GPIO 87, the restart requests and
// the boot-mode block.

#include <span>

#include "device/agents/zelk_invoke_device.h"
#include "platform/ce/ce.h"
#include "platform/core/clock.h"
#include "shared/device_records.h"

namespace zelk {
namespace {

constexpr int kRebootTries = 100;
constexpr DWORD kRebootPause = 100;

}  // namespace

void DriveGpio87Low() {
    ce::Write32(kRegGPCR2, kGpio87Bit);
    DWORD dir = 0;
    if (ce::Read32(kRegGPDR2, &dir)) ce::Write32(kRegGPDR2, dir | kGpio87Bit);
}

bool RequestReboots() {
    bool taken = false;
    for (int i = 0; i < kRebootTries; ++i) {
        DWORD returned = 0;
        if (KernelIoControl(IOCTL_HAL_REBOOT, nullptr, 0, nullptr, 0, &returned)) taken = true;
        Sleep(kRebootPause);
    }
    return taken;
}

bool ReadBootMode(std::array<BYTE, 4>* block) {
    return ce::PhysRead(kBootSharedPageAddress + kBootModeBlockOffset, *block);
}

bool WriteBootMode(const std::array<BYTE, 4>& block) {
    // Byte by byte, in order, as the boot loader expects the block to be written.
    bool ok = true;
    for (std::size_t i = 0; i < block.size(); ++i)
        ok = ce::PhysWrite(kBootSharedPageAddress + kBootModeBlockOffset + static_cast<DWORD>(i),
                           std::span<const std::uint8_t>(&block[i], 1)) &&
             ok;
    return ok;
}

}  // namespace zelk
