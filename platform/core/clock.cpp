#include "platform/core/clock.h"

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <thread>

#include "platform/core/process_state.h"
#include "platform/core/sync.h"

namespace platform {
namespace {

double SpeedFromEnvironment() {
    const char* text = std::getenv("PLATFORM_CLOCK_SPEED");
    if (!text || !*text) return 1.0;
    char* end = nullptr;
    double v = std::strtod(text, &end);
    if (end == text || !(v > 0.0) || v > 1e6) return 1.0;
    return v;
}

// The speed alone, read by every sleep and timed wait.
std::atomic<double>& Speed() {
    static auto* speed = platform::KeepForProcess(new std::atomic<double>(SpeedFromEnvironment()));
    return *speed;
}

std::uint64_t MachineMonotonicNanoseconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000ull +
           static_cast<std::uint64_t>(ts.tv_nsec);
}

// Where the tick count stands: `platform` milliseconds at the monotonic reading `since`, going on
// at `speed`. It starts at (0, 0), so a process reads monotonic time times its speed, as every
// other process at that speed does; a change of speed or source moves the base to the moment of
// the change, so the count goes on from there instead of being scaled again from the machine's
// start. A base never changes once published: readers take no lock (a child forked while another
// thread changed the speed still reads the clock), and the few bases a process ever has are kept.
struct TickBase {
    double speed = 1.0;
    std::uint64_t since = 0;
    double platform = 0.0;
    MonotonicSource source = nullptr;

    std::uint64_t Read() const { return source ? source() : MachineMonotonicNanoseconds(); }
    double At(std::uint64_t now) const {
        // A source that reads less than at the change counts as no time gone by.
        const std::uint64_t gone = now > since ? now - since : 0;
        return platform + static_cast<double>(gone) / 1e6 * speed;
    }
};

std::atomic<const TickBase*>& Ticks() {
    static auto* ticks = platform::KeepForProcess([] {
        auto* first = platform::KeepForProcess(new TickBase);
        first->speed = Speed().load();
        return new std::atomic<const TickBase*>(first);
    }());
    return *ticks;
}

std::mutex& TickChangeLock() {
    static auto* lock = platform::KeepForProcess(new std::mutex);
    return *lock;
}

// Publishes a base that goes on from the present one's count now; `change` sets what differs.
template <typename Change>
void MoveTicks(Change change) {
    std::lock_guard<std::mutex> g(TickChangeLock());
    const TickBase* before = Ticks().load();
    // Kept for the process (a reader may still hold the one before), never leaked.
    auto* after = platform::KeepForProcess(new TickBase(*before));
    const std::uint64_t now = before->Read();
    after->platform = before->At(now);
    change(*after);
    after->since = after->source == before->source ? now : after->Read();
    Ticks().store(after);  // the one before stays readable by whoever holds it
}

}  // namespace

double ClockSpeed() { return Speed().load(); }

int TestTimeScale() {
    static const int scale = [] {
        const char* text = std::getenv("ZELK_TEST_TIME_SCALE");
        const int n = text ? std::atoi(text) : 1;
        return n >= 1 && n <= 20 ? n : 1;
    }();
    return scale;
}

int StretchedMs(int milliseconds) {
    return milliseconds * TestTimeScale();
}
void SetClockSpeed(double speed) {
    if (!(speed > 0.0)) return;
    MoveTicks([speed](TickBase& t) { t.speed = speed; });
    Speed().store(speed);
}

void SetMonotonicSourceForTesting(MonotonicSource source) {
    MoveTicks([source](TickBase& t) { t.source = source; });
}

std::chrono::nanoseconds RealDuration(DWORD platformMilliseconds) {
    double ns = static_cast<double>(platformMilliseconds) * 1e6 / ClockSpeed();
    return std::chrono::nanoseconds(static_cast<std::int64_t>(ns));
}

std::uint64_t PlatformMilliseconds() {
    // CLOCK_MONOTONIC is one clock for the whole machine, so processes running at the same speed
    // agree on the tick count.
    const TickBase* t = Ticks().load();
    return static_cast<std::uint64_t>(t->At(t->Read()));
}

}  // namespace platform

DWORD GetTickCount() { return static_cast<DWORD>(platform::PlatformMilliseconds()); }

void Sleep(DWORD milliseconds) {
    if (milliseconds == 0) {
        std::this_thread::yield();
        return;
    }
    // An abandoned thread does not sleep on: it is on its way out.
    if (milliseconds == INFINITE) {
        while (!platform::ThreadStopRequested()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return;
    }
    auto deadline = std::chrono::steady_clock::now() + platform::RealDuration(milliseconds);
    while (!platform::ThreadStopRequested()) {
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return;
        auto step = std::min<std::chrono::nanoseconds>(deadline - now, std::chrono::milliseconds(50));
        std::this_thread::sleep_for(step);
    }
}
