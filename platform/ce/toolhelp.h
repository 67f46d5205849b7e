// The handheld's process snapshot ("toolhelp.dll") and the list of its running programs.
//
//   HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
//   PROCESSENTRY32W entry{sizeof entry};
//   for (BOOL more = Process32FirstW(snap, &entry); more; more = Process32NextW(snap, &entry)) ...
//   CloseToolhelp32Snapshot(snap);
//
// The snapshot holds the programs the handheld runs (those its processes started, each named by
// its handheld file, "\Veta\Runview.exe"), oldest first; never the handheld's own processes, a
// desktop program or a test. Its calls live in "\Windows\toolhelp.dll", which the handheld
// installs at each OS start: without that file every snapshot fails with ERROR_MOD_NOT_FOUND.
#pragma once

#include <string>
#include <vector>

#include "platform/core/sync.h"
#include "platform/core/types.h"

struct PROCESSENTRY32W {
    DWORD dwSize;
    DWORD cntUsage;
    DWORD th32ProcessID;
    DWORD th32DefaultHeapID;
    DWORD th32ModuleID;
    DWORD cntThreads;
    DWORD th32ParentProcessID;
    LONG pcPriClassBase;
    DWORD dwFlags;
    WCHAR szExeFile[260];
    DWORD th32MemoryBase;
    DWORD th32AccessKey;
};

inline constexpr DWORD TH32CS_SNAPPROCESS = 0x00000002;

extern "C" {
// A snapshot of the running programs (flags must hold TH32CS_SNAPPROCESS; processId is ignored).
// INVALID_HANDLE_VALUE with ERROR_MOD_NOT_FOUND (126) without "\Windows\toolhelp.dll",
// ERROR_INVALID_PARAMETER for other flags, ERROR_PATH_NOT_FOUND outside a handheld.
HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD processId);
// The first or next program of the snapshot; FALSE with ERROR_NO_MORE_FILES after the last,
// ERROR_INVALID_PARAMETER when entry->dwSize is below sizeof(PROCESSENTRY32W).
BOOL Process32FirstW(HANDLE snapshot, PROCESSENTRY32W* entry);
BOOL Process32NextW(HANDLE snapshot, PROCESSENTRY32W* entry);
// Closes a snapshot (CloseHandle does too).
BOOL CloseToolhelp32Snapshot(HANDLE snapshot);
}  // extern "C"

namespace ce {

// The calls above under names of their own, for "toolhelp.dll" to hand on.
HANDLE TakeProcessSnapshot(DWORD flags);
BOOL SnapshotEntry(HANDLE snapshot, PROCESSENTRY32W* entry, bool first);
BOOL CloseProcessSnapshot(HANDLE snapshot);

// A program the handheld runs.
struct RunningProgram {
    DWORD pid = 0;
    DWORD parentPid = 0;
    DWORD threads = 0;
    unsigned long long start = 0;  // its process's start time (platform/core/process_identity.h)
    std::u16string path;           // its handheld file, "\Veta\Runview.exe"
    std::u16string commandLine;
};

// The programs this handheld runs now, oldest first (empty outside a handheld).
std::vector<RunningProgram> RunningPrograms();

}  // namespace ce
