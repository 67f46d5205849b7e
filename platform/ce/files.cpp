// The handheld's file calls over its file system (the state folder's fs/).

#include <sys/stat.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "platform/ce/ce.h"
#include "platform/ce/device_file.h"
#include "platform/ce/devices.h"
#include "platform/ce/device_state.h"
#include "platform/ce/file_time.h"
#include "platform/core/text.h"
#include "platform/fs/fs.h"

namespace {

// One open of a file. The access and share bits are kept from the open for later checks. The
// device and inode number say which host file it is, so other opens and deletes of the same file
// can be found whatever name they use; both stay 0 if fstat fails.
struct OpenFile {
    platform::fs::File file;
    DWORD access = 0;
    DWORD share = 0;
    dev_t dev = 0;
    ino_t ino = 0;
};

// Open files of this process by handle value. Handle values are small numbers that no kernel
// object of the core layer can have (those are heap addresses).
struct FileTable {
    std::mutex lock;
    std::map<std::uintptr_t, std::shared_ptr<OpenFile>> files;
    // Each open takes this value and moves it on by 4 (0x10000, 0x10004, 0x10008 …). Values are
    // never given out twice.
    std::uintptr_t next = 0x10000;
};

// Made on first use and never destroyed, so it can still be used by calls made while other statics
// are torn down.
FileTable& Files() {
    static auto* t = new FileTable;
    return *t;
}

// Declared ahead because RegisterCloser names it before its body.
bool CloseFileHandle(HANDLE h);

// Called from CreateFileW, so the core layer's CloseHandle learns of file handles before any
// exists. call_once keeps concurrent first opens from registering it twice.
void RegisterCloser() {
    static std::once_flag once;
    std::call_once(once, [] { platform::RegisterHandleCloser(&CloseFileHandle); });
}

// Returns false for any value not in the table.
bool CloseFileHandle(HANDLE h) {
    auto& t = Files();
    std::shared_ptr<OpenFile> f;
    {
        std::lock_guard<std::mutex> g(t.lock);
        auto it = t.files.find(reinterpret_cast<std::uintptr_t>(h));
        if (it == t.files.end()) return false;
        // The shared pointer is moved out, and the local `f` releases it only after the lock is
        // dropped. A ReadFile or WriteFile that already holds its own copy from Lookup keeps the
        // file open until it returns.
        f = std::move(it->second);
        t.files.erase(it);
    }
    return true;  // the file closes when the last call using it is done
}

// Returns a shared copy, so the caller can use the file after the lock is released, even if the
// handle is closed meanwhile.
std::shared_ptr<OpenFile> Lookup(HANDLE h) {
    auto& t = Files();
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.files.find(reinterpret_cast<std::uintptr_t>(h));
    if (it == t.files.end()) return nullptr;
    return it->second;
}

// Without a state folder every file call fails with ERROR_PATH_NOT_FOUND. Otherwise the root is
// rebuilt from the state folder on each call.
std::optional<platform::fs::DeviceRoot> Root(DWORD* error) {
    auto dir = ce::StateDir();
    if (dir.empty()) {
        *error = ERROR_PATH_NOT_FOUND;
        return std::nullopt;
    }
    return ce::DeviceState(dir).FileSystem();
}

// A null string becomes an empty view.
std::u16string_view Wide(LPCWSTR s) {
    return s ? std::u16string_view(s, wcslen16(s)) : std::u16string_view();
}

using ce::Fail;

// Whether a new open (access, share) may join the opens of the same file.
bool SharingAllows(const OpenFile& other, DWORD access, DWORD share) {
    // conflicts(acc, sh) is true when acc asks for reading or writing that sh does not share. Both
    // directions are checked. With a reader open (GENERIC_READ, FILE_SHARE_READ), a new
    // GENERIC_WRITE open conflicts with the reader's share and is refused. A second reader with
    // FILE_SHARE_READ passes both ways.
    auto conflicts = [](DWORD acc, DWORD sh) {
        return ((acc & GENERIC_READ) && !(sh & FILE_SHARE_READ)) ||
               ((acc & GENERIC_WRITE) && !(sh & FILE_SHARE_WRITE));
    };
    return !conflicts(access, other.share) && !conflicts(other.access, share);
}

}  // namespace

