#include "desktop/setup/link/rapi_connection.h"

#include <algorithm>

#include "platform/core/clock.h"

CRITICAL_SECTION g_csRapi;
std::atomic<int> g_bRapiConnected{0};
std::atomic<HANDLE> g_hRapiInitThread{nullptr};
std::atomic<HANDLE> g_hMonThread{nullptr};
std::atomic<int> g_bStopMonitor{0};

namespace {

constexpr DWORD kProbePeriodMs = 2000;
constexpr DWORD kProbeRetryMs = 500;
constexpr DWORD kInitStopWaitMs = 1000;
constexpr DWORD kInitSettleMs = 2000;
// How long the way out waits for the monitor: one whole round of a lost connection (two probes,
// the retry pause, the stop of the attempt and its settling) fits well inside.
constexpr DWORD kShutdownMonitorWaitMs = 10000;

bool ThreadEnded(HANDLE thread) {
    return WaitForSingleObject(thread, 0) == WAIT_OBJECT_0;
}

// Sleeps `milliseconds` on the platform clock, ending early when a stop is asked.
void SleepUnlessStopped(const std::atomic<int>& stop, DWORD milliseconds) {
    const DWORD start = GetTickCount();
    for (;;) {
        if (stop.load() != 0) return;
        DWORD elapsed = GetTickCount() - start;
        if (elapsed >= milliseconds) return;
        Sleep(std::min<DWORD>(milliseconds - elapsed, 100));
    }
}

}  // namespace

HRESULT StartRapiInitThread() {
    HANDLE current = g_hRapiInitThread.load();
    if (current != nullptr) {
        // An attempt is still waiting in CeRapiInit: nothing to do.
        if (!ThreadEnded(current)) return 0;
        // The attempt has ended (connected, or given up): retire it before starting anew. When
        // another caller retired it meanwhile, that caller goes on from here.
        if (!g_hRapiInitThread.compare_exchange_strong(current, nullptr)) return 0;
        CloseHandle(current);
    }
    HANDLE thread = CreateThread(nullptr, 0, RapiInitThreadProc, nullptr, 0, nullptr);
    if (thread == nullptr) {
        g_bRapiConnected = 0;
        return E_FAIL;
    }
    HANDLE none = nullptr;
    if (!g_hRapiInitThread.compare_exchange_strong(none, thread)) {
        // Another caller started an attempt at the same moment; one attempt is enough.
        TerminateThread(thread, 0);
        CloseHandle(thread);
    }
    return 0;
}

void StopRapiInitThread() {
    g_bRapiConnected = 0;
    HANDLE thread = g_hRapiInitThread.exchange(nullptr);
    if (thread == nullptr) return;
    if (ThreadEnded(thread)) {
        // The attempt had already ended: no attempt is waiting, so nothing needs to settle.
        CloseHandle(thread);
        return;
    }
    if (WaitForSingleObject(thread, kInitStopWaitMs) == WAIT_TIMEOUT) TerminateThread(thread, 0);
    CloseHandle(thread);
    Sleep(kInitSettleMs);
}

DWORD RapiInitThreadProc(LPVOID) {
    HRESULT hr = CeRapiInit();
    // An attempt that was abandoned by StopRapiInitThread leaves the flag to its stopper.
    if (platform::ThreadStopRequested()) return 0;
    g_bRapiConnected = SUCCEEDED(hr) ? 1 : 0;
    return 0;
}

DWORD ConnectionMonitorThreadProc(LPVOID param) {
    auto& stop = *static_cast<std::atomic<int>*>(param);
    while (stop.load() == 0) {
        if (g_bRapiConnected.load() == 1) {
            CEOSVERSIONINFO version{};
            version.dwOSVersionInfoSize = sizeof(version);
            BOOL alive = LockedCeGetVersionEx(&version);
            if (!alive && stop.load() == 0) {
                SleepUnlessStopped(stop, kProbeRetryMs);
                if (stop.load() == 0) alive = LockedCeGetVersionEx(&version);
            }
            if (!alive && stop.load() == 0) {
                g_bRapiConnected = 0;
                StopRapiInitThread();
                if (stop.load() == 0) StartRapiInitThread();
            }
        } else if (stop.load() == 0) {
            // Not connected: keep an attempt waiting. This starts a new one only when the last
            // attempt gave up; a waiting attempt is left alone.
            StartRapiInitThread();
        }
        SleepUnlessStopped(stop, kProbePeriodMs);
    }
    OutputDebugStringA("Exit monitr thread\r\n");
    return 0;
}

HANDLE StartConnectionMonitor() {
    g_bStopMonitor = 0;
    HANDLE thread =
        CreateThread(nullptr, 0, ConnectionMonitorThreadProc, &g_bStopMonitor, 0, nullptr);
    if (thread != nullptr) {
        HANDLE old = g_hMonThread.exchange(thread);
        if (old != nullptr) CloseHandle(old);
    }
    return thread;
}

