// What a peer of the handheld's link can make the handheld hold.
//
// Anyone who can reach the link's socket is a peer; only what follows its greeting is taken as a
// desktop's. So:
//   - before its hello, a peer may send only a frame of a greeting's size, within a time limit;
//   - after it, a frame may be as long as the wire allows, but the handheld keeps only the bytes
//     that have come (a claimed length costs nothing until its bytes arrive);
//   - frames beyond a small size claim their length from what all links together may hold at
//     once; a claim that does not fit ends its link (the desktop's small calls never claim);
//   - the number of links at once is bounded; a new connection beyond it takes the place of the
//     oldest link whose peer has not greeted yet, else of the greeted link silent the longest once
//     it has been silent past the profile's `link_idle_limit_ms` (60 s of the platform clock; the
//     longest a desktop of ours leaves its link silent is Setup's monitor round of 2.5 s), and is
//     closed at once when every link is greeted and busy (so peers that connect and stay silent,
//     greeted or not, cannot keep a desktop out).
#pragma once

#include <cstddef>
#include <mutex>

#include "platform/rapi/wire.h"

namespace emulator {

inline constexpr std::size_t kHelloFrameBytes = 64;
inline constexpr int kHelloWaitMs = 10000;  // real milliseconds
inline constexpr std::size_t kSmallFrameBytes = 64 * 1024;
inline constexpr std::size_t kAllLinksFrameBytes = 2 * platform::rapi::wire::kMaxFrame;
inline constexpr std::size_t kMaxLinks = 64;

// The bytes that the large frames of all links claim at once, up to kAllLinksFrameBytes. A link
// claims a frame's length before it reads the frame and gives it back once the call is done.
class FrameBudget {
  public:
    // False (and nothing claimed) when `bytes` do not fit beside what is claimed already.
    bool Claim(std::size_t bytes) {
        std::lock_guard<std::mutex> g(lock_);
        if (bytes > kAllLinksFrameBytes - claimed_) return false;
        claimed_ += bytes;
        return true;
    }
    void Release(std::size_t bytes) {
        std::lock_guard<std::mutex> g(lock_);
        claimed_ -= bytes;
    }

  private:
    std::mutex lock_;
    std::size_t claimed_ = 0;
};

}  // namespace emulator