// The security, flags and template arguments are ignored.
HANDLE CreateFileW(LPCWSTR fileName, DWORD access, DWORD shareMode, void*, DWORD creation, DWORD,
                   HANDLE) {
    RegisterCloser();
    if (!fileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    // A device name opens the handheld's device of that name, never a file.
    if (auto device = ce::DeviceName(Wide(fileName))) return ce::OpenDevice(*device, access);
    DWORD error = 0;
    auto root = Root(&error);
    if (!root) {
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    auto& t = Files();
    // The sharing check and the open happen under the table lock, so two opens cannot both pass.
    std::lock_guard<std::mutex> g(t.lock);
    bool existed = false;
    // A name that does not resolve skips the sharing check; Open then reports the error.
    auto host = root->Resolve(Wide(fileName));
    if (host) {
        struct stat st {};
        if (::stat(host->c_str(), &st) == 0) {
            existed = true;
            for (const auto& [h, other] : t.files) {
                if (other->dev == st.st_dev && other->ino == st.st_ino &&
                    !SharingAllows(*other, access, shareMode)) {
                    SetLastError(ERROR_SHARING_VIOLATION);
                    return INVALID_HANDLE_VALUE;
                }
            }
        }
    }
    // Open is also done under the lock, so a DeleteFileW cannot remove the file between the check
    // and the open.
    auto opened = root->Open(Wide(fileName), access, creation);
    if (!opened) {
        // Exists comes from CREATE_NEW on an existing file and gives ERROR_FILE_EXISTS; other
        // errors go through ToWin32.
        SetLastError(opened.error() == platform::fs::Error::Exists
                         ? ERROR_FILE_EXISTS
                         : platform::fs::ToWin32(opened.error()));
        return INVALID_HANDLE_VALUE;
    }
    auto f = std::make_shared<OpenFile>();
    f->file = std::move(*opened);
    f->access = access;
    f->share = shareMode;
    struct stat st {};
    // Taken from the open descriptor rather than the path, so dev and ino name the file actually
    // opened.
    if (::fstat(f->file.Fd(), &st) == 0) {
        f->dev = st.st_dev;
        f->ino = st.st_ino;
    }
    std::uintptr_t value = t.next;
    t.next += 4;
    t.files.emplace(value, std::move(f));
    // On success, an existing file opened with OPEN_ALWAYS or CREATE_ALWAYS reports
    // ERROR_ALREADY_EXISTS. Every other success clears the last error.
    SetLastError((existed && (creation == OPEN_ALWAYS || creation == CREATE_ALWAYS))
                     ? ERROR_ALREADY_EXISTS
                     : ERROR_SUCCESS);
    return reinterpret_cast<HANDLE>(value);
}

// A device handle goes to its device before the file table is searched.
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, DWORD* read, void*) {
    if (read) *read = 0;
    if (auto device = ce::LookupDevice(file)) return device->Read(buffer, toRead, read);
    auto f = Lookup(file);
    if (!f) return Fail(ERROR_INVALID_HANDLE);
    if (!(f->access & GENERIC_READ)) return Fail(ERROR_ACCESS_DENIED);
    if (!buffer && toRead > 0) return Fail(ERROR_INVALID_PARAMETER);
    std::size_t done = 0;
    auto* p = static_cast<std::byte*>(buffer);
    // A single Read may return fewer bytes, so it loops until toRead bytes are read or a read
    // returns 0. For a 10-byte file read at offset 8 with toRead 5, the reads return 2 then 0,
    // giving *read = 2 and TRUE. On an error, *read still holds the bytes read before it.
    while (done < toRead) {
        auto n = f->file.Read(std::span<std::byte>(p + done, toRead - done));
        if (!n) {
            if (read) *read = static_cast<DWORD>(done);
            return Fail(platform::fs::ToWin32(n.error()));
        }
        if (*n == 0) break;  // end of file
        done += *n;
    }
    if (read) *read = static_cast<DWORD>(done);
    return TRUE;
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD toWrite, DWORD* written, void*) {
    if (written) *written = 0;
    if (auto device = ce::LookupDevice(file)) return device->Write(buffer, toWrite, written);
    auto f = Lookup(file);
    if (!f) return Fail(ERROR_INVALID_HANDLE);
    if (!(f->access & GENERIC_WRITE)) return Fail(ERROR_ACCESS_DENIED);
    if (!buffer && toWrite > 0) return Fail(ERROR_INVALID_PARAMETER);
    // A single Write. A short count means the card's capacity was reached. Writing 16 bytes with
    // 10 free sets *written to 10 and fails with ERROR_DISK_FULL.
    auto n =
        f->file.Write(std::span<const std::byte>(static_cast<const std::byte*>(buffer), toWrite));
    if (!n) return Fail(platform::fs::ToWin32(n.error()));
    if (written) *written = static_cast<DWORD>(*n);
    // A full card took what fit.
    if (*n < toWrite) return Fail(ERROR_DISK_FULL);
    return TRUE;
}

BOOL GetFileTime(HANDLE file, FILETIME* creation, FILETIME* lastAccess, FILETIME* lastWrite) {
    auto f = Lookup(file);
    if (!f) return Fail(ERROR_INVALID_HANDLE);
    struct stat st {};
    // Failure of fstat on the open descriptor is reported as ERROR_ACCESS_DENIED.
    if (::fstat(f->file.Fd(), &st) != 0) return Fail(ERROR_ACCESS_DENIED);
    // One time per file: the creation time is the last-write time.
    if (creation) *creation = ce::ToFileTime(st.st_mtim);
    if (lastAccess) *lastAccess = ce::ToFileTime(st.st_atim);
    if (lastWrite) *lastWrite = ce::ToFileTime(st.st_mtim);
    return TRUE;
}

DWORD GetFileSize(HANDLE file, DWORD* sizeHigh) {
    auto f = Lookup(file);
    if (!f) {
        SetLastError(ERROR_INVALID_HANDLE);
        return INVALID_FILE_SIZE;
    }
    auto size = f->file.Size();
    if (!size) {
        SetLastError(platform::fs::ToWin32(size.error()));
        return INVALID_FILE_SIZE;
    }
    // The size is split into two words. A size of 0x100000005 returns 5 with *sizeHigh 1.
    if (sizeHigh) *sizeHigh = static_cast<DWORD>(*size >> 32);
    // Cleared on success, so a caller can tell a real low word of 0xFFFFFFFF from
    // INVALID_FILE_SIZE.
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(*size);
}

DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distanceHigh, DWORD moveMethod) {
    auto f = Lookup(file);
    if (!f) {
        SetLastError(ERROR_INVALID_HANDLE);
        return INVALID_SET_FILE_POINTER;
    }
    // Without a high word the distance is a signed 32-bit number; with one, a 64-bit one.
    std::int64_t move =
        distanceHigh
            ? static_cast<std::int64_t>(
                  (static_cast<std::uint64_t>(static_cast<std::uint32_t>(*distanceHigh)) << 32) |
                  static_cast<std::uint32_t>(distance))
            : static_cast<std::int64_t>(distance);
    // Unknown move methods are refused before any seek.
    if (moveMethod != FILE_BEGIN && moveMethod != FILE_CURRENT && moveMethod != FILE_END) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    auto pos = f->file.Seek(move, moveMethod);
    if (!pos) {
        SetLastError(platform::fs::ToWin32(pos.error()));
        return INVALID_SET_FILE_POINTER;
    }
    // Without a high word the position must fit 32 bits and differ from 0xFFFFFFFF, which is
    // INVALID_SET_FILE_POINTER.
    if (!distanceHigh && *pos > 0xFFFFFFFEull) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    if (distanceHigh) *distanceHigh = static_cast<LONG>(*pos >> 32);
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(*pos);
}

