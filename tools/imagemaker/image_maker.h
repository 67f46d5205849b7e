// Makes update images (".IMG") and ROM backup files (".RIS") for tests, benchmarks and the demo
// package: the 512-byte header, then a payload whose OS image starts with the ROM identity block
// the emulated handheld reads at its next start, so a flashed image changes what it reports.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/types.h"
#include "shared/device_records.h"

namespace imagemaker {

struct ImageSpec {
    std::string kind = "ALLIMAGE";    // "ALLIMAGE" (boot loader + OS), "KERNEL" (OS), "EBOOT"
    std::string romName = "ZK62EN";   // 1 to 8 printable characters
    std::string romVersion = "1.10";  // 1 to 8 printable characters
    DWORD langId = 0x0409;            // a language without a code gives no code in the header
    bool radioModel = true;           // '@' (802.11b and Bluetooth) or ' '
    DWORD osMajor = 4;
    std::optional<BYTE> osGeneration;  // by default 3 for OS major 4, else 2
    DWORD osBuild = 14053;
    DWORD osImageSize = 0x100000;     // bytes of OS image in the payload (not for "EBOOT")
    std::vector<RomRegion> regions;   // inside the OS image; empty: one region over all of it
    DWORD flashSize = 0x2000000;      // the handheld's flash: every region must fit in it
    bool backup = false;              // a ROM backup file (backup marker 1, device id)
    std::array<BYTE, 16> deviceId{};  // the handheld a backup came from
    std::uint32_t seed = 1;           // the fill of the boot loader and the OS image
};

// Why a spec cannot make a sound image; nothing when it can.
std::optional<std::string> CheckSpec(const ImageSpec& spec);

// The whole file: header and payload. Throws std::invalid_argument with CheckSpec's reason.
std::vector<BYTE> MakeImage(const ImageSpec& spec);

// Writes the file through a temporary name in the same folder, so no half-written image is ever
// left under the final name. False with the reason in *error.
bool WriteImageFile(const std::string& path, const ImageSpec& spec, std::string* error);

// Where the OS image starts in the payload: 0x40000 for "ALLIMAGE", 0 for "KERNEL".
DWORD OsImagePayloadOffset(const std::string& kind);

// A language given as a two-letter code ("EN") or a number ("0x0409", "1033").
std::optional<DWORD> ParseLanguage(const std::string& text);

// The command line: arguments after the program name. Returns the exit code; messages go to the
// two streams.
int RunCommandLine(const std::vector<std::string>& args, std::string* out, std::string* err);

}  // namespace imagemaker
