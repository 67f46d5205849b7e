#include "platform/core/process_identity.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

namespace platform {

unsigned long long ProcessStartTime(long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return 0;
    std::size_t close = line.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(line.substr(close + 1));
    std::string field;
    // Fields after the command: state is the 3rd field overall, the start time the 22nd.
    for (int i = 3; i <= 22; ++i) {
        if (!(rest >> field)) return 0;
    }
    return std::strtoull(field.c_str(), nullptr, 10);
}

unsigned long long OwnStartTime() {
    // Looked up again after a fork: the child is another process with its own start.
    static std::atomic<long> cachedPid{0};
    static std::atomic<unsigned long long> cachedStart{0};
    const long me = ::getpid();
    if (cachedPid.load() != me) {
        cachedStart = ProcessStartTime(me);
        cachedPid = me;
    }
    return cachedStart.load();
}

bool WhenParentEnds(std::function<void()> ended) {
    const pid_t parent = ::getppid();
    if (parent <= 1) return false;
    // A descriptor that becomes readable when the process ends, taken before the parent is
    // checked once more: a parent that ended between the two is seen ended.
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, parent, 0));
    if (fd < 0) return false;
    if (::getppid() != parent) {
        ::close(fd);
        return false;
    }
    std::thread([fd, ended = std::move(ended)] {
        pollfd p{fd, POLLIN, 0};
        while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
        }
        ::close(fd);
        ended();
    }).detach();
    return true;
}

namespace {

// Processes seen running, each with a descriptor that turns readable once it has ended: asking
// after one again costs a poll instead of a read of /proc (the tap and window paths ask often).
struct Watched {
    unsigned long long start = 0;
    int fd = -1;
};
constexpr std::size_t kMaxWatched = 64;

std::mutex& WatchedLock() {
    static auto* m = new std::mutex;
    return *m;
}
std::unordered_map<long, Watched>& WatchedProcesses() {
    static auto* all = new std::unordered_map<long, Watched>;
    return *all;
}

bool Ended(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) != 0;
}

}  // namespace

bool ProcessAlive(long pid, unsigned long long start) {
    if (pid <= 0) return false;
    {
        std::lock_guard<std::mutex> g(WatchedLock());
        auto& all = WatchedProcesses();
        if (auto it = all.find(pid); it != all.end()) {
            if (!Ended(it->second.fd)) return it->second.start == start;
            ::close(it->second.fd);
            all.erase(it);
        }
    }
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
    const unsigned long long now = ProcessStartTime(pid);
    if (now == 0) return false;
    // The descriptor names the process that has the pid when it is taken: the start time read
    // again after it says whether that is still the one read above.
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
    if (fd >= 0) {
        if (ProcessStartTime(pid) != now || Ended(fd)) {
            ::close(fd);
            return false;  // it ended meanwhile (or its pid went to another)
        }
        std::lock_guard<std::mutex> g(WatchedLock());
        auto& all = WatchedProcesses();
        if (all.size() >= kMaxWatched) {
            for (auto& [p, w] : all) ::close(w.fd);
            all.clear();
        }
        if (auto [it, added] = all.emplace(pid, Watched{now, fd}); !added) ::close(fd);
    }
    return now == start;
}

}  // namespace platform
