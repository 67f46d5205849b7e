#include "platform/core/process_state.h"

#include <atomic>
#include <cstddef>

namespace platform {
namespace {

// A fixed table in static storage: it holds no memory of its own, so it leaves nothing behind.
struct Kept {
    void* object;
    void (*destroy)(void*);
};
constexpr std::size_t kSlots = 32;
Kept g_kept[kSlots];
std::atomic<std::size_t> g_count{0};

}  // namespace

void KeepUntilRelease(void* object, void (*destroy)(void*)) {
    const std::size_t slot = g_count.fetch_add(1);
    if (slot < kSlots) g_kept[slot] = {object, destroy};
}

void ReleaseProcessState() {
    std::size_t n = g_count.exchange(0);
    if (n > kSlots) n = kSlots;
    while (n > 0) {
        --n;
        g_kept[n].destroy(g_kept[n].object);
        g_kept[n] = {};
    }
}

}  // namespace platform
