// Setup's connection to the handheld through the remote API.
//
// An init thread waits in CeRapiInit until a handheld is connected; a monitor probes the handheld
// every 2 s while it is connected (a failed probe is retried once after 500 ms) and, when it has
// gone, clears the connection flag and starts a new connection attempt. Every wizard page watches
// g_bRapiConnected. The remote file, folder, registry and version calls of Setup go through the
// Locked* calls, which hold g_csRapi for the length of one call.
//
// Start-up: InitializeCriticalSection(&g_csRapi), StartRapiInitThread, StartConnectionMonitor.
// Shut-down: ShutdownRapiConnection, which stops the monitor before the lock goes away.
#pragma once

#include <atomic>

#include "platform/core/sync.h"
#include "platform/core/types.h"
#include "platform/rapi/rapi.h"

// Serialises the locked remote calls below.
extern CRITICAL_SECTION g_csRapi;
// 1 while a handheld is connected through the remote API, else 0.
extern std::atomic<int> g_bRapiConnected;
// The current connection attempt (running, or ended and not yet retired), else null.
extern std::atomic<HANDLE> g_hRapiInitThread;
// The connection monitor.
extern std::atomic<HANDLE> g_hMonThread;
// 0 while the monitor should run; the monitor's thread parameter points to it.
extern std::atomic<int> g_bStopMonitor;

// Starts a connection attempt unless one is waiting. An attempt that has ended is retired (its
// handle closed) and a new one started. 0, or E_FAIL when the thread cannot be created (the flag
// is then 0).
HRESULT StartRapiInitThread();
// Clears the flag; a waiting attempt gets 1000 ms to end, is then abandoned, its handle closed,
// and the link gets 2000 ms to settle. Returns at once when no attempt is waiting.
void StopRapiInitThread();
// The connection attempt: the flag becomes 1 only when CeRapiInit succeeded.
DWORD RapiInitThreadProc(LPVOID param);
// The monitor; param points to the stop flag (std::atomic<int>).
DWORD ConnectionMonitorThreadProc(LPVOID param);

// Creates the monitor with g_bStopMonitor cleared and keeps its handle in g_hMonThread. Returns
// the handle, or null when it cannot be created.
HANDLE StartConnectionMonitor();
// Asks the monitor to stop and waits up to `milliseconds` for it ("Wait g_hMonThread timeout \r\n"
// on the debugger output when it does not end in time). TRUE when the monitor has ended (or never
// ran). The monitor is not started again; g_bRapiConnected keeps its last value.
BOOL StopConnectionMonitor(DWORD milliseconds);
// The application's way out: stops the monitor, the connection attempt, and deletes g_csRapi,
// but only once no thread can enter it any more. No CeRapiUninit is made.
void ShutdownRapiConnection();

// One remote call each, made while holding g_csRapi; the call's result as it is.
HANDLE LockedCeCreateFile(LPCWSTR fileName, DWORD access, DWORD shareMode, void* security,
                          DWORD creation, DWORD flags, HANDLE templateFile);
BOOL LockedCeReadFile(HANDLE file, LPVOID buffer, DWORD toRead, DWORD* read, void* overlapped);
BOOL LockedCeWriteFile(HANDLE file, LPCVOID buffer, DWORD toWrite, DWORD* written,
                       void* overlapped);
DWORD LockedCeSetFilePointer(HANDLE file, LONG distance, LONG* distanceHigh, DWORD moveMethod);
BOOL LockedCeSetEndOfFile(HANDLE file);
BOOL LockedCeCloseHandle(HANDLE object);
BOOL LockedCeDeleteFile(LPCWSTR fileName);
DWORD LockedCeGetSpecialFolderPath(int folder, DWORD bufferLength, LPWSTR buffer);
BOOL LockedCeGetVersionEx(CEOSVERSIONINFO* info);
LONG LockedCeRegCreateKeyEx(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR cls, DWORD options,
                            REGSAM sam, void* security, PHKEY result, DWORD* disposition);
LONG LockedCeRegQueryValueEx(HKEY key, LPCWSTR name, DWORD* reserved, DWORD* type, BYTE* data,
                             DWORD* size);
LONG LockedCeRegSetValueEx(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data,
                           DWORD size);
LONG LockedCeRegCloseKey(HKEY key);
BOOL LockedCeGetSystemPowerStatusEx(SYSTEM_POWER_STATUS_EX* status, BOOL update);
HRESULT LockedCeRapiUninit();
