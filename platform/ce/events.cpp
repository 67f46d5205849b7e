#include "platform/ce/events.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/ce/device_state.h"
#include "platform/core/process_identity.h"
#include "platform/core/process_state.h"
#include "platform/core/wake_word.h"
#include "platform/core/text.h"

namespace ce {
namespace {

constexpr std::size_t kMaxNameBytes = 127;

struct Line {
    char kind = 'H';  // H a handle, W a wait, R a wait a pulse released
    long pid = 0;
    unsigned long long start = 0;
    std::uint64_t waiter = 0;
};

struct EventFile {
    bool manual = true;
    bool signalled = false;
    DWORD sets = 0;
    DWORD pulses = 0;
    std::vector<Line> lines;

    bool HasHandles() const {
        return std::any_of(lines.begin(), lines.end(), [](const Line& l) { return l.kind == 'H'; });
    }
};

std::filesystem::path EventsDir(const std::filesystem::path& stateDir) {
    return DeviceState(stateDir).RunDir() / "events";
}

// Every change that may release a wait (a set, a pulse, a set state given back) bumps the
// handheld's one wake word, run/events.wake; each process that waits on the handheld's events
// has one thread asleep on it that wakes the process's waits to look again. An idle handheld's
// waits so cost nothing, however many there are.
struct WakeWords {
    std::mutex m;
    std::map<std::filesystem::path, std::shared_ptr<platform::WakeWord>> words;
    long watchedBy = 0;  // the process whose threads watch them (a forked child has none)
};

void Watch(std::shared_ptr<platform::WakeWord> word) {
    std::thread([word = std::move(word)] {
        for (;;) {
            const std::uint32_t seen = word->Load();
            platform::NotifyWaiters();
            word->WaitWhile(seen, std::chrono::nanoseconds(-1));
        }
    }).detach();
}

// The wake word of the handheld of `stateDir`, watched in this process; null when it cannot be
// had (the waits then look at the events every few milliseconds).
std::shared_ptr<platform::WakeWord> WakeWordOf(const std::filesystem::path& stateDir) {
    static auto* all = platform::KeepForProcess(new WakeWords);
    std::lock_guard<std::mutex> g(all->m);
    if (all->watchedBy != ::getpid()) {
        all->watchedBy = ::getpid();
        all->words.clear();
    }
    auto& word = all->words[stateDir];
    if (!word) {
        // The run folder is the handheld's (made at its start); none is made here for a state
        // folder that is gone.
        word = platform::WakeWord::Open(DeviceState(stateDir).RunDir() / "events.wake");
        if (!word) {
            all->words.erase(stateDir);
            return nullptr;
        }
        Watch(word);
    }
    return word;
}

void WakeWaiters(const std::filesystem::path& stateDir) {
    if (auto word = WakeWordOf(stateDir)) word->Bump();
}

// The event's file, or an empty path with ERROR_INVALID_NAME for a name that is none.
std::filesystem::path EventPath(const std::filesystem::path& stateDir, std::u16string_view name,
                                DWORD* error) {
    const std::string utf8 = platform::WideToUtf8(name);
    if (name.empty() || utf8.size() > kMaxNameBytes ||
        name.find(u'\\') != std::u16string_view::npos || stateDir.empty()) {
        *error = ERROR_INVALID_NAME;
        return {};
    }
    std::string hex;
    char b[3];
    for (unsigned char c : utf8) {
        std::snprintf(b, sizeof b, "%02x", c);
        hex += b;
    }
    return EventsDir(stateDir) / hex;
}

// Runs fn on the event file under an exclusive lock; `create` makes a missing file. fn returns
// whether to write the state back. False when there is no such file (or it cannot be had). The
// file goes when no live process holds the event any more.
template <typename Fn>
bool WithEvent(const std::filesystem::path& path, bool create, Fn fn) {
    if (create) {
        std::error_code ec;
        std::filesystem::create_directories(path.parent_path(), ec);
    }
    for (;;) {
        const int fd =
            ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0), 0600);
        if (fd < 0) return false;
        if (::flock(fd, LOCK_EX) != 0) {
            ::close(fd);
            return false;
        }
        // A file the last holder removed while we waited for the lock is no longer the event.
        struct stat st {};
        if (::fstat(fd, &st) != 0 || st.st_nlink == 0) {
            ::close(fd);
            if (!create) return false;
            continue;
        }
        std::string text;
        char buf[4096];
        for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
            text.append(buf, static_cast<std::size_t>(n));
        EventFile e;
        const bool fresh = text.empty();
        bool pruned = false;
        if (!fresh) {
            std::istringstream in(text);
            int manual = 1, sig = 0;
            in >> manual >> sig >> e.sets >> e.pulses;
            e.manual = manual != 0;
            e.signalled = sig != 0;
            Line l;
            std::string kind;
            while (in >> kind >> l.pid >> l.start) {
                l.kind = kind.empty() ? 'H' : kind[0];
                l.waiter = 0;
                if (l.kind != 'H' && !(in >> l.waiter)) break;
                // A process that ended without letting go holds nothing any more.
                if (platform::ProcessAlive(l.pid, l.start))
                    e.lines.push_back(l);
                else
                    pruned = true;
            }
        }
        const bool write = fn(e, fresh) || pruned;
        if (!e.HasHandles()) {
            ::unlink(path.c_str());
        } else if (write) {
            std::ostringstream o;
            o << (e.manual ? 1 : 0) << ' ' << (e.signalled ? 1 : 0) << ' ' << e.sets << ' '
              << e.pulses << '\n';
            for (const Line& l : e.lines) {
                o << l.kind << ' ' << l.pid << ' ' << l.start;
                if (l.kind != 'H') o << ' ' << l.waiter;
                o << '\n';
            }
            const std::string out = o.str();
            if (::ftruncate(fd, 0) == 0 && ::lseek(fd, 0, SEEK_SET) == 0) {
                [[maybe_unused]] ssize_t put = ::write(fd, out.data(), out.size());
            }
        }
        ::close(fd);
        return true;
    }
}

