#include "platform/core/sync.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/core/clock.h"
#include "platform/core/process_state.h"
#include "platform/core/text.h"

// Every kernel object lives in one table guarded by one lock and one condition variable. The
// objects are few and waits are rare, so one lock keeps WaitForMultipleObjects simple and correct.
// Events shared with other processes keep their state elsewhere; they are asked with the lock let
// go, so a slow answer stalls no other wait of the process.
// The table and its lock are never destroyed: a thread still running at process exit may touch
// them safely.
struct KernelObject {
    enum class Kind { Thread, Event } kind;
    explicit KernelObject(Kind k) : kind(k) {}
    int refs = 1;
    bool signalled = false;
    bool manualReset = true;
    // Thread state (shared with the running thread, which holds its own reference).
    DWORD exitCode = STILL_ACTIVE;
    // Set under the lock; read without it by the thread itself (ThreadStopRequested runs in the
    // inner loops of transfers, so it must not take the one lock every wait holds).
    std::atomic<bool> abandoned{false};
    DWORD threadId = 0;
    std::u16string name;
    // The waits on this event now, and those a pulse released (not yet taken).
    std::vector<std::uint64_t> waiting;
    std::unordered_set<std::uint64_t> released;
    // An event kept outside the process: its state lives there, not in the fields above.
    std::shared_ptr<platform::SharedEventBody> shared;
};

namespace {

struct Kernel {
    std::mutex lock;
    std::condition_variable changed;
    // Moves on with every change a wait may be waiting for (under the lock): a wait sleeps only
    // while it is what it was when the wait last looked at its objects.
    std::uint64_t generation = 0;
    std::unordered_set<KernelObject*> live;
    std::unordered_map<std::u16string, KernelObject*> named;
    std::atomic<DWORD> nextThreadId{1000};
    std::atomic<std::uint64_t> nextWaiter{1};
    std::atomic<platform::NamedEventStore> store{nullptr};
};

Kernel& K() {
    static Kernel* k = platform::KeepForProcess(new Kernel);
    return *k;
}

thread_local DWORD t_lastError = 0;
thread_local KernelObject* t_self = nullptr;  // this thread's own kernel object, if a platform thread
thread_local DWORD t_threadId = 0;

using SharedBodies = std::vector<std::shared_ptr<platform::SharedEventBody>>;

// Called with the lock held. The shared body of an object that goes is handed to *later, to be let
// go once the lock is free (its store may be slow to answer).
void Release(KernelObject* o, SharedBodies* later) {
    if (--o->refs == 0) {
        K().live.erase(o);
        if (!o->name.empty()) K().named.erase(o->name);
        if (o->shared) later->push_back(std::move(o->shared));
        delete o;
    }
}

// Wakes every wait of the process to look again. Lock held.
void WakeAllLocked() {
    ++K().generation;
    K().changed.notify_all();
}

bool Valid(HANDLE h) { return h && h != INVALID_HANDLE_VALUE && K().live.count(h); }

bool StopRequestedLocked() { return t_self && t_self->abandoned; }

// The state of an object of this process (not a shared event) for the wait `waiter`. Lock held.
bool LocalReady(KernelObject* o, std::uint64_t waiter) {
    return o->released.count(waiter) || o->signalled;
}

// Takes it for the wait: an auto-reset event's set state, or the pulse that released the waiter.
// Lock held.
platform::EventTake LocalTake(KernelObject* o, std::uint64_t waiter) {
    using platform::EventTake;
    if (o->released.erase(waiter)) return EventTake::Release;
    if (!o->signalled) return EventTake::NotReady;
    if (o->kind == KernelObject::Kind::Event && !o->manualReset) {
        o->signalled = false;
        return EventTake::Signal;
    }
    return EventTake::Kept;
}

void LocalGiveBack(KernelObject* o, std::uint64_t waiter, platform::EventTake taken) {
    if (taken == platform::EventTake::Release) o->released.insert(waiter);
    if (taken == platform::EventTake::Signal) o->signalled = true;
}

}  // namespace

DWORD GetLastError() { return t_lastError; }
void SetLastError(DWORD error) { t_lastError = error; }

DWORD GetCurrentThreadId() {
    if (t_threadId == 0) t_threadId = K().nextThreadId.fetch_add(1);
    return t_threadId;
}

