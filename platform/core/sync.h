// Threads, events, critical sections and waits.
//
// Handles are reference-counted kernel objects. A thread handle becomes signalled when the thread
// ends; an event when it is set. Waits take milliseconds of the platform clock (clock.h), so a test
// that speeds the clock up shortens every time-out of the code under test alike.
//
// TerminateThread cannot kill a thread safely on this platform. It abandons the thread instead: the
// handle becomes signalled at once with the given exit code, the thread is asked to stop
// (ThreadStopRequested() turns true inside it and its platform waits return early), and whatever
// it still does later touches only state that it owns a share of. Process exit never waits for it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/core/types.h"

struct KernelObject;
using HANDLE = KernelObject*;
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1)))

inline constexpr DWORD INFINITE = 0xFFFFFFFFu;
inline constexpr DWORD WAIT_OBJECT_0 = 0;
inline constexpr DWORD WAIT_ABANDONED = 0x80;
inline constexpr DWORD WAIT_TIMEOUT = 258;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
inline constexpr DWORD STILL_ACTIVE = 259;
inline constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;

using LPTHREAD_START_ROUTINE = DWORD (*)(LPVOID);

// Threads.
HANDLE CreateThread(void* security, std::size_t stackSize, LPTHREAD_START_ROUTINE start,
                    LPVOID param, DWORD flags, DWORD* threadId);
BOOL TerminateThread(HANDLE thread, DWORD exitCode);
BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode);
DWORD GetCurrentThreadId();

// Events. A name makes the event shared by every thread of the process that opens that name, and
// by other processes where a layer above keeps named events for them (the handheld's programs
// share theirs, see SetNamedEventStore); the second creator of a name gets the same event and
// ERROR_ALREADY_EXISTS. OpenEventW finds an existing one (ERROR_FILE_NOT_FOUND when there is none).
HANDLE CreateEventW(void* security, BOOL manualReset, BOOL initialState, LPCWSTR name);
HANDLE CreateEventA(void* security, BOOL manualReset, BOOL initialState, LPCSTR name);
HANDLE OpenEventW(DWORD access, BOOL inheritHandle, LPCWSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
// Releases the threads waiting now (all of them for a manual-reset event, one for an auto-reset
// event) and leaves the event reset; with nobody waiting it only resets it.
BOOL PulseEvent(HANDLE event);
inline constexpr DWORD EVENT_MODIFY_STATE = 0x0002;
inline constexpr DWORD SYNCHRONIZE = 0x00100000;
inline constexpr DWORD EVENT_ALL_ACCESS = 0x001F0003;

// Waits and handles.
DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds);
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* objects, BOOL waitAll, DWORD milliseconds);
BOOL CloseHandle(HANDLE object);

// Critical sections: recursive locks, as on the desktop and the handheld.
struct CRITICAL_SECTION {
    void* impl = nullptr;
};
void InitializeCriticalSection(CRITICAL_SECTION* cs);
void DeleteCriticalSection(CRITICAL_SECTION* cs);
void EnterCriticalSection(CRITICAL_SECTION* cs);
BOOL TryEnterCriticalSection(CRITICAL_SECTION* cs);
void LeaveCriticalSection(CRITICAL_SECTION* cs);

