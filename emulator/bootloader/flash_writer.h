// Writes a checked download into the handheld's flash file as one piece of work.
//
// The flash is copied beside itself ("flash.bin.new"), the regions go into the copy, the copy
// goes to disk and is renamed over the flash: a handheld that dies at any point of the write
// keeps either the flash it had or the whole new one, never a mix. What a cut write leaves
// beside the flash is removed by RemoveFlashStaging at the next start.
//
//   if (!WriteFlashAsOne(state.FlashFile(), flashSize, pieces, beforeEach, &why)) ...
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

#include "emulator/bootloader/bootloader.h"

namespace emulator {

std::filesystem::path FlashStagingFile(const std::filesystem::path& flash);

// True once every piece is in the flash. False (with the reason) when the flash is not
// `flashSize` bytes, a piece lies outside it, the copy cannot be made or written, or
// `beforeEach` (asked before each piece) answered false; the flash is then as it was.
bool WriteFlashAsOne(const std::filesystem::path& flash, std::uint64_t flashSize,
                     std::span<const FlashPiece> pieces, const std::function<bool()>& beforeEach,
                     std::string* error);

// Writes all `n` bytes at offset `at` of the file (pwrite until done); false on an error.
bool PwriteAll(int fd, const std::uint8_t* p, std::size_t n, std::uint64_t at);

// Removes the staging copy that a cut write left; true when there was one.
bool RemoveFlashStaging(const std::filesystem::path& flash);

}  // namespace emulator
