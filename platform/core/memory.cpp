/*
 * Records every block LocalAlloc returns in one process-wide map from start address to requested
 * size, guarded by a mutex. LocalFree, LocalSize and IsBadReadPtr check pointers against that map.
 * The heap state is made on first use and recorded with KeepForProcess. Tests can make the next
 * allocations fail through an atomic countdown, which is checked before any memory is obtained.
 */
#include "platform/core/memory.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/core/process_state.h"

namespace {

struct Heap {
    std::mutex lock;
    std::map<std::uintptr_t, std::size_t> blocks;  // start -> size
    std::atomic<int> failNext{0};
};

Heap& H() {
    static Heap* h = platform::KeepForProcess(new Heap);
    return *h;
}

}  // namespace

HLOCAL LocalAlloc(UINT flags, std::size_t bytes) {
    Heap& h = H();
    // The compare-exchange loop lowers the countdown only while it is positive, so each concurrent
    // call consumes at most one failure.
    int pending = h.failNext.load();
    while (pending > 0 && !h.failNext.compare_exchange_weak(pending, pending - 1)) {
    }
    if (pending > 0) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // A block of 0 bytes is still a distinct live block.
    void* p = (flags & LMEM_ZEROINIT) ? std::calloc(1, bytes ? bytes : 1) : std::malloc(bytes ? bytes : 1);
    if (!p) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    std::lock_guard<std::mutex> g(h.lock);
    // The requested size is stored, so a zero-byte block reports size 0 even though one byte was
    // obtained.
    h.blocks.emplace(reinterpret_cast<std::uintptr_t>(p), bytes);
    return p;
}

HLOCAL LocalFree(HLOCAL block) {
    if (!block) return nullptr;
    Heap& h = H();
    {
        std::lock_guard<std::mutex> g(h.lock);
        auto it = h.blocks.find(reinterpret_cast<std::uintptr_t>(block));
        if (it == h.blocks.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            // An unknown or already freed pointer is handed back unchanged and never reaches free.
            return block;
        }
        h.blocks.erase(it);
    }
    // The memory is freed after the lock is let go, once the map no longer lists it.
    std::free(block);
    return nullptr;
}

std::size_t LocalSize(HLOCAL block) {
    Heap& h = H();
    std::lock_guard<std::mutex> g(h.lock);
    auto it = h.blocks.find(reinterpret_cast<std::uintptr_t>(block));
    return it == h.blocks.end() ? 0 : it->second;
}

BOOL IsBadReadPtr(const void* p, std::size_t bytes) {
    if (!p) return TRUE;
    if (bytes == 0) return FALSE;
    auto addr = reinterpret_cast<std::uintptr_t>(p);
    Heap& h = H();
    std::lock_guard<std::mutex> g(h.lock);
    // Blocks do not overlap, so the only block that can hold addr is the last one starting at or
    // before it.
    auto it = h.blocks.upper_bound(addr);
    if (it == h.blocks.begin()) return TRUE;
    --it;
    std::uintptr_t start = it->first;
    std::size_t size = it->second;
    // Offsets are compared rather than computing addr + bytes, which could overflow. For a 16-byte
    // block at 1000 with addr 1008 and bytes 9, the offset is 8 and 9 exceeds 16 - 8, so the read
    // is bad.
    if (addr - start > size || bytes > size - (addr - start)) return TRUE;
    return FALSE;
}

namespace platform {

// This replaces any countdown left from an earlier call.
void FailNextLocalAllocs(int count) { H().failNext.store(count); }

std::size_t LiveLocalBlocks() {
    std::lock_guard<std::mutex> g(H().lock);
    return H().blocks.size();
}

}  // namespace platform
