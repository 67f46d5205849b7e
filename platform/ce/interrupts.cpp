// System interrupts and the idle timer of the handheld OS.
//
// A program takes over a system interrupt by naming it with an event; the emulated handheld raises
// none of the interrupts its programs take, so the event is only kept. The idle timer reset
// remembers when it was last asked for (the handheld never suspends while its programs run).

#include <mutex>
#include <set>

#include "platform/ce/ce.h"
#include "platform/core/clock.h"

namespace {

struct Interrupts {
    std::mutex lock;
    std::set<DWORD> taken;
    DWORD lastIdleReset = 0;
    bool idleReset = false;
};

Interrupts& I() {
    static auto* i = new Interrupts;
    return *i;
}

}  // namespace

BOOL InterruptInitialize(DWORD sysIntr, HANDLE event, LPVOID, DWORD) {
    if (!event || event == INVALID_HANDLE_VALUE) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> g(I().lock);
    I().taken.insert(sysIntr);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

void InterruptDone(DWORD) {}

void SystemIdleTimerReset() {
    std::lock_guard<std::mutex> g(I().lock);
    I().lastIdleReset = GetTickCount();
    I().idleReset = true;
}

namespace ce {

bool InterruptTaken(DWORD sysIntr) {
    std::lock_guard<std::mutex> g(I().lock);
    return I().taken.count(sysIntr) != 0;
}

std::optional<DWORD> LastIdleTimerReset() {
    std::lock_guard<std::mutex> g(I().lock);
    if (!I().idleReset) return std::nullopt;
    return I().lastIdleReset;
}

void ForgetInterruptsForTesting() {
    std::lock_guard<std::mutex> g(I().lock);
    I().taken.clear();
    I().idleReset = false;
}

}  // namespace ce
