#include "desktop/kitdrop/own_path.h"

#include <unistd.h>

#include <vector>

std::string OwnProgramPath() {
    // The path's length is not known in advance: grow the buffer until the answer fits with room
    // to spare.
    for (std::size_t size = 1024; size <= (1u << 20); size *= 2) {
        std::vector<char> buf(size);
        ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) return {};
        if (static_cast<std::size_t>(n) < buf.size()) return std::string(buf.data(), n);
    }
    return {};
}
