/*
 * Shares one 32-bit word between processes through a memfd: Create makes, sizes, maps and clears
 * it, Map maps a descriptor passed from another process, and Release unmaps and closes; a move
 * hands both over, so only one object releases them.
 */
#include "emulator/answer_mark.h"

#include <sys/mman.h>
#include <unistd.h>

#include <utility>

namespace emulator {

// A lock-free atomic works as a plain word in shared memory, which both processes can map.
static_assert(std::atomic<std::uint32_t>::is_always_lock_free,
              "the mark is shared between processes and must need no lock");

AnswerMark::~AnswerMark() {
    Release();
}

// The source is left at -1 and null, so its destructor releases nothing.
AnswerMark::AnswerMark(AnswerMark&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), word_(std::exchange(other.word_, nullptr)) {}

AnswerMark& AnswerMark::operator=(AnswerMark&& other) noexcept {
    if (this != &other) {
        Release();
        fd_ = std::exchange(other.fd_, -1);
        word_ = std::exchange(other.word_, nullptr);
    }
    return *this;
}

void AnswerMark::Release() {
    if (word_) ::munmap(word_, sizeof *word_);
    if (fd_ >= 0) ::close(fd_);
    word_ = nullptr;
    fd_ = -1;
}

AnswerMark AnswerMark::Create() {
    int fd = ::memfd_create("agent-answer-mark", MFD_CLOEXEC);
    if (fd < 0) return {};
    if (::ftruncate(fd, sizeof(std::atomic<std::uint32_t>)) != 0) {
        ::close(fd);
        return {};
    }
    AnswerMark mark = Map(fd);
    if (mark.Valid()) mark.Clear();
    return mark;
}

AnswerMark AnswerMark::Map(int fd) {
    AnswerMark mark;
    mark.fd_ = fd;
    void* p = ::mmap(nullptr, sizeof(std::atomic<std::uint32_t>), PROT_READ | PROT_WRITE,
                     MAP_SHARED, fd, 0);
    // Release closes the descriptor too, so Map owns `fd` even when it fails.
    if (p == MAP_FAILED) {
        mark.Release();
        return mark;
    }
    mark.word_ = static_cast<std::atomic<std::uint32_t>*>(p);
    return mark;
}

}  // namespace emulator
