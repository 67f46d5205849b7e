#include "shared/byte_sum.h"

#include <algorithm>
#include <cstring>

namespace {

// Adds the four 16-bit lanes of a word.
std::uint32_t LaneTotal(std::uint64_t lanes) {
    return static_cast<std::uint32_t>((lanes & 0xFFFF) + ((lanes >> 16) & 0xFFFF) +
                                      ((lanes >> 32) & 0xFFFF) + (lanes >> 48));
}

}  // namespace

std::uint32_t ByteSum(const void* data, std::size_t length, std::uint32_t start) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    std::uint32_t sum = start;
    // Eight bytes at a time, split into even and odd bytes held in 16-bit lanes. A lane takes at
    // most 256 bytes of 255 before it could carry into its neighbour, so the words are added in
    // chunks of 256 and the lanes folded into the sum after each chunk.
    constexpr std::size_t kChunkWords = 256;
    while (length >= 8) {
        std::size_t words = std::min(length / 8, kChunkWords);
        std::uint64_t even = 0, odd = 0;
        for (std::size_t i = 0; i < words; ++i) {
            std::uint64_t w;
            std::memcpy(&w, p + i * 8, 8);
            even += w & 0x00FF00FF00FF00FFull;
            odd += (w >> 8) & 0x00FF00FF00FF00FFull;
        }
        sum += LaneTotal(even) + LaneTotal(odd);
        p += words * 8;
        length -= words * 8;
    }
    for (std::size_t i = 0; i < length; ++i) sum += p[i];
    return sum;
}
