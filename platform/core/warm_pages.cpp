#include "platform/core/warm_pages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace platform {

bool WarmPagesForKernel(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return true;
    const int fd = ::memfd_create("warm-pages", MFD_CLOEXEC);
    if (fd < 0) return false;
    // Each piece overwrites the last at the file's start: the file never grows past one piece.
    constexpr std::size_t kPiece = 1u << 20;
    bool ok = true;
    for (std::size_t at = 0; at < bytes.size() && ok;) {
        const std::size_t n = std::min(kPiece, bytes.size() - at);
        const ssize_t w = ::pwrite(fd, bytes.data() + at, n, 0);
        if (w < 0 && errno == EINTR) continue;
        ok = w > 0;
        if (ok) at += static_cast<std::size_t>(w);
    }
    ::close(fd);
    return ok;
}

}  // namespace platform
