/*
 * Backs a SharedWord with an anonymous memfd sized to one atomic word and mapped MAP_SHARED, so
 * every process that maps the same descriptor reads and writes the same word. Create makes and
 * zeroes it, and Map attaches to a descriptor. Moves hand over both descriptor and mapping, and
 * Release unmaps and closes whatever is held.
 */
#include "emulator/shared_word.h"

#include <sys/mman.h>
#include <unistd.h>

#include <utility>

namespace emulator {

static_assert(std::atomic<std::uint32_t>::is_always_lock_free,
              "the word is shared between processes and must need no lock");

SharedWord::~SharedWord() {
    Release();
}

SharedWord::SharedWord(SharedWord&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), word_(std::exchange(other.word_, nullptr)) {}

SharedWord& SharedWord::operator=(SharedWord&& other) noexcept {
    if (this != &other) {
        Release();
        fd_ = std::exchange(other.fd_, -1);
        word_ = std::exchange(other.word_, nullptr);
    }
    return *this;
}

void SharedWord::Release() {
    if (word_) ::munmap(word_, sizeof *word_);
    if (fd_ >= 0) ::close(fd_);
    word_ = nullptr;
    fd_ = -1;
}

SharedWord SharedWord::Create() {
    int fd = ::memfd_create("handheld-shared-word", MFD_CLOEXEC);
    if (fd < 0) return {};
    // A fresh memfd has size 0, so without this, touching the mapping would fault.
    if (::ftruncate(fd, sizeof(std::atomic<std::uint32_t>)) != 0) {
        ::close(fd);
        return {};
    }
    SharedWord word = Map(fd);
    if (word.Valid()) word.Store(0);
    return word;
}

SharedWord SharedWord::Map(int fd) {
    SharedWord word;
    word.fd_ = fd;
    void* p = ::mmap(nullptr, sizeof(std::atomic<std::uint32_t>), PROT_READ | PROT_WRITE,
                     MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
        // The descriptor is closed here too, since Map took it over.
        word.Release();
        return word;
    }
    word.word_ = static_cast<std::atomic<std::uint32_t>*>(p);
    return word;
}

}  // namespace emulator
