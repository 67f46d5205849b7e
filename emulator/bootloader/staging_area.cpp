#include "emulator/bootloader/staging_area.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>

#include "platform/core/warm_pages.h"

namespace emulator {
namespace {

// The size of a large page, which the room is aligned to so the kernel can use them throughout.
constexpr std::size_t kLargePage = 2u << 20;
// Every page of the room is touched once when it is made (the smallest page size there is).
constexpr std::size_t kSmallPage = 4096;

}  // namespace

bool StagingArea::Reserve(std::size_t capacity) {
    size_ = 0;
    if (base_ && capacity <= room_) {
        capacity_ = capacity;
        return true;
    }
    Release();
    if (capacity == 0) return true;
    if (capacity > SIZE_MAX - 2 * kLargePage) return false;
    const std::size_t length = (capacity + kLargePage - 1) / kLargePage * kLargePage + kLargePage;
    void* p = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return false;
    mapping_ = p;
    mapped_ = length;
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    base_ = reinterpret_cast<std::uint8_t*>((at + kLargePage - 1) / kLargePage * kLargePage);
    room_ = capacity;
    capacity_ = capacity;
#ifdef MADV_HUGEPAGE
    // Only a hint: without large pages the room works the same, with more faults.
    ::madvise(base_, length - kLargePage, MADV_HUGEPAGE);
#endif
    for (std::size_t page = 0; page < capacity; page += kSmallPage) base_[page] = 0;
    // The flash write copies from the room: the kernel's first copy from each page is paid here.
    platform::WarmPagesForKernel({base_, capacity});
    return true;
}

std::size_t StagingArea::Append(std::span<const std::uint8_t> bytes) {
    const std::size_t take = std::min(bytes.size(), capacity_ - size_);
    if (take) std::memcpy(base_ + size_, bytes.data(), take);
    size_ += take;
    return take;
}

void StagingArea::Release() {
    if (mapping_) ::munmap(mapping_, mapped_);
    mapping_ = nullptr;
    mapped_ = 0;
    base_ = nullptr;
    room_ = 0;
    capacity_ = 0;
    size_ = 0;
}

}  // namespace emulator
