#include "platform/core/wake_word.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace platform {

static_assert(std::atomic<std::uint32_t>::is_always_lock_free &&
                  sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t),
              "the word is shared between processes and must be a plain lock-free word");

std::shared_ptr<WakeWord> WakeWord::Open(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return nullptr;
    struct stat st {};
    // A new file is made one word long; one that is already (by another process) keeps its word.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        (st.st_size < static_cast<off_t>(sizeof(std::uint32_t)) &&
         ::ftruncate(fd, sizeof(std::uint32_t)) != 0)) {
        ::close(fd);
        return nullptr;
    }
    void* p = ::mmap(nullptr, sizeof(std::uint32_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);  // the mapping keeps the file
    if (p == MAP_FAILED) return nullptr;
    return std::shared_ptr<WakeWord>(new WakeWord(static_cast<std::atomic<std::uint32_t>*>(p)));
}

WakeWord::~WakeWord() {
    ::munmap(word_, sizeof(std::uint32_t));
}

void WakeWord::Bump() {
    word_->fetch_add(1);
    // Not FUTEX_PRIVATE: the sleepers are in other processes too (the kernel keys a shared
    // mapping's futex by its file and offset).
    ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word_), FUTEX_WAKE, INT_MAX, nullptr,
              nullptr, 0);
}

bool WakeWord::WaitWhile(std::uint32_t seen, std::chrono::nanoseconds timeout) const {
    timespec ts{};
    timespec* limit = nullptr;
    if (timeout.count() >= 0) {
        ts.tv_sec = static_cast<time_t>(timeout.count() / 1000000000);
        ts.tv_nsec = static_cast<long>(timeout.count() % 1000000000);
        limit = &ts;
    }
    const long r = ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word_), FUTEX_WAIT, seen,
                             limit, nullptr, 0);
    return r == 0 || errno != ETIMEDOUT;
}

}  // namespace platform