namespace platform {

bool ThreadStopRequested() {
    return t_self && t_self->abandoned.load();
}

void NotifyWaiters() {
    std::lock_guard<std::mutex> g(K().lock);
    WakeAllLocked();
}

HANDLE StartThread(std::function<DWORD()> fn) {
    auto* o = new KernelObject(KernelObject::Kind::Thread);
    o->refs = 2;  // the caller's handle and the thread's own share
    o->threadId = K().nextThreadId.fetch_add(1);
    {
        std::lock_guard<std::mutex> g(K().lock);
        K().live.insert(o);
    }
    try {
        std::thread([o, fn = std::move(fn)]() mutable {
            t_self = o;
            t_threadId = o->threadId;
            DWORD code = fn();
            std::lock_guard<std::mutex> g(K().lock);
            if (!o->abandoned) o->exitCode = code;
            o->signalled = true;
            t_self = nullptr;
            SharedBodies none;  // a thread has no shared body
            Release(o, &none);
            WakeAllLocked();
        }).detach();
    } catch (...) {
        std::lock_guard<std::mutex> g(K().lock);
        K().live.erase(o);
        delete o;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return o;
}

HANDLE CreateSignal(bool manualReset, bool initialState) {
    auto* o = new KernelObject(KernelObject::Kind::Event);
    o->manualReset = manualReset;
    o->signalled = initialState;
    std::lock_guard<std::mutex> g(K().lock);
    K().live.insert(o);
    return o;
}

}  // namespace platform

HANDLE CreateThread(void*, std::size_t, LPTHREAD_START_ROUTINE start, LPVOID param, DWORD,
                    DWORD* threadId) {
    if (!start) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    HANDLE h = platform::StartThread([start, param] { return start(param); });
    if (h && threadId) {
        std::lock_guard<std::mutex> g(K().lock);
        *threadId = h->threadId;
    }
    return h;
}

BOOL TerminateThread(HANDLE thread, DWORD exitCode) {
    std::lock_guard<std::mutex> g(K().lock);
    if (!Valid(thread) || thread->kind != KernelObject::Kind::Thread) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!thread->signalled) {
        thread->abandoned = true;
        thread->exitCode = exitCode;
        thread->signalled = true;
        WakeAllLocked();
    }
    return TRUE;
}

BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode) {
    std::lock_guard<std::mutex> g(K().lock);
    if (!Valid(thread) || thread->kind != KernelObject::Kind::Thread || !exitCode) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *exitCode = thread->exitCode;
    return TRUE;
}