namespace platform {

// True inside a thread that TerminateThread abandoned. Long-running loops may check it to end early.
bool ThreadStopRequested();

// Runs fn on a new platform thread; the handle behaves as one from CreateThread.
HANDLE StartThread(std::function<DWORD()> fn);

// Wakes every platform wait of the process so it re-checks its condition. Used by layers above
// (message queues, sockets) that signal waiters through their own kernel objects.
void NotifyWaiters();

// A kernel object that layers above can signal: Wait* treat it like an event.
HANDLE CreateSignal(bool manualReset, bool initialState);

// Handles that a layer above hands out (the handheld's files, ...) are closed by CloseHandle too:
// a handle that is no kernel object of this layer goes to each registered closer in turn, which
// returns true when the handle was its own and is now closed.
using HandleCloser = bool (*)(HANDLE);
void RegisterHandleCloser(HandleCloser closer);

// What a wait took of an event it found signalled for it.
enum class EventTake {
    NotReady,  // nothing: it is not signalled for the wait (any more)
    Kept,      // nothing to take: a manual-reset event stays set
    Signal,    // the set state of an auto-reset event
    Release,   // the release a pulse gave the wait
};

// An event kept outside this process (by a layer above) that several processes share. A wait
// on it registers its waiter first, so that a pulse releases exactly the waiters of that moment.
// A store that wakes the waits (NotifyWaiters in every process that may wait, whenever one of its
// events may have become signalled for a wait) says so with WakesWaiters: its waits sleep until
// then. The waits on any other look at it again every few milliseconds. Its calls are made without the lock of this
// process's kernel objects held: a store that is slow to answer (another process holds it)
// stalls only the waits on it.
class SharedEventBody {
public:
    virtual ~SharedEventBody() = default;
    virtual bool Set() = 0;
    virtual bool Reset() = 0;
    virtual bool Pulse() = 0;
    // `waiter` is unique to one wait of one thread of this process.
    virtual void BeginWait(std::uint64_t waiter) = 0;
    // Whether the event is signalled for `waiter` (set, or a pulse released it).
    virtual bool Ready(std::uint64_t waiter) = 0;
    // Takes it for `waiter` when it is signalled for it: resets an auto-reset event, uses up the
    // pulse's release. Another process may have taken it since Ready said so: NotReady then.
    virtual EventTake Take(std::uint64_t waiter) = 0;
    // Undoes a Take, for a wait on several objects that could not take them all.
    virtual void GiveBack(std::uint64_t waiter, EventTake taken) = 0;
    virtual void EndWait(std::uint64_t waiter) = 0;
    virtual bool WakesWaiters() const { return false; }
};

// How many waits of this process's threads are on the event now (tests wait for it).
DWORD WaitersOf(HANDLE event);

// Where this process's named events live when they are shared beyond it. The store answers
// `handled` false for names it leaves to the process (then the event is the process's own);
// otherwise it gives the event or the error (ERROR_INVALID_NAME, ERROR_FILE_NOT_FOUND for an
// open of a name that does not exist, ...).
struct NamedEventRequest {
    std::u16string_view name;
    bool create = true;  // false: open an existing one only
    bool manualReset = true;
    bool initialState = false;
};
struct NamedEventAnswer {
    bool handled = false;
    std::unique_ptr<SharedEventBody> body;
    bool existed = false;
    DWORD error = 0;
};
using NamedEventStore = NamedEventAnswer (*)(const NamedEventRequest&);
void SetNamedEventStore(NamedEventStore store);

// Scoped ownership of a critical section.
class CriticalSectionLock {
public:
    explicit CriticalSectionLock(CRITICAL_SECTION* cs) : cs_(cs) { EnterCriticalSection(cs_); }
    ~CriticalSectionLock() { LeaveCriticalSection(cs_); }
    CriticalSectionLock(const CriticalSectionLock&) = delete;
    CriticalSectionLock& operator=(const CriticalSectionLock&) = delete;

private:
    CRITICAL_SECTION* cs_;
};

// Owns a handle and closes it.
class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(HANDLE h) : h_(h) {}
    ~UniqueHandle() { reset(); }
    UniqueHandle(UniqueHandle&& o) noexcept : h_(o.release()) {}
    UniqueHandle& operator=(UniqueHandle&& o) noexcept {
        if (this != &o) reset(o.release());
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    HANDLE get() const { return h_; }
    explicit operator bool() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
    HANDLE release() {
        HANDLE h = h_;
        h_ = nullptr;
        return h;
    }
    void reset(HANDLE h = nullptr) {
        if (h_ && h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
        h_ = h;
    }

private:
    HANDLE h_ = nullptr;
};

}  // namespace platform
