// Folder searches, file copies and file times on the handheld's file system.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/ce/ce.h"
#include "platform/ce/devices.h"
#include "platform/ce/device_model.h"
#include "platform/ce/device_state.h"
#include "platform/ce/file_time.h"
#include "platform/core/text.h"
#include "platform/fs/fs.h"

namespace {

using ce::Fail;

// A null pointer gives an empty view, so callers can pass it on without checking first; otherwise
// the length comes from wcslen16.
std::u16string_view Wide(LPCWSTR s) {
    return s ? std::u16string_view(s, wcslen16(s)) : std::u16string_view();
}

// An empty state directory means there is no device state, and callers turn the nullopt into
// ERROR_PATH_NOT_FOUND. A new DeviceState is opened on every call.
std::optional<platform::fs::DeviceRoot> Root() {
    auto dir = ce::StateDir();
    if (dir.empty()) return std::nullopt;
    return ce::DeviceState(dir).FileSystem();
}

// One open search. All matching entries are collected up front, and next is the index
// FindNextFileW hands out next. StartSearch sets it to 1 because it returns entry 0 itself.
struct Search {
    std::vector<WIN32_FIND_DATAW> entries;
    std::size_t next = 0;
};

// Maps each search handle value to its search. The mutex guards both the map and the next counter.
struct SearchTable {
    std::mutex lock;
    std::map<std::uintptr_t, std::unique_ptr<Search>> searches;
    // Values 2 mod 4 above the open files' range: no file handle (0 mod 4) nor heap object has one.
    std::uintptr_t next = 0x10002;
};

SearchTable& Searches() {
    // The table is allocated once and never deleted, so searches stay usable in calls made during
    // process exit.
    static auto* t = new SearchTable;
    return *t;
}

// Returns whether the handle named an open search. It serves FindClose and is also registered as a
// handle closer.
bool CloseSearch(HANDLE h) {
    auto& t = Searches();
    std::lock_guard<std::mutex> g(t.lock);
    return t.searches.erase(reinterpret_cast<std::uintptr_t>(h)) > 0;
}

// Stats the host file, and returns false when that fails so the caller drops the entry. The
// attribute is exactly one of directory, read-only (owner write bit clear) or normal. The creation
// time copies the write time. Only files get a size, split into 32-bit halves: 5 GiB = 0x140000000
// gives high 1, low 0x40000000. The result of copying the name into the 260-slot cFileName decides
// whether the entry is kept.
bool FillEntry(const std::filesystem::path& host, const std::u16string& name,
               WIN32_FIND_DATAW* out) {
    struct stat st {};
    if (::stat(host.c_str(), &st) != 0) return false;
    *out = WIN32_FIND_DATAW{};
    out->dwFileAttributes = S_ISDIR(st.st_mode)           ? FILE_ATTRIBUTE_DIRECTORY
                            : (st.st_mode & S_IWUSR) == 0 ? FILE_ATTRIBUTE_READONLY
                                                          : FILE_ATTRIBUTE_NORMAL;
    out->ftLastWriteTime = ce::ToFileTime(st.st_mtim);
    out->ftCreationTime = out->ftLastWriteTime;
    out->ftLastAccessTime = ce::ToFileTime(st.st_atim);
    if (!S_ISDIR(st.st_mode)) {
        out->nFileSizeHigh = static_cast<DWORD>(static_cast<std::uint64_t>(st.st_size) >> 32);
        out->nFileSizeLow = static_cast<DWORD>(st.st_size);
    }
    return platform::CopyWideToSlot(out->cFileName, 260, name);
}

// Makes a search of the entries found (at least one) and gives its first entry.
HANDLE StartSearch(std::unique_ptr<Search> search, WIN32_FIND_DATAW* data) {
    *data = search->entries[0];
    // Entry 0 was just given to the caller, so the first FindNextFileW returns entry 1.
    search->next = 1;
    auto& t = Searches();
    std::lock_guard<std::mutex> g(t.lock);
    // Handles run 0x10002, 0x10006, 0x1000A and so on. The counter only grows, so a closed
    // handle's value is never handed out again.
    const std::uintptr_t value = t.next;
    t.next += 4;
    t.searches.emplace(value, std::move(search));
    SetLastError(ERROR_SUCCESS);
    return reinterpret_cast<HANDLE>(value);
}

// Runs at the start of both FindFirst functions, so the closer is registered before any search
// handle can exist.
void RegisterSearchCloser() {
    static std::once_flag once;
    std::call_once(once, [] { platform::RegisterHandleCloser(&CloseSearch); });
}

}  // namespace