namespace {

// A named event of the store: a kernel object of this process around the shared body. Lock free.
HANDLE FromStore(platform::NamedEventStore store, const platform::NamedEventRequest& request,
                 bool* handled) {
    platform::NamedEventAnswer answer = store(request);
    *handled = answer.handled;
    if (!answer.handled) return nullptr;
    if (!answer.body) {
        SetLastError(answer.error ? answer.error : ERROR_INVALID_NAME);
        return nullptr;
    }
    auto* o = new KernelObject(KernelObject::Kind::Event);
    o->shared = std::move(answer.body);
    {
        std::lock_guard<std::mutex> g(K().lock);
        K().live.insert(o);
    }
    SetLastError(answer.existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return o;
}

}  // namespace

void platform::SetNamedEventStore(NamedEventStore store) {
    K().store = store;
}

HANDLE CreateEventW(void*, BOOL manualReset, BOOL initialState, LPCWSTR name) {
    if (name && *name) {
        if (auto store = K().store.load()) {
            bool handled = false;
            HANDLE h =
                FromStore(store, {name, true, manualReset != 0, initialState != 0}, &handled);
            if (handled) return h;
        }
    }
    std::lock_guard<std::mutex> g(K().lock);
    if (name && *name) {
        auto it = K().named.find(std::u16string(name));
        if (it != K().named.end()) {
            ++it->second->refs;
            SetLastError(ERROR_ALREADY_EXISTS);
            return it->second;
        }
    }
    auto* o = new KernelObject(KernelObject::Kind::Event);
    o->manualReset = manualReset != 0;
    o->signalled = initialState != 0;
    if (name && *name) {
        o->name = name;
        K().named.emplace(o->name, o);
    }
    K().live.insert(o);
    SetLastError(ERROR_SUCCESS);
    return o;
}

HANDLE OpenEventW(DWORD, BOOL, LPCWSTR name) {
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (auto store = K().store.load()) {
        bool handled = false;
        HANDLE h = FromStore(store, {name, false, true, false}, &handled);
        if (handled) return h;
    }
    std::lock_guard<std::mutex> g(K().lock);
    auto it = K().named.find(std::u16string(name));
    if (it == K().named.end()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    ++it->second->refs;
    SetLastError(ERROR_SUCCESS);
    return it->second;
}

HANDLE CreateEventA(void* security, BOOL manualReset, BOOL initialState, LPCSTR name) {
    if (!name) return CreateEventW(security, manualReset, initialState, nullptr);
    std::u16string wide = platform::AnsiToWide(name);
    return CreateEventW(security, manualReset, initialState, wide.c_str());
}

namespace {
enum class Change { Set, Reset, Pulse };

BOOL ChangeEvent(HANDLE h, Change change) {
    std::shared_ptr<platform::SharedEventBody> shared;
    {
        std::lock_guard<std::mutex> g(K().lock);
        if (!Valid(h) || h->kind != KernelObject::Kind::Event) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        shared = h->shared;
        if (!shared) {
            if (change == Change::Pulse) {
                // The waiters of this moment are released; later ones find it reset.
                for (std::uint64_t w : h->waiting) {
                    if (h->released.count(w)) continue;
                    h->released.insert(w);
                    if (!h->manualReset) break;
                }
            }
            h->signalled = change == Change::Set;
            if (change != Change::Reset) ++K().generation;
        }
    }
    if (shared) {
        const bool ok = change == Change::Set     ? shared->Set()
                        : change == Change::Reset ? shared->Reset()
                                                  : shared->Pulse();
        if (!ok) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        // This process's own waits on it look again at once (the store wakes the others').
        if (change != Change::Reset) platform::NotifyWaiters();
        return TRUE;
    }
    // Waiters are woken once the lock is free, so they need not wait for it again at once. None
    // can miss the change: the generation moved under the lock, and each wait sleeps only while
    // the generation it saw before it looked is the one in force.
    if (change != Change::Reset) K().changed.notify_all();
    return TRUE;
}
}  // namespace

DWORD platform::WaitersOf(HANDLE event) {
    std::lock_guard<std::mutex> g(K().lock);
    if (!Valid(event)) return 0;
    return static_cast<DWORD>(event->waiting.size());
}

BOOL SetEvent(HANDLE event) { return ChangeEvent(event, Change::Set); }
BOOL ResetEvent(HANDLE event) { return ChangeEvent(event, Change::Reset); }
BOOL PulseEvent(HANDLE event) { return ChangeEvent(event, Change::Pulse); }

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* objects, BOOL waitAll, DWORD milliseconds) {
    using platform::EventTake;
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !objects) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    std::unique_lock<std::mutex> g(K().lock);
    for (DWORD i = 0; i < count; ++i) {
        if (!Valid(objects[i])) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        ++objects[i]->refs;  // a handle closed by another thread during the wait stays valid here
    }
    const std::uint64_t waiter = K().nextWaiter.fetch_add(1);
    // A shared event is asked with the lock let go (its store may be slow to answer); its body is
    // set before the object is made and kept by the reference taken above, so it is read freely.
    auto unlocked = [&](auto ask) {
        g.unlock();
        auto answer = ask();
        g.lock();
        return answer;
    };
    bool anyPolled = false;  // a shared event whose store does not wake the waits
    for (DWORD i = 0; i < count; ++i) {
        KernelObject* o = objects[i];
        if (o->shared) {
            anyPolled = anyPolled || !o->shared->WakesWaiters();
            unlocked([&] {
                o->shared->BeginWait(waiter);
                return true;
            });
        } else if (o->kind == KernelObject::Kind::Event) {
            o->waiting.push_back(waiter);
        }
    }
    auto ready = [&](KernelObject* o) {
        return o->shared ? unlocked([&] { return o->shared->Ready(waiter); })
                         : LocalReady(o, waiter);
    };
    auto take = [&](KernelObject* o) {
        return o->shared ? unlocked([&] { return o->shared->Take(waiter); }) : LocalTake(o, waiter);
    };
    auto giveBack = [&](KernelObject* o, EventTake taken) {
        if (!o->shared) return LocalGiveBack(o, waiter, taken);
        unlocked([&] {
            o->shared->GiveBack(waiter, taken);
            return true;
        });
    };
    // Ends the wait; the lock is free afterwards.
    auto release = [&] {
        for (DWORD i = 0; i < count; ++i) {
            KernelObject* o = objects[i];
            if (o->shared) {
                unlocked([&] {
                    o->shared->EndWait(waiter);
                    return true;
                });
            } else {
                std::erase(o->waiting, waiter);
                o->released.erase(waiter);
            }
        }
        SharedBodies later;
        for (DWORD i = 0; i < count; ++i) Release(objects[i], &later);
        g.unlock();
    };
    auto deadline = std::chrono::steady_clock::now() + platform::RealDuration(milliseconds);
    for (;;) {
        const std::uint64_t seen = K().generation;  // before looking: a change after it wakes us
        if (waitAll) {
            bool all = true;
            for (DWORD i = 0; i < count && all; ++i) all = ready(objects[i]);
            if (all) {
                // Each is taken in turn; one that another thread or process took since it was
                // looked at undoes the others' takes, and the wait goes on.
                std::vector<EventTake> taken;
                for (DWORD i = 0; i < count; ++i) {
                    const EventTake t = take(objects[i]);
                    if (t == EventTake::NotReady) break;
                    taken.push_back(t);
                }
                if (taken.size() == count) {
                    release();
                    return WAIT_OBJECT_0;
                }
                for (std::size_t i = taken.size(); i-- > 0;) giveBack(objects[i], taken[i]);
                WakeAllLocked();
            }
        } else {
            for (DWORD i = 0; i < count; ++i) {
                if (take(objects[i]) != EventTake::NotReady) {
                    release();
                    return WAIT_OBJECT_0 + i;
                }
            }
        }
        if (StopRequestedLocked()) {
            release();
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        auto now = std::chrono::steady_clock::now();
        if (milliseconds != INFINITE && now >= deadline) break;
        // Sleeps until something changes (a stop request of an abandoned thread moves the
        // generation too), or until the time-out; an event of a store that wakes nobody is looked
        // at every 2 ms.
        auto moved = [&] { return K().generation != seen; };
        if (anyPolled) {
            auto until = now + std::chrono::milliseconds(2);
            if (milliseconds != INFINITE && deadline < until) until = deadline;
            K().changed.wait_until(g, until, moved);
        } else if (milliseconds != INFINITE) {
            K().changed.wait_until(g, deadline, moved);
        } else {
            K().changed.wait(g, moved);
        }
    }
    release();
    return WAIT_TIMEOUT;
}

DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds) {
    return WaitForMultipleObjects(1, &object, FALSE, milliseconds);
}