BOOL SetEndOfFile(HANDLE file) {
    auto f = Lookup(file);
    if (!f) return Fail(ERROR_INVALID_HANDLE);
    // Truncating needs write access, as writing does.
    if (!(f->access & GENERIC_WRITE)) return Fail(ERROR_ACCESS_DENIED);
    auto s = f->file.SetEnd();
    if (!s) return Fail(platform::fs::ToWin32(s.error()));
    return TRUE;
}

BOOL DeleteFileW(LPCWSTR fileName) {
    if (!fileName) return Fail(ERROR_INVALID_PARAMETER);
    DWORD error = 0;
    auto root = Root(&error);
    if (!root) return Fail(error);
    auto& t = Files();
    // The table lock is held through the delete, so no CreateFileW can open the file between the
    // check and the removal.
    std::lock_guard<std::mutex> g(t.lock);
    auto host = root->Resolve(Wide(fileName));
    if (host) {
        // A file that is open cannot be deleted.
        struct stat st {};
        if (::stat(host->c_str(), &st) == 0) {
            for (const auto& [h, other] : t.files)
                if (other->dev == st.st_dev && other->ino == st.st_ino)
                    return Fail(ERROR_SHARING_VIOLATION);
        }
    }
    auto s = root->DeleteFile(Wide(fileName));
    if (!s) return Fail(platform::fs::ToWin32(s.error()));
    return TRUE;
}

