// The process snapshot over the handheld's records of its running programs.

#include "platform/ce/toolhelp.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

#include "platform/ce/ce.h"
#include "platform/ce/device_state.h"
#include "platform/core/process_identity.h"
#include "platform/core/sync.h"
#include "platform/core/text.h"

namespace {

// This is the error reported when "\Windows\toolhelp.dll" is missing or is not a regular file.
constexpr DWORD kModuleNotFound = 126;  // ERROR_MOD_NOT_FOUND

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as an empty string, which makes IsProgramOf false and
    // leaves the ProcessCounts outputs untouched.
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Whether the process `pid` was started as the handheld program `path` of the handheld at `dir`:
// its environment names both (a record left by a program that ended, whose pid now belongs to
// another process, does not).
bool IsProgramOf(long pid, const std::string& dir, const std::string& path) {
    // The environment holds entries separated by NUL bytes; it is empty when the process is gone
    // or unreadable.
    const std::string env = ReadAll("/proc/" + std::to_string(pid) + "/environ");
    // Matches only a whole entry, at the start, middle or end, or as the only entry, so "…=/tmp/a"
    // does not match "…=/tmp/ab".
    auto has = [&](const std::string& entry) {
        return env.starts_with(entry + '\0') || env.find('\0' + entry + '\0') != std::string::npos ||
               env == entry || env.ends_with('\0' + entry);
    };
    return has("ZELK_DEVICE_STATE=" + dir) && has("ZELK_PROGRAM_PATH=" + path);
}

// The parent's id and the thread count of a process, from the host's process table.
void ProcessCounts(long pid, DWORD* parent, DWORD* threads) {
    std::istringstream status(ReadAll("/proc/" + std::to_string(pid) + "/status"));
    std::string line;
    while (std::getline(status, line)) {
        // The lines read "PPid:\t123", and strtoul skips the whitespace. When a line is missing,
        // its output keeps the value it had; RunningProgram defaults it to 0.
        if (line.starts_with("PPid:")) *parent = static_cast<DWORD>(std::strtoul(line.c_str() + 5, nullptr, 10));
        if (line.starts_with("Threads:"))
            *threads = static_cast<DWORD>(std::strtoul(line.c_str() + 8, nullptr, 10));
    }
}

// The program list is fixed when the snapshot is taken; next is the cursor that the First and Next
// calls move.
struct Snapshot {
    std::vector<ce::RunningProgram> programs;
    std::size_t next = 0;
};

struct SnapshotTable {
    std::mutex lock;
    // Open snapshots keyed by their handle value; erasing one frees its list.
    std::map<std::uintptr_t, std::unique_ptr<Snapshot>> snapshots;
    // Values 3 mod 4: no file handle, search (2 mod 4) nor heap object has one.
    std::uintptr_t next = 0x20003;
};

SnapshotTable& Snapshots() {
    // The table is allocated once and never deleted, so it is never destroyed, even while the
    // process exits.
    static auto* t = new SnapshotTable;
    return *t;
}

bool CloseSnapshot(HANDLE h) {
    auto& t = Snapshots();
    std::lock_guard<std::mutex> g(t.lock);
    // Returns whether h named an open snapshot. Closing the same handle again returns false.
    return t.snapshots.erase(reinterpret_cast<std::uintptr_t>(h)) > 0;
}

BOOL Entry(HANDLE snapshot, PROCESSENTRY32W* entry, bool first) {
    // A short entry is refused before anything is written to it; the test uses dwSize 8 for this.
    if (!entry || entry->dwSize < sizeof(PROCESSENTRY32W)) return Fail(ERROR_INVALID_PARAMETER);
    auto& t = Snapshots();
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.snapshots.find(reinterpret_cast<std::uintptr_t>(snapshot));
    if (it == t.snapshots.end()) return Fail(ERROR_INVALID_HANDLE);
    Snapshot& s = *it->second;
    // First resets the cursor, so Process32FirstW restarts the walk over the same saved list.
    if (first) s.next = 0;
    // Once past the end, the cursor stays there, so each further Next call also fails with
    // ERROR_NO_MORE_FILES.
    if (s.next >= s.programs.size()) return Fail(ERROR_NO_MORE_FILES);
    const ce::RunningProgram& p = s.programs[s.next++];
    // The caller's dwSize is kept across the zeroing; fields not set below, such as the heap and
    // module ids, stay 0.
    const DWORD size = entry->dwSize;
    *entry = PROCESSENTRY32W{};
    entry->dwSize = size;
    entry->cntUsage = 1;
    entry->th32ProcessID = p.pid;
    entry->cntThreads = p.threads;
    entry->th32ParentProcessID = p.parentPid;
    // A handheld path is at most 259 characters; a longer one is cut to the slot.
    const std::size_t n = std::min<std::size_t>(p.path.size(), 259);
    std::copy_n(p.path.data(), n, entry->szExeFile);
    entry->szExeFile[n] = 0;
    return TRUE;
}

}  // namespace

