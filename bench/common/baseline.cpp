/*
 * Provides the machine baselines: socket timings against a forked child over a Unix stream socket
 * pair, memory read and write rates, and raw file read and copy timings. Each socket function
 * builds a Child, whose constructor forks and runs a serve callable on one end while the parent
 * times its own loop on the other. Finish then closes the parent's end and reaps the child, and a
 * timing counts only when the child exited with status 0. SendAll, ReceiveAll and WriteAll loop
 * over partial transfers and retry on EINTR. Every function returns -1 on failure, never a rate.
 */
#include "bench/common/baseline.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

// Loops until all n bytes are sent. MSG_NOSIGNAL makes a closed peer give an error instead of
// raising SIGPIPE, so a dead child shows up as false. A send of 0 bytes also counts as failure.
bool SendAll(int fd, const std::uint8_t* p, std::size_t n) {
    while (n > 0) {
        ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        p += k;
        n -= static_cast<std::size_t>(k);
    }
    return true;
}

// The receiving twin of SendAll: a recv of 0 means the peer closed before n bytes arrived, which
// is a failure.
bool ReceiveAll(int fd, std::uint8_t* p, std::size_t n) {
    while (n > 0) {
        ssize_t k = ::recv(fd, p, n, 0);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        p += k;
        n -= static_cast<std::size_t>(k);
    }
    return true;
}

// The write(2) twin, used for the file copy's output descriptor.
bool WriteAll(int fd, const std::uint8_t* p, std::size_t n) {
    while (n > 0) {
        ssize_t k = ::write(fd, p, n);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        p += k;
        n -= static_cast<std::size_t>(k);
    }
    return true;
}

