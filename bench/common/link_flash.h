// The link's flash read as a ROM backup makes it: 16 KB FnZELKReadFlash calls of the agent, each
// block's byte sum checked. It is the figure of link_read_bench and the baseline of any benchmark
// of a path built on it (a whole backup).
//
//   bench::DeployAgent(packageDir / "ZELK62INVOKE.DLL", u"\\Windows\\ZELK62INVOKE.DLL");
//   std::vector<std::uint8_t> image(bench::kLinkFlashSize);
//   if (!bench::ReadFlashThroughLink(image)) ...   // a block failed or its sum did not match
//
// The link must be up (CeRapiInit) and pointed at a handheld with the agent deployed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "platform/core/types.h"

namespace bench {

inline constexpr DWORD kLinkFlashBase = 0x80000000;
inline constexpr DWORD kLinkFlashSize = 0x2000000;
inline constexpr DWORD kLinkFlashBlock = 16 * 1024;

// Copies a desktop file onto the handheld through the link (replacing what was there); false on
// any failure.
bool DeployAgent(const std::filesystem::path& from, const char16_t* to);

// Reads image.size() bytes of flash from its base into `image`, one call per 16 KB block, and
// checks each block's sum. With `bytesPerCall` below the block size each call asks for only that
// many bytes at its block's address (0: calls that carry no data, to see what a call costs by
// itself). False, with the failed block named on stderr, when a call failed.
bool ReadFlashThroughLink(std::span<std::uint8_t> image, DWORD bytesPerCall = kLinkFlashBlock);

}  // namespace bench