bool Mine(const Line& l, long pid, unsigned long long start) {
    return l.pid == pid && l.start == start;
}

void Apply(EventFile& e, EventChange change) {
    switch (change) {
        case EventChange::Set:
            e.signalled = true;
            ++e.sets;
            break;
        case EventChange::Reset:
            e.signalled = false;
            break;
        case EventChange::Pulse:
            // The waits of this moment are released (one of them for an auto-reset event); the
            // event stays reset.
            for (Line& l : e.lines) {
                if (l.kind != 'W') continue;
                l.kind = 'R';
                if (!e.manual) break;
            }
            e.signalled = false;
            ++e.pulses;
            break;
    }
}

// One handle's share of an event: what the core layer's kernel object holds.
class HandheldEvent : public platform::SharedEventBody {
  public:
    HandheldEvent(std::filesystem::path stateDir, std::filesystem::path path)
        : stateDir_(std::move(stateDir)),
          path_(std::move(path)),
          pid_(::getpid()),
          start_(platform::OwnStartTime()),
          wakes_(WakeWordOf(stateDir_) != nullptr) {}
    ~HandheldEvent() override {
        WithEvent(path_, false, [&](EventFile& e, bool) {
            auto it = std::find_if(e.lines.begin(), e.lines.end(), [&](const Line& l) {
                return l.kind == 'H' && Mine(l, pid_, start_);
            });
            if (it != e.lines.end()) e.lines.erase(it);
            return true;
        });
    }
    bool Set() override { return Change(EventChange::Set); }
    bool Reset() override { return Change(EventChange::Reset); }
    bool Pulse() override { return Change(EventChange::Pulse); }
    bool WakesWaiters() const override { return wakes_; }
    void BeginWait(std::uint64_t waiter) override {
        WakeWordOf(stateDir_);  // watched in this process (again, after a fork)
        WithEvent(path_, false, [&](EventFile& e, bool) {
            e.lines.push_back({'W', pid_, start_, waiter});
            return true;
        });
    }
    bool Ready(std::uint64_t waiter) override {
        bool ready = false;
        WithEvent(path_, false, [&](EventFile& e, bool) {
            ready = e.signalled || FindRelease(e, waiter) != e.lines.end();
            return false;
        });
        return ready;
    }
    platform::EventTake Take(std::uint64_t waiter) override {
        using platform::EventTake;
        EventTake taken = EventTake::NotReady;
        WithEvent(path_, false, [&](EventFile& e, bool) {
            if (auto it = FindRelease(e, waiter); it != e.lines.end()) {
                it->kind = 'W';  // released once; the wait itself goes at EndWait
                taken = EventTake::Release;
                return true;
            }
            if (!e.signalled) return false;
            if (e.manual) {
                taken = EventTake::Kept;
                return false;
            }
            e.signalled = false;
            taken = EventTake::Signal;
            return true;
        });
        return taken;
    }
    void GiveBack(std::uint64_t waiter, platform::EventTake taken) override {
        bool back = false;
        WithEvent(path_, false, [&](EventFile& e, bool) {
            if (taken == platform::EventTake::Signal) {
                e.signalled = true;  // as it was: no SetEvent of anyone's
                return back = true;
            }
            if (taken != platform::EventTake::Release) return false;
            for (Line& l : e.lines) {
                if (l.kind == 'W' && l.waiter == waiter && Mine(l, pid_, start_)) {
                    l.kind = 'R';
                    return back = true;
                }
            }
            return false;
        });
        if (back) WakeWaiters(stateDir_);  // another wait may take it now
    }
    void EndWait(std::uint64_t waiter) override {
        WithEvent(path_, false, [&](EventFile& e, bool) {
            std::erase_if(e.lines, [&](const Line& l) {
                return l.kind != 'H' && l.waiter == waiter && Mine(l, pid_, start_);
            });
            return true;
        });
    }