// Lists the storage cards recorded in the device state as folder entries, forcing their attributes
// to directory plus temporary. A card whose host path cannot be stat'ed is skipped. With no state
// directory or no usable card the result is ERROR_NO_MORE_FILES.
HANDLE FindFirstFlashCard(WIN32_FIND_DATAW* data) {
    RegisterSearchCloser();
    if (!data) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const auto dir = ce::StateDir();
    auto search = std::make_unique<Search>();
    if (!dir.empty()) {
        for (const ce::StorageCard& card : ce::DeviceState(dir).LoadCards()) {
            WIN32_FIND_DATAW found;
            if (FillEntry(card.host, card.name, &found)) {
                found.dwFileAttributes = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_TEMPORARY;
                search->entries.push_back(found);
            }
        }
    }
    if (search->entries.empty()) {
        SetLastError(ERROR_NO_MORE_FILES);
        return INVALID_HANDLE_VALUE;
    }
    return StartSearch(std::move(search), data);
}

// Flash-card searches live in the same table as file searches, so they are continued and closed in
// the same way.
BOOL FindNextFlashCard(HANDLE search, WIN32_FIND_DATAW* data) { return FindNextFileW(search, data); }

// Splits the pattern at its last slash or backslash: "\Docs\*.txt" lists "\Docs" for "*.txt", and
// "*.txt" lists the root folder "". A folder that cannot be listed gives ERROR_PATH_NOT_FOUND.
// Names that match but do not resolve or cannot be stat'ed are dropped, and no entry left gives
// ERROR_FILE_NOT_FOUND.
HANDLE FindFirstFileW(LPCWSTR pattern, WIN32_FIND_DATAW* data) {
    RegisterSearchCloser();
    if (!pattern || !data) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    auto root = Root();
    if (!root) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    const std::u16string_view text = Wide(pattern);
    const std::size_t cut = text.find_last_of(u"\\/");
    const std::u16string_view folder = cut == std::u16string_view::npos ? u"" : text.substr(0, cut);
    const std::u16string_view last = cut == std::u16string_view::npos ? text : text.substr(cut + 1);
    auto listed = root->List(folder);
    if (!listed) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    auto search = std::make_unique<Search>();
    for (const auto& entry : *listed) {
        if (!platform::MatchesFilePattern(last, entry.name)) continue;
        // With an empty folder the rebuilt path is "\name".
        std::u16string path(folder);
        path += u'\\';
        path += entry.name;
        auto host = root->Resolve(path);
        WIN32_FIND_DATAW found;
        if (host && FillEntry(*host, entry.name, &found)) search->entries.push_back(found);
    }
    if (search->entries.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    return StartSearch(std::move(search), data);
}

BOOL FindNextFileW(HANDLE handle, WIN32_FIND_DATAW* data) {
    // The entry is copied while the lock is held. A finished search keeps failing with
    // ERROR_NO_MORE_FILES until it is closed.
    if (!data) return Fail(ERROR_INVALID_PARAMETER);
    auto& t = Searches();
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.searches.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == t.searches.end()) return Fail(ERROR_INVALID_HANDLE);
    Search& s = *it->second;
    if (s.next >= s.entries.size()) return Fail(ERROR_NO_MORE_FILES);
    *data = s.entries[s.next++];
    return TRUE;
}

BOOL FindClose(HANDLE handle) { return CloseSearch(handle) ? TRUE : Fail(ERROR_INVALID_HANDLE); }

BOOL FileTimeToLocalFileTime(const FILETIME* fileTime, FILETIME* localTime) {
    if (!fileTime || !localTime) return Fail(ERROR_INVALID_PARAMETER);
    *localTime = *fileTime;  // the handheld keeps UTC as its local time
    return TRUE;
}

// FILETIME counts 100-ns units since 1601. Dividing by 10^7 gives seconds, and subtracting
// 11644473600 (the seconds from 1601 to 1970) gives Unix time. Milliseconds are units/10000 mod
// 1000. For example, 116444736000000000 becomes Unix 0, which is 1970-01-01 00:00:00 with
// wDayOfWeek 4.
BOOL FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* out) {
    if (!fileTime || !out) return Fail(ERROR_INVALID_PARAMETER);
    const std::uint64_t units =
        static_cast<std::uint64_t>(fileTime->dwHighDateTime) << 32 | fileTime->dwLowDateTime;
    // Any instant from 1601 on; a time with the top bit set is no time.
    if (units >> 63) return Fail(ERROR_INVALID_PARAMETER);
    const std::time_t unixTime = static_cast<std::time_t>(
        static_cast<std::int64_t>(units / 10000000ull) - 11644473600ll);
    struct tm tm {};
    if (!::gmtime_r(&unixTime, &tm)) return Fail(ERROR_INVALID_PARAMETER);
    *out = SYSTEMTIME{static_cast<WORD>(tm.tm_year + 1900), static_cast<WORD>(tm.tm_mon + 1),
                      static_cast<WORD>(tm.tm_wday),        static_cast<WORD>(tm.tm_mday),
                      static_cast<WORD>(tm.tm_hour),        static_cast<WORD>(tm.tm_min),
                      static_cast<WORD>(tm.tm_sec),
                      static_cast<WORD>((units / 10000ull) % 1000ull)};
    return TRUE;
}

