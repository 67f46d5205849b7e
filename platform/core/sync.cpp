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
};

namespace {

struct Kernel {
    std::mutex lock;
    std::condition_variable changed;
    std::unordered_set<KernelObject*> live;
    std::unordered_map<std::u16string, KernelObject*> named;
    std::atomic<DWORD> nextThreadId{1000};
};

Kernel& K() {
    static Kernel* k = platform::KeepForProcess(new Kernel);
    return *k;
}

thread_local DWORD t_lastError = 0;
thread_local KernelObject* t_self = nullptr;  // this thread's own kernel object, if a platform thread
thread_local DWORD t_threadId = 0;

// Called with the lock held.
void Release(KernelObject* o) {
    if (--o->refs == 0) {
        K().live.erase(o);
        if (!o->name.empty()) K().named.erase(o->name);
        delete o;
    }
}

bool Valid(HANDLE h) { return h && h != INVALID_HANDLE_VALUE && K().live.count(h); }

bool StopRequestedLocked() { return t_self && t_self->abandoned; }

// Whether `o` is signalled, consuming an auto-reset event when `consume` is set. Lock held.
bool Ready(KernelObject* o, bool consume) {
    if (!o->signalled) return false;
    if (consume && o->kind == KernelObject::Kind::Event && !o->manualReset) o->signalled = false;
    return true;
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
    K().changed.notify_all();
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
            Release(o);
            K().changed.notify_all();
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
        K().changed.notify_all();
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

HANDLE CreateEventW(void*, BOOL manualReset, BOOL initialState, LPCWSTR name) {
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

HANDLE CreateEventA(void* security, BOOL manualReset, BOOL initialState, LPCSTR name) {
    if (!name) return CreateEventW(security, manualReset, initialState, nullptr);
    std::u16string wide = platform::AnsiToWide(name);
    return CreateEventW(security, manualReset, initialState, wide.c_str());
}

namespace {
BOOL ChangeEvent(HANDLE h, bool set) {
    {
        std::lock_guard<std::mutex> g(K().lock);
        if (!Valid(h) || h->kind != KernelObject::Kind::Event) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        h->signalled = set;
    }
    // Waiters are woken once the lock is free, so they need not wait for it again at once. None
    // can miss the change: each looks at the state under the lock before it waits.
    if (set) K().changed.notify_all();
    return TRUE;
}
}  // namespace

BOOL SetEvent(HANDLE event) { return ChangeEvent(event, true); }
BOOL ResetEvent(HANDLE event) { return ChangeEvent(event, false); }

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* objects, BOOL waitAll, DWORD milliseconds) {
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
    auto release = [&] {
        for (DWORD i = 0; i < count; ++i) Release(objects[i]);
    };
    auto deadline = std::chrono::steady_clock::now() + platform::RealDuration(milliseconds);
    for (;;) {
        if (waitAll) {
            bool all = true;
            for (DWORD i = 0; i < count && all; ++i) all = objects[i]->signalled;
            if (all) {
                for (DWORD i = 0; i < count; ++i) Ready(objects[i], true);
                release();
                return WAIT_OBJECT_0;
            }
        } else {
            for (DWORD i = 0; i < count; ++i) {
                if (Ready(objects[i], true)) {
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
        // Wake at least every 50 ms so an abandoned thread notices its stop request.
        auto until = now + std::chrono::milliseconds(50);
        if (milliseconds != INFINITE && deadline < until) until = deadline;
        K().changed.wait_until(g, until);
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
        std::lock_guard<std::mutex> g(K().lock);
        if (Valid(object)) {
            Release(object);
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