namespace {
std::mutex g_closersLock;
std::vector<platform::HandleCloser>& Closers() {
    static auto* closers = platform::KeepForProcess(new std::vector<platform::HandleCloser>);
    return *closers;
}
}  // namespace

void platform::RegisterHandleCloser(HandleCloser closer) {
    std::lock_guard<std::mutex> g(g_closersLock);
    auto& list = Closers();
    if (std::find(list.begin(), list.end(), closer) == list.end()) list.push_back(closer);
}

BOOL CloseHandle(HANDLE object) {
    {
        SharedBodies later;  // let go after the lock
        std::lock_guard<std::mutex> g(K().lock);
        if (Valid(object)) {
            Release(object, &later);
            return TRUE;
        }
    }
    // Not a kernel object of this layer: maybe a handle of a layer above (a file, ...).
    std::vector<platform::HandleCloser> closers;
    {
        std::lock_guard<std::mutex> g(g_closersLock);
        closers = Closers();
    }
    if (object && object != INVALID_HANDLE_VALUE) {
        for (auto closer : closers) {
            if (closer(object)) return TRUE;
        }
    }
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
}

// Critical sections.
namespace {
struct CsImpl {
    std::recursive_mutex m;
};
}  // namespace

void InitializeCriticalSection(CRITICAL_SECTION* cs) { cs->impl = new CsImpl; }
void DeleteCriticalSection(CRITICAL_SECTION* cs) {
    delete static_cast<CsImpl*>(cs->impl);
    cs->impl = nullptr;
}
void EnterCriticalSection(CRITICAL_SECTION* cs) { static_cast<CsImpl*>(cs->impl)->m.lock(); }
BOOL TryEnterCriticalSection(CRITICAL_SECTION* cs) {
    return static_cast<CsImpl*>(cs->impl)->m.try_lock() ? TRUE : FALSE;
}
void LeaveCriticalSection(CRITICAL_SECTION* cs) { static_cast<CsImpl*>(cs->impl)->m.unlock(); }
