#include "shared/byte_sum.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
#if defined(__SSE2__)
    // Sixteen bytes at a time: the sum of absolute differences against zero adds each half of a
    // 16-byte load into a 64-bit lane, which cannot overflow for any buffer that fits in memory.
    // Four accumulators keep the adds independent.
    if (length >= 64) {
        const __m128i zero = _mm_setzero_si128();
        __m128i acc[4] = {zero, zero, zero, zero};
        while (length >= 64) {
            for (int i = 0; i < 4; ++i) {
                __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i * 16));
                acc[i] = _mm_add_epi64(acc[i], _mm_sad_epu8(v, zero));
            }
            p += 64;
            length -= 64;
        }
        __m128i total = _mm_add_epi64(_mm_add_epi64(acc[0], acc[1]), _mm_add_epi64(acc[2], acc[3]));
        std::uint64_t lanes[2];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), total);
        sum += static_cast<std::uint32_t>(lanes[0] + lanes[1]);
    }
#endif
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