BOOL StopConnectionMonitor(DWORD milliseconds) {
    g_bStopMonitor = 1;
    HANDLE thread = g_hMonThread.load();
    if (thread == nullptr) return TRUE;
    if (WaitForSingleObject(thread, milliseconds) != WAIT_OBJECT_0) {
        OutputDebugStringA("Wait g_hMonThread timeout \r\n");
        return FALSE;
    }
    if (g_hMonThread.compare_exchange_strong(thread, nullptr)) CloseHandle(thread);
    return TRUE;
}

void ShutdownRapiConnection() {
    // The monitor is the one thread besides the UI thread that enters g_csRapi: it must have
    // ended before the lock is deleted. When it will not end, the lock is left to the process.
    BOOL monitorEnded = StopConnectionMonitor(kShutdownMonitorWaitMs);
    StopRapiInitThread();
    if (monitorEnded && g_csRapi.impl != nullptr) DeleteCriticalSection(&g_csRapi);
}

HANDLE LockedCeCreateFile(LPCWSTR fileName, DWORD access, DWORD shareMode, void* security,
                          DWORD creation, DWORD flags, HANDLE templateFile) {
    platform::CriticalSectionLock lock(&g_csRapi);
    return CeCreateFile(fileName, access, shareMode, security, creation, flags, templateFile);
}

BOOL LockedCeReadFile(HANDLE file, LPVOID buffer, DWORD toRead, DWORD* read, void* overlapped) {
    platform::CriticalSectionLock lock(&g_csRapi);
    return CeReadFile(file, buffer, toRead, read, overlapped);
}

BOOL LockedCeWriteFile(HANDLE file, LPCVOID buffer, DWORD toWrite, DWORD* written,
                       void* overlapped) {
    platform::CriticalSectionLock lock(&g_csRapi);
    return CeWriteFile(file, buffer, toWrite, written, overlapped);
}

DWORD LockedCeSetFilePointer(HANDLE file, LONG distance, LONG* distanceHigh, DWORD moveMethod) {
    platform::CriticalSectionLock lock(&g_csRapi);
    return CeSetFilePointer(file, distance, distanceHigh, moveMethod);
}

BOOL LockedCeSetEndOfFile(HANDLE file) {
    platform::CriticalSectionLock lock(&g_csRapi);
    return CeSetEndOfFile(file);
}

BOOL LockedCeCloseHandle(HANDLE object) {
    platform::CriticalSectionLock lock(&g_csRapi);
    return CeCloseHandle(object);
}

BOOL LockedCeDeleteFile(LPCWSTR fileName) {
    platform::CriticalSectionLock lock(&g_csRapi);
    return CeDeleteFile(fileName);
}

DWORD LockedCeGetSpecialFolderPath(int folder, DWORD bufferLength, LPWSTR buffer) {
    platform::CriticalSectionLock lock(&g_csRapi);
    return CeGetSpecialFolderPath(folder, bufferLength, buffer);
}

BOOL LockedCeGetVersionEx(CEOSVERSIONINFO* info) {
    platform::CriticalSectionLock lock(&g_csRapi);
    return CeGetVersionEx(info);
}

LONG LockedCeRegCreateKeyEx(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR cls, DWORD options,
                            REGSAM sam, void* security, PHKEY result, DWORD* disposition) {
    platform::CriticalSectionLock lock(&g_csRapi);
    return CeRegCreateKeyEx(key, subKey, reserved, cls, options, sam, security, result,
                            disposition);
}

LONG LockedCeRegQueryValueEx(HKEY key, LPCWSTR name, DWORD* reserved, DWORD* type, BYTE* data,
                             DWORD* size) {
    platform::CriticalSectionLock lock(&g_csRapi);
    return CeRegQueryValueEx(key, name, reserved, type, data, size);
}

LONG LockedCeRegSetValueEx(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data,
                           DWORD size) {
    platform::CriticalSectionLock lock(&g_csRapi);
    return CeRegSetValueEx(key, name, reserved, type, data, size);
}

LONG LockedCeRegCloseKey(HKEY key) {
    platform::CriticalSectionLock lock(&g_csRapi);
    return CeRegCloseKey(key);
}

BOOL LockedCeGetSystemPowerStatusEx(SYSTEM_POWER_STATUS_EX* status, BOOL update) {
    platform::CriticalSectionLock lock(&g_csRapi);
    return CeGetSystemPowerStatusEx(status, update);
}

HRESULT LockedCeRapiUninit() {
    platform::CriticalSectionLock lock(&g_csRapi);
    return CeRapiUninit();
}
