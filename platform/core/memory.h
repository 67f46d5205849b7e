// Local heap blocks, as the remote-API contract passes them between the link and the agents.
//
// Every block from LocalAlloc is tracked, so IsBadReadPtr can tell a live block's bytes from
// anything else, and LocalFree of a pointer that is not a live block fails instead of corrupting
// the heap.
#pragma once

#include "platform/core/types.h"

using HLOCAL = void*;
inline constexpr UINT LMEM_FIXED = 0x0000;
inline constexpr UINT LMEM_ZEROINIT = 0x0040;
inline constexpr UINT LPTR = LMEM_FIXED | LMEM_ZEROINIT;

HLOCAL LocalAlloc(UINT flags, std::size_t bytes);
// Returns null on success, the block itself when it was not a live block.
HLOCAL LocalFree(HLOCAL block);
std::size_t LocalSize(HLOCAL block);
// True unless [p, p + bytes) lies inside one live block.
BOOL IsBadReadPtr(const void* p, std::size_t bytes);

namespace platform {

// Makes the next `count` LocalAlloc calls of this process fail (tests of the no-memory paths).
void FailNextLocalAllocs(int count);
// Number of live blocks (tests check that every block was released).
std::size_t LiveLocalBlocks();

}  // namespace platform
