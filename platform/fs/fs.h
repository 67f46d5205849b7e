// The handheld's file system: device paths ("\Windows\ZELK62INVOKE.DLL", "\veta\runview.exe")
// mapped onto a root folder on the host.
//
// A device path is absolute from the root; "\" and "/" both separate its elements, empty elements
// and "." are skipped, and a relative path counts from the root too. Every element is looked up
// without regard to case (as the handheld's file system does); an element that does not exist
// keeps the spelling asked for, so a file or folder is created with the name the program gave.
//
// Nothing may leave the root: ".." is refused, as are host paths in any disguise (a drive letter,
// "\\server\share", "\\.\COM1" device names, which are serial ports and not files), NUL and control
// characters, the characters the handheld refuses in names (: * ? " < > |), and symbolic links
// inside the root that lead outside it (each existing element is checked where it really leads).
//
// When the host folder holds two names that differ only in case, the one spelled exactly as asked
// wins; otherwise the first in byte order of the host names ("ABC" before "Abc" before "abc").
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/core/file_types.h"
#include "platform/core/types.h"

inline constexpr DWORD ERROR_DIR_NOT_EMPTY = 145;
inline constexpr DWORD ERROR_DISK_FULL = 112;

namespace platform::fs {

enum class Error {
    InvalidName,   // a character or form that is not a device path
    OutsideRoot,   // ".." or a link that leads out of the root
    NotFound,      // the last element does not exist
    PathNotFound,  // a folder on the way does not exist (or is a file)
    Exists,        // CREATE_NEW on an existing file, a folder that exists
    AccessDenied,  // permissions, a folder where a file is wanted, the root itself
    NotEmpty,      // removing a folder that holds something
    NoRoot,        // no device root configured
    Io,            // any other failure of the host
    WriteProtected,  // a change under a folder mounted read-only (a locked card)
    DiskFull,        // more bytes than a card of limited size has free
};

const char* ErrorText(Error e);
// The error code a handheld or remote-API call reports for it (Exists gives ERROR_ALREADY_EXISTS;
// a file creation that wants ERROR_FILE_EXISTS says so itself).
DWORD ToWin32(Error e);
// The error for a host errno.
Error FromErrno(int err);

// A value or an error.
template <class T>
class Result {
  public:
    Result(T value) : v_(std::move(value)) {}
    Result(Error e) : v_(e) {}
    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    Error error() const { return std::get<1>(v_); }
    T& value() { return std::get<0>(v_); }
    const T& value() const { return std::get<0>(v_); }
    T& operator*() { return value(); }
    const T& operator*() const { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

  private:
    std::variant<T, Error> v_;
};

// Success or an error.
class Status {
  public:
    Status() = default;
    Status(Error e) : e_(e) {}
    bool ok() const { return !e_; }
    explicit operator bool() const { return ok(); }
    Error error() const { return *e_; }

  private:
    std::optional<Error> e_;
};

struct DirEntry {
    std::u16string name;  // the device name (the host name as UTF-16)
    bool folder = false;
    std::uint64_t size = 0;  // 0 for a folder
    DWORD attributes = 0;
};

// An open file on the device root (move-only; closes itself).
class File {
  public:
    File() = default;
    explicit File(int fd) : fd_(fd) {}
    File(File&& other) noexcept
        : fd_(std::exchange(other.fd_, -1)),
          writeProtected_(std::exchange(other.writeProtected_, false)),
          card_(std::move(other.card_)),
          capacity_(std::exchange(other.capacity_, std::nullopt)) {}
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File() { Close(); }

    bool IsOpen() const { return fd_ >= 0; }
    int Fd() const { return fd_; }
    void Close();

    // Reads up to buffer.size() bytes at the file position; 0 at the end.
    Result<std::size_t> Read(std::span<std::byte> buffer);
    // Writes all of data at the file position; on a card that fills up, what fits, and the count
    // says how much (less than data's size).
    Result<std::size_t> Write(std::span<const std::byte> data);
    // Moves the position (FILE_BEGIN, FILE_CURRENT, FILE_END); returns the new position.
    Result<std::uint64_t> Seek(std::int64_t distance, DWORD moveMethod);
    // Ends the file at the current position.
    Status SetEnd();
    Result<std::uint64_t> Size() const;
    // Makes what was written durable.
    Status Sync();
    // A file of a write-protected card opened for writing: it opens, and its writes and SetEnd
    // fail with Error::WriteProtected, as the card refuses them.
    void SetWriteProtected() { writeProtected_ = true; }
    // A file on a card of `capacity` bytes in all, whose files lie under the host folder `card`:
    // a write takes no more than the card has free.
    void LimitTo(std::filesystem::path card, std::uint64_t capacity) {
        card_ = std::move(card);
        capacity_ = capacity;
    }