  private:
    // The line of a pulse's release of this process's wait `waiter`.
    std::vector<Line>::iterator FindRelease(EventFile& e, std::uint64_t waiter) const {
        return std::find_if(e.lines.begin(), e.lines.end(), [&](const Line& l) {
            return l.kind == 'R' && l.waiter == waiter && Mine(l, pid_, start_);
        });
    }
    bool Change(EventChange change) {
        const bool ok = WithEvent(path_, false, [&](EventFile& e, bool) {
            Apply(e, change);
            return true;
        });
        if (ok && change != EventChange::Reset) WakeWaiters(stateDir_);
        return ok;
    }
    std::filesystem::path stateDir_;
    std::filesystem::path path_;
    long pid_;
    unsigned long long start_;
    bool wakes_;
};

}  // namespace

std::optional<EventInfo> QueryEvent(const std::filesystem::path& stateDir, std::u16string_view name,
                                    DWORD* error) {
    const auto path = EventPath(stateDir, name, error);
    if (path.empty()) return std::nullopt;
    EventInfo info;
    bool found = false;
    WithEvent(path, false, [&](EventFile& e, bool) {
        found = e.HasHandles();
        info.manualReset = e.manual;
        info.signalled = e.signalled;
        info.sets = e.sets;
        info.pulses = e.pulses;
        for (const Line& l : e.lines) (l.kind == 'H' ? info.handles : info.waiting) += 1;
        return false;
    });
    if (!found) {
        *error = ERROR_FILE_NOT_FOUND;
        return std::nullopt;
    }
    return info;
}

bool ChangeEvent(const std::filesystem::path& stateDir, std::u16string_view name,
                 EventChange change, DWORD* error) {
    const auto path = EventPath(stateDir, name, error);
    if (path.empty()) return false;
    bool found = false;
    WithEvent(path, false, [&](EventFile& e, bool) {
        found = e.HasHandles();
        if (found) Apply(e, change);
        return found;
    });
    if (!found) *error = ERROR_FILE_NOT_FOUND;
    if (found && change != EventChange::Reset) WakeWaiters(stateDir);
    return found;
}

platform::NamedEventAnswer HandheldEventStore(const platform::NamedEventRequest& request) {
    platform::NamedEventAnswer answer;
    const auto stateDir = StateDir();
    if (stateDir.empty()) return answer;  // no handheld: the process keeps its own events
    answer.handled = true;
    const auto path = EventPath(stateDir, request.name, &answer.error);
    if (path.empty()) return answer;
    const long pid = ::getpid();
    const unsigned long long start = platform::OwnStartTime();
    bool found = false;
    const bool ok = WithEvent(path, request.create, [&](EventFile& e, bool) {
        found = e.HasHandles();
        if (!found && !request.create) return false;
        if (!found) {
            // A new event (or one whose holders all ended: it starts afresh).
            e = EventFile{};
            e.manual = request.manualReset;
            e.signalled = request.initialState;
        }
        e.lines.push_back({'H', pid, start, 0});
        return true;
    });
    if (!ok || (!found && !request.create)) {
        answer.error = request.create ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
        return answer;
    }
    answer.existed = found;
    answer.body = std::make_unique<HandheldEvent>(stateDir, path);
    return answer;
}

}  // namespace ce