namespace ce {

// Each "<pid>.pid" file in the programs folder holds the pid, the handheld path in UTF-8, and an
// optional command line, one per line.
std::vector<RunningProgram> RunningPrograms() {
    std::vector<RunningProgram> found;
    const auto dir = StateDir();
    if (dir.empty()) return found;
    const DeviceState state(dir);
    std::error_code ec;
    // With an error code instead of an exception, a missing programs folder simply yields an empty
    // list.
    for (const auto& e : std::filesystem::directory_iterator(state.ProgramsDir(), ec)) {
        if (e.path().extension() != ".pid") continue;
        std::ifstream in(e.path());
        std::string pidText, path, commandLine;
        if (!std::getline(in, pidText) || !std::getline(in, path)) continue;
        std::getline(in, commandLine);
        const long pid = std::strtol(pidText.c_str(), nullptr, 10);
        // The pid must be above 1 and the file's name must be its exact decimal form, so a
        // "0123.pid" file holding 123 is skipped.
        if (pid <= 1 || std::to_string(pid) != e.path().stem().string()) continue;
        const unsigned long long start = platform::ProcessStartTime(pid);
        // A start time of 0 means no such process exists; IsProgramOf then rules out a pid that
        // another process now uses.
        if (start == 0 || !IsProgramOf(pid, dir.string(), path)) continue;
        RunningProgram p;
        p.pid = static_cast<DWORD>(pid);
        p.start = start;
        p.path = platform::Utf8ToWide(path);
        p.commandLine = platform::Utf8ToWide(commandLine);
        ProcessCounts(pid, &p.parentPid, &p.threads);
        found.push_back(std::move(p));
    }
    std::sort(found.begin(), found.end(), [](const RunningProgram& a, const RunningProgram& b) {
        // Oldest first; programs with the same start time come in pid order, so the order is
        // total.
        return a.start != b.start ? a.start < b.start : a.pid < b.pid;
    });
    return found;
}

}  // namespace ce

extern "C" {
HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD) { return ce::TakeProcessSnapshot(flags); }
BOOL Process32FirstW(HANDLE snapshot, PROCESSENTRY32W* entry) { return Entry(snapshot, entry, true); }
BOOL Process32NextW(HANDLE snapshot, PROCESSENTRY32W* entry) { return Entry(snapshot, entry, false); }
BOOL CloseToolhelp32Snapshot(HANDLE snapshot) { return ce::CloseProcessSnapshot(snapshot); }
}  // extern "C"

namespace ce {

BOOL SnapshotEntry(HANDLE snapshot, PROCESSENTRY32W* entry, bool first) {
    return Entry(snapshot, entry, first);
}

HANDLE TakeProcessSnapshot(DWORD flags) {
    static std::once_flag once;
    // The handle closer is registered once, before the first snapshot exists, which is what lets
    // CloseHandle close snapshots.
    std::call_once(once, [] { platform::RegisterHandleCloser(&CloseSnapshot); });
    if (!(flags & TH32CS_SNAPPROCESS)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    // Outside a handheld the call fails with ERROR_PATH_NOT_FOUND before the library is looked
    // for.
    if (ce::StateDir().empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    DWORD error = 0;
    const auto library = ce::HostPath(u"\\Windows\\toolhelp.dll", &error);
    struct stat st {};
    // The library must be a regular file; a folder with that name also fails with 126.
    if (!library || ::stat(library->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        SetLastError(kModuleNotFound);
        return INVALID_HANDLE_VALUE;
    }
    auto snapshot = std::make_unique<Snapshot>();
    // The program list is gathered before the table lock is taken; only the insertion is locked.
    snapshot->programs = ce::RunningPrograms();
    auto& t = Snapshots();
    std::lock_guard<std::mutex> g(t.lock);
    // Handles run 0x20003, 0x20007, 0x2000B and so on. Each step of 4 keeps the value at 3 mod 4,
    // and no value is handed out twice in a process.
    const std::uintptr_t value = t.next;
    t.next += 4;
    t.snapshots.emplace(value, std::move(snapshot));
    SetLastError(ERROR_SUCCESS);
    return reinterpret_cast<HANDLE>(value);
}

BOOL CloseProcessSnapshot(HANDLE snapshot) {
    // An unknown handle, or one already closed, gives ERROR_INVALID_HANDLE.
    return CloseSnapshot(snapshot) ? TRUE : Fail(ERROR_INVALID_HANDLE);
}

}  // namespace ce