DWORD GetFileAttributesW(LPCWSTR fileName) {
    if (!fileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_FILE_ATTRIBUTES;
    }
    DWORD error = 0;
    auto root = Root(&error);
    if (!root) {
        SetLastError(error);
        return INVALID_FILE_ATTRIBUTES;
    }
    // The attribute bits come straight from the root.
    auto a = root->Attributes(Wide(fileName));
    if (!a) {
        SetLastError(platform::fs::ToWin32(a.error()));
        return INVALID_FILE_ATTRIBUTES;
    }
    return *a;
}

BOOL CreateDirectoryW(LPCWSTR path, void*) {
    if (!path) return Fail(ERROR_INVALID_PARAMETER);
    DWORD error = 0;
    auto root = Root(&error);
    if (!root) return Fail(error);
    // Failures of the folder calls, such as a folder that is not empty or a write-protected card,
    // reach the caller through ToWin32.
    auto s = root->CreateFolder(Wide(path));
    if (!s) return Fail(platform::fs::ToWin32(s.error()));
    return TRUE;
}

BOOL RemoveDirectoryW(LPCWSTR path) {
    if (!path) return Fail(ERROR_INVALID_PARAMETER);
    DWORD error = 0;
    auto root = Root(&error);
    if (!root) return Fail(error);
    auto s = root->RemoveFolder(Wide(path));
    if (!s) return Fail(platform::fs::ToWin32(s.error()));
    return TRUE;
}

namespace ce {

// Maps a handheld path to its host path by the same resolution the file calls use. error may be
// null when the reason is not wanted.
std::optional<std::filesystem::path> HostPath(std::u16string_view devicePath, DWORD* error) {
    DWORD e = 0;
    auto root = Root(&e);
    if (!root) {
        if (error) *error = e;
        return std::nullopt;
    }
    auto host = root->Resolve(devicePath);
    if (!host) {
        if (error) *error = platform::fs::ToWin32(host.error());
        return std::nullopt;
    }
    return *host;
}

}  // namespace ce
