// Pages made ready for the kernel to copy from.
//
//   std::vector<std::uint8_t> room(size);
//   platform::WarmPagesForKernel(room);   // before the stream or file write that copies from it
//
// On a virtual machine the kernel's first copy from each page a process has written costs several
// times every later one (a fresh 32 MB buffer written to a file: 0.1 s, the same buffer again: 5
// ms). A buffer that a stream or a file write will copy from is warmed once, where the time does
// not matter, so the copy that matters runs at the machine's speed.
#pragma once

#include <cstdint>
#include <span>

namespace platform {

// Has the kernel read every page of `bytes` once (through a small memory file, a megabyte at a
// time); the bytes are unchanged. False when no memory file could be made or written: the pages
// are then only not warmed.
bool WarmPagesForKernel(std::span<const std::uint8_t> bytes);

}  // namespace platform
