// The emulated handheld's boot loader.
//
// At every start the boot loader reads the BootModeBlock of the boot-shared page (offset 0x808:
// mode, 0, 0xA5, 0xA5). Mode 3 asks for a clean cold boot (registry and file system back to their
// defaults), mode 5 keeps the boot loader in its download mode; any other content, or a block
// without its 0xA5 marks, is an ordinary start. The block is cleared once acted on, so a later
// ordinary restart neither wipes the handheld again nor stays in the boot loader.
//
// Download mode. The remote-API link is gone; the boot loader serves the USB serial port
// "wceusbsh001" (on the desktop "\\.\wceusbsh001"; when another handheld's boot loader on the
// same port folder has it, the next free "wceusbsh00<n>"; arrival and removal are announced in
// the port directory's devices.log, see platform/serial/serial.h) and speaks the download protocol:
//
//   command (52 bytes, sent between DTR low and DTR high): u32 code, u32 tag, u32 total size,
//       u32 total byte sum, u32 region count, 4 x {u32 flash address, u32 size}
//       0x6655 handshake  -> ready reply
//       0x5566 download   (tag 0x9988) -> the regions' bytes follow with DTR high, in plan order
//       0x1234 finish     (tag 0x9988) -> the boot loader leaves download mode
//   reply (20 bytes): u32 code, u32 status, u32 reserved, 8-byte hardware id
//       0xAA55 ready: status bit 7 set = the download is refused; the profile's hardware id
//       0x55AA done:  status 0 = every region is in flash; otherwise nothing was written:
//                     1 the plan does not fit the flash (more than 4 regions, a region outside
//                     the flash, sizes that do not add up), 2 the byte sum differs,
//                     4 a flash write failed
//
// The regions are collected whole and checked against the plan's byte sum before a single byte
// goes to flash, so a transfer that breaks off or arrives damaged leaves the flash as it was; the
// checked regions then go into the flash as one (writeFlash), so a handheld that dies while they
// are written keeps the flash it had. A
// broken link puts the boot loader back to waiting for the next opener. After the finish command
// the port goes away (once the desktop has closed it, or after 10 s) and the OS starts again.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "platform/core/types.h"

namespace emulator {

// What a start does, from the BootModeBlock.
enum class BootAction { Normal, CleanColdBoot, Download };
BootAction DecideBoot(std::span<const std::uint8_t> bootModeBlock);

// Injected faults of the download mode (tests).
struct BootLoaderFaults {
    bool refuse = false;                                    // ready replies carry status bit 7
    std::optional<std::array<std::uint8_t, 8>> hardwareId;  // answer another id
    bool silent = false;  // the port appears but nothing is ever answered
    // Drop the link once this many region bytes arrived (and forget them).
    std::optional<std::uint64_t> dropAfterBytes;
    // Report a failed flash write in the done reply (nothing is written).
    bool failFlash = false;
    // A pipe the boot loader takes one byte from before each piece of region data it takes (the
    // desktop's writes wait meanwhile), so a test sees each step of a download; the pipe's end
    // (its writer gone) or a path that does not open lets everything through.
    std::string gate;
    // The same before each region of a checked download is written into the flash, so a test can
    // end the handheld in the middle of the write.
    std::string writeGate;
};

// One region of a checked download on its way into the flash: where, and its bytes.
struct FlashPiece {
    std::uint64_t offset = 0;
    std::span<const std::uint8_t> bytes;
};

struct BootLoaderConfig {
    std::string portName = "\\\\.\\wceusbsh001";
    std::array<std::uint8_t, 8> hardwareId{};
    DWORD flashBase = 0x80000000;
    DWORD flashSize = 0;
    // Writes the regions of one download into the flash as one: true once all of them are in;
    // after a false, or when the handheld ends in the middle, the flash is as it was.
    // `beforeEach` is asked before each piece; its false (a stop) abandons the write. Only called
    // with pieces inside [0, flashSize).
    std::function<bool(std::span<const FlashPiece> pieces, const std::function<bool()>& beforeEach)>
        writeFlash;
    BootLoaderFaults faults;
    // The link's speed in bytes per platform second: region data is taken no faster (the
    // desktop's writes wait meanwhile), so progress can be watched; 0 takes it at once.
    DWORD bytesPerSecond = 0;
    // When set, called before each opener is served to bring `faults` up to date.
    std::function<void(BootLoaderFaults*)> refreshFaults;
};

enum class DownloadOutcome {
    Finished,    // a download was written and the finish command came
    Stopped,     // the stop flag was raised
    PortFailed,  // the port could not be created
    NoHost,      // no host sent a command within the time given for it
    HostGone,    // the host that spoke went away, and none came back within the time given
};

struct DownloadStats {
    std::uint64_t bytesReceived = 0;  // region bytes of the last download
    DWORD regionsWritten = 0;
    int sessions = 0;  // openers served
    int commands = 0;  // whole commands received from them
    std::string portKey;  // the port served ("wceusbsh001"; the next free one when that is taken)
};

class BootLoader {
  public:
    explicit BootLoader(BootLoaderConfig config) : config_(std::move(config)) {}

    // Serves the download port until a download finished or `stop` is raised; with
    // `firstOpenerWithinMs` (platform ms, 0 for no limit), also until that time has passed without
    // a host sending a command; with `hostGoneWithinMs` (0 for no limit), also until that time has
    // passed since a host that had spoken closed the port without finishing (its desktop ended,
    // or gave up) and no host has spoken since.
    DownloadOutcome RunDownloadMode(const std::atomic<bool>& stop, DWORD firstOpenerWithinMs = 0,
                                    DWORD hostGoneWithinMs = 0);
    const DownloadStats& Stats() const { return stats_; }

  private:
    BootLoaderConfig config_;
    DownloadStats stats_;
};

// Waits until the gate lets one more piece through (see BootLoaderFaults::gate); false when
// `stop` was raised first. `fd` keeps the open pipe between calls (-1 at first; closed and set
// to -2 once the gate is open for good).
bool PassGate(const std::string& path, int* fd, const std::atomic<bool>& stop);

}  // namespace emulator