// A child process on the far end of a socket pair. The child runs `serve` on its end (it must
// only make system calls: the parent may have threads) and exits with 0 when it returns true.
class Child {
  public:
    // On a socketpair or fork failure fd_ stays -1, which callers test through Fd() before timing
    // anything. Each side closes the other's end, so closing one end gives the other EOF.
    template <typename Serve>
    explicit Child(Serve serve) {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[0]);
            ::_exit(serve(fds[1]) ? 0 : 1);
        }
        ::close(fds[1]);
        // The fork failed: fds[1] is already closed and fds[0] is closed here, so no descriptor is
        // left open.
        if (pid_ < 0) {
            ::close(fds[0]);
            return;
        }
        fd_ = fds[0];
    }
    // The destructor also reaps the child, so a caller's early return -1 still closes the socket,
    // which ends the child's blocking recv, and then waits for it.
    ~Child() { Finish(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    int Fd() const { return fd_; }
    // Closes our end and waits for the child; true when it did its part.
    bool Finish() {
        // The end is closed before waiting, so a child still blocked in recv sees EOF and returns,
        // and the wait cannot hang on it.
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        // No child was made, or it was reaped already, so a second call returns false.
        if (pid_ <= 0) return false;
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

  private:
    pid_t pid_ = -1;
    int fd_ = -1;
};

double Since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// 64-bit words summed in 128-bit lanes, four vectors at once so the adds do not wait on each
// other: the loop reads as fast as the memory gives.
std::uint64_t SumWords(const std::uint8_t* p, std::size_t n) {
    // Each Lanes value holds two 64-bit words. memcpy loads 64 bytes into four of them with no
    // alignment demand. The sums may wrap, since the result only feeds a volatile sink.
    typedef std::uint64_t Lanes __attribute__((vector_size(16)));
    Lanes a{}, b{}, c{}, d{};
    std::size_t i = 0;
    for (; i + 64 <= n; i += 64) {
        Lanes w[4];
        std::memcpy(w, p + i, 64);
        a += w[0];
        b += w[1];
        c += w[2];
        d += w[3];
    }
    const Lanes all = a + b + c + d;
    // For n = 100, one 64-byte block is summed as words, its two lanes are added here, and the
    // last 36 bytes are added one by one below.
    std::uint64_t sum = all[0] + all[1];
    for (; i < n; ++i) sum += p[i];
    return sum;
}

}  // namespace

// Buffers hold at least one byte so data() is usable when a size is 0; a 0-byte transfer then
// returns true at once. The fork happens before the clock starts, so its cost stays out of the
// figure.
double RawRoundTrips(int calls, std::size_t requestBytes, std::size_t answerBytes) {
    // Every buffer is made before the fork: the child only moves bytes.
    std::vector<std::uint8_t> request(std::max<std::size_t>(requestBytes, 1), 0x11);
    std::vector<std::uint8_t> answer(std::max<std::size_t>(answerBytes, 1), 0x22);
    std::vector<std::uint8_t> childIn(request.size()), parentIn(answer.size());
    Child child([&](int fd) {
        for (int i = 0; i < calls; ++i) {
            if (!ReceiveAll(fd, childIn.data(), requestBytes) ||
                !SendAll(fd, answer.data(), answerBytes))
                return false;
        }
        return true;
    });
    if (child.Fd() < 0) return -1;
    const auto start = Clock::now();
    for (int i = 0; i < calls; ++i) {
        if (!SendAll(child.Fd(), request.data(), requestBytes) ||
            !ReceiveAll(child.Fd(), parentIn.data(), answerBytes))
            return -1;
    }
    const double seconds = Since(start);
    // The time counts only if the child also answered every call and exited with 0.
    return child.Finish() ? seconds : -1;
}

double RawStream(std::span<const std::uint8_t> bytes, std::size_t chunk) {
    // A chunk of 0 would never advance `at`, so it is refused.
    if (chunk == 0) return -1;
    // The child reads into a 64 KB scratch buffer whatever the chunk is, and it counts the bytes
    // without checking them.
    std::vector<std::uint8_t> in(64 * 1024);
    const std::size_t total = bytes.size();
    // Twice: the warm-up, then the timed pass; the child says when it has each whole.
    Child child([&](int fd) {
        for (int pass = 0; pass < 2; ++pass) {
            std::size_t got = 0;
            while (got < total) {
                ssize_t k = ::recv(fd, in.data(), std::min(in.size(), total - got), 0);
                if (k < 0 && errno == EINTR) continue;
                if (k <= 0) return false;
                got += static_cast<std::size_t>(k);
            }
            // One byte back per pass stops the clock only once the child has read everything, not
            // when the kernel accepted the last send.
            const std::uint8_t done = 1;
            if (!SendAll(fd, &done, 1)) return false;
        }
        return true;
    });
    if (child.Fd() < 0) return -1;
    double seconds = -1;
    // seconds is overwritten on each pass, so only the second, warm pass is returned.
    for (int pass = 0; pass < 2; ++pass) {
        const auto start = Clock::now();
        for (std::size_t at = 0; at < total; at += chunk) {
            // The last piece is shorter when total is not a multiple of chunk: 100 bytes in chunks
            // of 64 go as 64 and 36.
            if (!SendAll(child.Fd(), bytes.data() + at, std::min(chunk, total - at))) return -1;
        }
        std::uint8_t done = 0;
        if (!ReceiveAll(child.Fd(), &done, 1)) return -1;
        seconds = Since(start);
    }
    return child.Finish() ? seconds : -1;
}

// Keeps the fastest pass in bytes per second, and a passes value below 1 runs once. The volatile
// sink keeps the sum from being optimised away. A pass measured at 0 seconds is skipped, and an
// empty buffer gives 0.
double MemoryReadRate(std::span<const std::uint8_t> data, int passes) {
    double best = 0;
    volatile std::uint64_t sink = 0;
    for (int i = 0; i < std::max(passes, 1); ++i) {
        const auto start = Clock::now();
        sink = sink + SumWords(data.data(), data.size());
        const double seconds = Since(start);
        if (seconds > 0) best = std::max(best, static_cast<double>(data.size()) / seconds);
    }
    return best;
}

// The vector is made inside the timed span, so the figure includes allocation, the vector's zero
// fill and the memset. Reading one byte afterwards keeps the writes in place.
double MemoryWriteRate(std::size_t size, int passes) {
    double best = 0;
    volatile std::uint8_t sink = 0;
    for (int i = 0; i < std::max(passes, 1); ++i) {
        const auto start = Clock::now();
        std::vector<std::uint8_t> fresh(size);
        std::memset(fresh.data(), 0x5A, fresh.size());
        const double seconds = Since(start);
        if (!fresh.empty()) sink = sink + fresh[fresh.size() / 2];
        if (seconds > 0) best = std::max(best, static_cast<double>(size) / seconds);
    }
    return best;
}

// A piece of 0 is refused, because a 0-byte read returns 0 and would look like EOF at once.
// Opening the file stays outside the timed span.
double RawFileRead(const std::string& path, std::size_t piece) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || piece == 0) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    std::vector<std::uint8_t> buffer(piece);
    const auto start = Clock::now();
    ssize_t n;
    while ((n = ::read(fd, buffer.data(), buffer.size())) != 0) {
        if (n < 0 && errno != EINTR) {
            ::close(fd);
            return -1;
        }
    }
    const double seconds = Since(start);
    ::close(fd);
    return seconds;
}

// Creating the target, every read and write, and the close are timed; opening the source and
// making the buffer are not. O_EXCL makes the copy fail when `to` already exists instead of
// overwriting it.
double RawFileCopy(const std::string& from, const std::string& to, std::size_t piece) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0 || piece == 0) {
        if (in >= 0) ::close(in);
        return -1;
    }
    std::vector<std::uint8_t> buffer(piece);
    const auto start = Clock::now();
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    bool ok = out >= 0;
    while (ok) {
        ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        ok = WriteAll(out, buffer.data(), static_cast<std::size_t>(n));
    }
    // A close that fails counts as a failed copy, since write errors can surface there.
    if (out >= 0 && ::close(out) != 0) ok = false;
    const double seconds = Since(start);
    ::close(in);
    // Only a file this call created is removed: when O_EXCL refused an existing `to`, out is
    // negative and that file stays.
    if (out >= 0) ::unlink(to.c_str());
    return ok ? seconds : -1;
}

}  // namespace bench
