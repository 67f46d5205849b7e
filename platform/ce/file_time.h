// Host file times as the handheld's FILETIME (100 ns units since 1601).
#pragma once

#include <sys/stat.h>

#include <cstdint>

#include "platform/ce/ce.h"

namespace ce {

inline FILETIME ToFileTime(const struct timespec& t) {
    const std::uint64_t units =
        (static_cast<std::uint64_t>(t.tv_sec) + 11644473600ull) * 10000000ull +
        static_cast<std::uint64_t>(t.tv_nsec) / 100;
    return FILETIME{static_cast<DWORD>(units), static_cast<DWORD>(units >> 32)};
}

}  // namespace ce