// A null pointer is ignored. The device model's ClockOffset is added to the time_t, so it counts
// as seconds. Milliseconds are always 0.
void GetLocalTime(SYSTEMTIME* out) {
    if (!out) return;
    std::time_t now = std::time(nullptr);
    if (const ce::DeviceModel* model = ce::InstalledDeviceModel())
        now += static_cast<std::time_t>(model->ClockOffset());
    struct tm tm {};
    ::gmtime_r(&now, &tm);  // the handheld keeps UTC as its local time
    *out = SYSTEMTIME{static_cast<WORD>(tm.tm_year + 1900), static_cast<WORD>(tm.tm_mon + 1),
                      static_cast<WORD>(tm.tm_wday),        static_cast<WORD>(tm.tm_mday),
                      static_cast<WORD>(tm.tm_hour),        static_cast<WORD>(tm.tm_min),
                      static_cast<WORD>(tm.tm_sec),         0};
}

// Resolves both paths, checks the target is writable, then requires a regular source file;
// anything else gives ERROR_ACCESS_DENIED. The data goes to a new file "<target>.copy-<pid>-<n>",
// gets the source's times, is synced, and is renamed over the target. The target is therefore
// replaced only once a full copy exists. On any failure the partial file is removed, and ENOSPC
// becomes ERROR_DISK_FULL.
BOOL CopyFileW(LPCWSTR existingFile, LPCWSTR newFile, BOOL failIfExists) {
    if (!existingFile || !newFile) return Fail(ERROR_INVALID_PARAMETER);
    auto root = Root();
    if (!root) return Fail(ERROR_PATH_NOT_FOUND);
    auto from = root->Resolve(Wide(existingFile));
    if (!from) return Fail(platform::fs::ToWin32(from.error()));
    auto to = root->Resolve(Wide(newFile));
    if (!to) return Fail(platform::fs::ToWin32(to.error()));
    if (auto writable = root->CheckWritable(Wide(newFile)); !writable)
        return Fail(platform::fs::ToWin32(writable.error()));

    const int in = ::open(from->c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return Fail(platform::fs::ToWin32(platform::fs::FromErrno(errno)));
    struct stat st {};
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        return Fail(ERROR_ACCESS_DENIED);
    }
    struct stat existing {};
    if (::stat(to->c_str(), &existing) == 0) {
        if (failIfExists) {
            ::close(in);
            return Fail(ERROR_FILE_EXISTS);
        }
        // The same device and inode means both names reach one file. Copying it over itself would
        // truncate the source.
        if (existing.st_dev == st.st_dev && existing.st_ino == st.st_ino) {
            ::close(in);
            return Fail(ERROR_SHARING_VIOLATION);  // a file copied onto itself
        }
    }
    // The copy is made beside the target: a card of limited size must have room for all of it.
    if (const auto free = root->FreeBytes(Wide(newFile));
        free && static_cast<std::uint64_t>(st.st_size) > *free) {
        ::close(in);
        return Fail(ERROR_DISK_FULL);
    }

    // The atomic counter together with the pid keeps concurrent copies from picking the same name,
    // and O_EXCL refuses any name that is already in use.
    static std::atomic<unsigned> counter{0};
    std::filesystem::path temp = *to;
    temp += ".copy-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    const int out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (out < 0) {
        ::close(in);
        return Fail(platform::fs::ToWin32(platform::fs::FromErrno(errno)));
    }
    bool ok = true;
    int error = 0;
    std::vector<char> buffer(256 * 1024);
    for (;;) {
        const ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            ok = got == 0;
            error = errno;
            break;
        }
        // Writes until all the bytes that were read are out, resuming after short writes. A write
        // that returns 0 is treated as ENOSPC.
        for (ssize_t done = 0; done < got && ok;) {
            const ssize_t put = ::write(out, buffer.data() + done, static_cast<std::size_t>(got - done));
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) {
                ok = false;
                error = put < 0 ? errno : ENOSPC;
            } else {
                done += put;
            }
        }
        if (!ok) break;
    }
    ::close(in);
    // futimens takes the access time first and the modification time second, so the copy keeps the
    // source's times.
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (ok && (::futimens(out, times) != 0 || ::fsync(out) != 0)) {
        ok = false;
        error = errno;
    }
    // A close error counts only when nothing failed earlier, so the first error is the one
    // reported.
    if (::close(out) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && ::rename(temp.c_str(), to->c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        return Fail(error == ENOSPC ? ERROR_DISK_FULL : platform::fs::ToWin32(platform::fs::FromErrno(error)));
    }
    return TRUE;
}