  private:
    int fd_ = -1;
    bool writeProtected_ = false;
    std::filesystem::path card_;
    std::optional<std::uint64_t> capacity_;
};

// The bytes the regular files under a host folder hold, every level down (what a card holds).
std::uint64_t BytesUnder(const std::filesystem::path& folder);

class DeviceRoot {
  public:
    explicit DeviceRoot(std::filesystem::path hostFolder);

    // The host folder (absolute, links resolved).
    const std::filesystem::path& HostRoot() const { return root_; }

    // Shows another host folder as the folder `name` at the top of this root (a storage card:
    // "\CF Card"). Paths under it resolve inside that folder and may not leave it, as paths may
    // not leave this root; the folder itself is listed in "\" and cannot be removed or opened.
    void Mount(std::u16string name, std::filesystem::path hostFolder);
    // The same for a write-protected card, whose switch the card sees at each write: it is read
    // as any folder; an existing file on it opens for writing (in any creation mode) but keeps
    // its bytes, and its writes fail (File::SetWriteProtected); creating a file, deleting one and
    // making or removing a folder fail with Error::WriteProtected.
    void MountReadOnly(std::u16string name, std::filesystem::path hostFolder);
    // The same for a card of `capacity` bytes in all: a write that would hold more writes what
    // fits and fails with Error::DiskFull (WriteFile, File::Write), a copy onto it that does not
    // fit is refused.
    void MountLimited(std::u16string name, std::filesystem::path hostFolder,
                      std::uint64_t capacity);
    // The bytes still free on the card the path lies on; none where nothing limits them.
    std::optional<std::uint64_t> FreeBytes(std::u16string_view devicePath) const;
    // Error::WriteProtected when the path lies on a read-only mount, else nothing.
    Status CheckWritable(std::u16string_view devicePath) const;

    // The host path of a device path: every existing element found without regard to case and
    // checked to stay inside the root, missing elements kept as asked. "" or "\" is the root.
    Result<std::filesystem::path> Resolve(std::u16string_view devicePath) const;

    // Creates every missing folder along the path (an existing folder is fine).
    Status CreateFolders(std::u16string_view devicePath) const;
    // Creates one folder; its parent must exist. Error::Exists when it is there already.
    Status CreateFolder(std::u16string_view devicePath) const;
    // Removes an empty folder.
    Status RemoveFolder(std::u16string_view devicePath) const;

    // Opens a file. access: GENERIC_READ and/or GENERIC_WRITE; creation: CREATE_NEW,
    // CREATE_ALWAYS, OPEN_EXISTING, OPEN_ALWAYS or TRUNCATE_EXISTING.
    Result<File> Open(std::u16string_view devicePath, DWORD access, DWORD creation) const;
    // The whole file.
    Result<std::vector<std::byte>> ReadFile(std::u16string_view devicePath) const;
    // Replaces the whole file: written beside it and renamed over it once complete and on disk,
    // so a failure leaves the old file (or none), never a half-written one.
    Status WriteFile(std::u16string_view devicePath, std::span<const std::byte> data) const;
    Status DeleteFile(std::u16string_view devicePath) const;

    // The folder's entries in name order (without "." and ".."). Host names that no device path
    // could name (with "\", control characters or not UTF-8) are left out.
    Result<std::vector<DirEntry>> List(std::u16string_view devicePath) const;
    Result<std::uint64_t> FileSize(std::u16string_view devicePath) const;
    // FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_READONLY, or FILE_ATTRIBUTE_NORMAL alone.
    Result<DWORD> Attributes(std::u16string_view devicePath) const;

  private:
    struct Resolved {
        std::filesystem::path host;   // where the path leads (links followed)
        std::filesystem::path entry;  // the folder entry of the last element itself
        bool exists = false;          // the last element exists
        bool parentExists = false;    // every element before the last exists as a folder
        bool isRoot = false;
        bool readOnly = false;        // it lies on a read-only mount
        std::optional<std::uint64_t> capacity;  // the size of the card it lies on, when limited
        std::filesystem::path card;             // that card's host folder
    };
    Result<Resolved> Walk(std::u16string_view devicePath) const;
    bool Inside(const std::filesystem::path& canonical) const;
    // The mounted folder a path lies in, with the path's rest inside it; null for none.
    const DeviceRoot* MountOf(std::u16string_view devicePath, std::u16string* rest) const;

    std::filesystem::path root_;
    bool readOnly_ = false;
    std::optional<std::uint64_t> capacity_;
    std::vector<std::pair<std::u16string, std::shared_ptr<DeviceRoot>>> mounts_;
};

// The process's device root: the folder named by PLATFORM_DEVICE_ROOT (Error::NoRoot when unset).
Result<DeviceRoot> DefaultRoot();

}  // namespace platform::fs
