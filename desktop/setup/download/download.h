// The USB boot-loader download: the worker thread of the update progress page that streams an
// update image or a ROM backup to the handheld's boot loader.
//
// The boot loader shows up as a USB serial port "\\.\wceusbsh00<n>". The thread greets it with a
// handshake command until it answers ready, checks that it is the same handheld (hardware id: a
// port of another handheld is left alone and the next one is tried) and that it takes the download, sends the download command with the region plan and the byte sum,
// streams each region in writes of at most 8 KB with progress posts, waits for the loader's done
// reply and sends the finish command. Commands travel between DTR low and DTR high; region data
// with DTR high.
//
// It talks to its page only by posting WM_PART_PROGRESS, WM_TOTAL_PROGRESS, WM_TRANSFER_DONE
// (twice: data written, then finished), WM_TRANSFER_FAILED or WM_USB_DRIVER_PROBLEM
// (wizard_messages.h). Every failure leaves through one of the last two with the port and the
// file closed; a thread that its page abandons (TerminateThread) leaves quietly.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <span>
#include <string>

#include "desktop/setup/package/image_header.h"
#include "desktop/setup/wizard/wizard_messages.h"
#include "platform/core/types.h"
#include "platform/ui/ui.h"

// --- The protocol records ---------------------------------------------------------------------

inline constexpr DWORD kBootCodeHandshake = 0x6655;
inline constexpr DWORD kBootCodeDownload = 0x5566;
inline constexpr DWORD kBootCodeFinish = 0x1234;
inline constexpr DWORD kBootDownloadTag = 0x9988;
inline constexpr DWORD kBootReplyReady = 0xAA55;
inline constexpr DWORD kBootReplyDone = 0x55AA;
inline constexpr DWORD kBootStatusRefused = 0x80;

struct BootCommand {
    DWORD dwCode;
    DWORD dwTag;
    DWORD dwTotalSize;
    DWORD dwTotalSum;
    DWORD dwRegionCount;
    DWORD aPairs[4][2];  // {flash address, size}
};
static_assert(sizeof(BootCommand) == 52);
inline constexpr std::size_t kBootCommandSize = 52;

struct BootReply {
    DWORD dwCode;
    DWORD dwStatus;
    DWORD dwReserved;
    BYTE abHardwareId[8];
};
static_assert(sizeof(BootReply) == 20);
inline constexpr std::size_t kBootReplySize = 20;

void Encode(const BootCommand& c, std::span<std::uint8_t, kBootCommandSize> out);
BootReply DecodeBootReply(std::span<const std::uint8_t, kBootReplySize> in);

// --- The plan ---------------------------------------------------------------------------------

// One entry of the download plan: where the bytes go in flash, where they lie in the file (after
// the 512-byte header), how many.
struct DownloadRegion {
    DWORD dwFlashAddress;
    DWORD dwFileOffset;
    DWORD dwSize;
};
inline constexpr DWORD kMaxDownloadRegions = 4;
struct DownloadPlan {
    DWORD dwCount = 0;
    std::array<DownloadRegion, kMaxDownloadRegions> entries{};
};

// The plan of an image by its kind: "ALLIMAGE" the boot loader then each header region, "KERNEL"
// each region, "EBOOT" the boot loader alone, any other kind no entries. False (with an empty
// plan) when the header needs more than 4 entries, or an entry does not lie wholly inside the
// payload of a file of `fileLength` bytes and inside the flash.
bool BuildDownloadPlan(const RomImageHeader& header, std::uint64_t fileLength, DownloadPlan* plan);

// --- The thread -------------------------------------------------------------------------------

// The page's fields the thread reads (the page fills them before it starts the thread and leaves
// them alone while it runs).
struct UsbDownloadJob {
    std::string imagePath;             // the image or backup file
    RomImageHeader header{};           // read and validated by ReadImageHeader just before
    std::array<BYTE, 8> hardwareId{};  // abHardwareId of the page's PdaInfo
    HWND page = nullptr;               // where the posts go
    // The one field the thread writes: the number n of the port "\\.\wceusbsh00<n>" it opened,
    // -1 until it has one. The page tells the boot loader's own port leaving the bus by it.
    std::atomic<int> openedPort{-1};
};

inline constexpr int kUsbPortTries = 101;  // "\\.\wceusbsh000" to "\\.\wceusbsh00100"
// When only other handhelds' boot loaders answer, how long (platform ms) the ports are looked at
// again for the parked handheld's own (its restart into the boot loader takes about 15 s).
inline constexpr DWORD kParkedPortWaitMs = 60000;
// The name of port n: "\\.\wceusbsh00" followed by n in decimal.
std::string UsbPortName(int n);
inline constexpr DWORD kDownloadChunk = 8192;
inline constexpr DWORD kHalfPartThreshold = 0x400000;  // parts above 4 MB report in two halves

// The thread function; `param` is the page's UsbDownloadJob. 1 after the finish command, 0 on a
// failure (or when the page abandoned the thread).
DWORD UsbDownloadThreadProc(LPVOID param);
