/*
 * Maps device paths onto a host folder and performs file and folder operations there. A device
 * path may use backslashes or slashes, and its elements match without regard to case. Failures
 * come back as Error values, which ToWin32 turns into Win32 codes. Most operations start from
 * Walk: Split checks and splits the path, a first element naming a mount hands the walk to that
 * mount's root, FindEntry picks each host entry, and links are followed only while they stay
 * inside the root. Mounts may be read-only, which turns writes into WriteProtected, or limited to
 * a capacity that File::Write and FreeBytes enforce by summing the bytes under the mount.
 */
#include "platform/fs/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/core/text.h"

namespace platform::fs {

namespace stdfs = std::filesystem;

namespace {

// Counted as the UTF-8 bytes of an element's host spelling; a longer element is an invalid name.
constexpr std::size_t kMaxElementBytes = 255;

bool IsSeparator(char16_t c) {
    return c == u'\\' || c == u'/';
}

// Characters that no element of a device path may hold.
bool IsRefused(char16_t c) {
    // Control characters below 0x20 and DEL are refused along with the punctuation below.
    if (c < 0x20 || c == 0x7F) return true;
    switch (c) {
        case u':':
        case u'*':
        case u'?':
        case u'"':
        case u'<':
        case u'>':
        case u'|':
            return true;
        default:
            return false;
    }
}

// A high surrogate must be followed at once by a low one, and the pair is then skipped; a low one
// on its own, or a high one at the end, is lone.
bool HasLoneSurrogate(std::u16string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        char16_t c = s[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= s.size() || s[i + 1] < 0xDC00 || s[i + 1] > 0xDFFF) return true;
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return true;
        }
    }
    return false;
}

// The elements of a device path, or why it is not one.
Result<std::vector<std::u16string>> Split(std::u16string_view path) {
    // "\\server\share" and "\\.\device": never a file of the root.
    if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) return Error::InvalidName;
    // Every character is checked before splitting, so a refused one anywhere rejects the whole
    // path with InvalidName.
    for (char16_t c : path)
        if (IsRefused(c)) return Error::InvalidName;
    if (HasLoneSurrogate(path)) return Error::InvalidName;
    std::vector<std::u16string> parts;
    std::size_t start = 0;
    // The <= lets the element after the last separator be taken, and an empty path runs once with
    // an empty part, giving no elements. Example: a//./b yields the parts a, (empty), ., b, which
    // give [a, b].
    while (start <= path.size()) {
        std::size_t end = start;
        while (end < path.size() && !IsSeparator(path[end])) ++end;
        std::u16string_view part = path.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == u".") continue;
        // Refused wherever it stands, even where it would stay inside the root, as in a/../b.
        if (part == u"..") return Error::OutsideRoot;
        if (platform::WideToUtf8(part).size() > kMaxElementBytes) return Error::InvalidName;
        parts.emplace_back(part);
    }
    return parts;
}

// A host name as a device name, when a device path could name it.
std::optional<std::u16string> DeviceName(const std::string& host) {
    std::u16string wide = platform::Utf8ToWide(host);
    // Host names that are not valid UTF-8 come back different after the round trip and are left
    // out, so FindEntry never matches them and List never shows them.
    if (platform::WideToUtf8(wide) != host) return std::nullopt;  // not UTF-8
    for (char16_t c : wide)
        if (IsSeparator(c) || IsRefused(c)) return std::nullopt;
    return wide;
}

bool LStat(const stdfs::path& p, struct stat* st) {
    return ::lstat(p.c_str(), st) == 0;
}

// The entry of `dir` that `name` stands for: the exact spelling when it exists, else the first
// entry in host byte order that matches without regard to case.
Result<std::optional<std::string>> FindEntry(const stdfs::path& dir, std::u16string_view name) {
    std::string exact = platform::WideToUtf8(name);
    struct stat st {};
    // The exact spelling is tried first with lstat, so a link itself counts as present and no
    // folder scan is made.
    if (LStat(dir / exact, &st)) return std::optional<std::string>(exact);
    // Any failure other than absence, such as EACCES on the folder, is reported instead of falling
    // back to a scan.
    if (errno != ENOENT) return FromErrno(errno);
    DIR* d = ::opendir(dir.c_str());
    if (!d) return FromErrno(errno);
    std::optional<std::string> best;
    while (dirent* e = ::readdir(d)) {
        std::string entry = e->d_name;
        if (entry == "." || entry == "..") continue;
        auto wide = DeviceName(entry);
        if (!wide || !platform::EqualsNoCase(*wide, name)) continue;
        // The smallest matching name in byte order wins. Example: with README and readme both
        // present, a request for Readme gets README, because uppercase letters sort first.
        if (!best || entry < *best) best = entry;
    }
    ::closedir(d);
    return best;
}

// Where a link leads, as an absolute path without links or dots, also when the place it names
// does not exist (a link to nothing counts where it points). Nullopt for a loop.
std::optional<stdfs::path> FollowLink(stdfs::path p) {
    // More than 40 hops counts as a loop. Each target is made absolute (a relative one against the
    // link's folder), and weakly_canonical resolves the parts that exist.
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code ec;
        stdfs::path target = stdfs::read_symlink(p, ec);
        if (ec) return std::nullopt;
        p = stdfs::weakly_canonical(target.is_absolute() ? target : p.parent_path() / target, ec);
        if (ec) return std::nullopt;
        struct stat st {};
        // Stops at the first place that is not a link or does not exist at all, and returns it as
        // it stands.
        if (!LStat(p, &st) || !S_ISLNK(st.st_mode)) return p;
    }
    return std::nullopt;
}

Result<struct stat> StatOf(const stdfs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return FromErrno(errno);
    return st;
}

// Only two attributes are derived: folder, and read-only from the owner write bit. Example: mode
// 0444 gives READONLY; 0644 gives NORMAL, meaning no attribute.
DWORD AttributesOf(const struct stat& st) {
    DWORD a = 0;
    if (S_ISDIR(st.st_mode)) a |= FILE_ATTRIBUTE_DIRECTORY;
    if (!(st.st_mode & S_IWUSR)) a |= FILE_ATTRIBUTE_READONLY;
    return a ? a : FILE_ATTRIBUTE_NORMAL;
}

Status SyncFolder(const stdfs::path& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return FromErrno(errno);
    int rc = ::fsync(fd);
    // errno is saved before close, which may overwrite it.
    int err = errno;
    ::close(fd);
    return rc == 0 ? Status() : Status(FromErrno(err));
}

}  // namespace

// A value outside the enumerators falls through to the text after the switch.
const char* ErrorText(Error e) {
    switch (e) {
        case Error::InvalidName:
            return "not a valid device path";
        case Error::OutsideRoot:
            return "path leads outside the device root";
        case Error::NotFound:
            return "file not found";
        case Error::PathNotFound:
            return "path not found";
        case Error::Exists:
            return "already exists";
        case Error::AccessDenied:
            return "access denied";
        case Error::NotEmpty:
            return "folder not empty";
        case Error::NoRoot:
            return "no device root";
        case Error::Io:
            return "input/output error";
        case Error::WriteProtected:
            return "write-protected";
        case Error::DiskFull:
            return "disk full";
    }
    return "unknown error";
}

// Leaving the root reports access denied, and a missing root reports path not found.
DWORD ToWin32(Error e) {
    switch (e) {
        case Error::InvalidName:
            return ERROR_INVALID_NAME;
        case Error::OutsideRoot:
            return ERROR_ACCESS_DENIED;
        case Error::NotFound:
            return ERROR_FILE_NOT_FOUND;
        case Error::PathNotFound:
            return ERROR_PATH_NOT_FOUND;
        case Error::Exists:
            return ERROR_ALREADY_EXISTS;
        case Error::AccessDenied:
            return ERROR_ACCESS_DENIED;
        case Error::NotEmpty:
            return ERROR_DIR_NOT_EMPTY;
        case Error::NoRoot:
            return ERROR_PATH_NOT_FOUND;
        case Error::Io:
            return ERROR_WRITE_FAULT;
        case Error::WriteProtected:
            return ERROR_WRITE_PROTECT;
        case Error::DiskFull:
            return ERROR_DISK_FULL;
    }
    return ERROR_INVALID_FUNCTION;
}

// ELOOP also comes from an open with O_NOFOLLOW on a link, and is reported as OutsideRoot. Errors
// not listed become Io.
Error FromErrno(int err) {
    switch (err) {
        case ENOENT:
            return Error::NotFound;
        case ENOTDIR:
            return Error::PathNotFound;
        case EEXIST:
            return Error::Exists;
        case EACCES:
        case EPERM:
        case EISDIR:
        case EROFS:
            return Error::AccessDenied;
        case ENOTEMPTY:
            return Error::NotEmpty;
        case ELOOP:
            return Error::OutsideRoot;
        case ENAMETOOLONG:
            return Error::InvalidName;
        case ENOSPC:
            return Error::DiskFull;
        default:
            return Error::Io;
    }
}

// ---- File ------------------------------------------------------------------------------------

File& File::operator=(File&& other) noexcept {
    // The self-move guard matters because Close comes first. The moved-from file keeps no
    // descriptor, protection or limit, so Close on it does nothing.
    if (this != &other) {
        Close();
        fd_ = std::exchange(other.fd_, -1);
        writeProtected_ = std::exchange(other.writeProtected_, false);
        card_ = std::move(other.card_);
        capacity_ = std::exchange(other.capacity_, std::nullopt);
    }
    return *this;
}

void File::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

Result<std::size_t> File::Read(std::span<std::byte> buffer) {
    for (;;) {
        // Retries when a signal interrupts the read. A count of 0 means end of file; a short count
        // is returned as it stands.
        ssize_t n = ::read(fd_, buffer.data(), buffer.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return FromErrno(errno);
    }
}

Result<std::size_t> File::Write(std::span<const std::byte> data) {
    if (writeProtected_) return Error::WriteProtected;
    std::size_t want = data.size();
    // Bytes used include this file, so overwriting in place needs no free bytes. Example: capacity
    // 100, used 90, file size 50, position 40: free 10 plus inside 10 allows 20 bytes, and the
    // caller gets 20 back, not an error.
    if (capacity_) {
        // What the file already holds from here on is overwritten in place; past its end only the
        // card's free bytes can be had.
        struct stat st {};
        const off_t pos = ::lseek(fd_, 0, SEEK_CUR);
        if (pos < 0 || ::fstat(fd_, &st) != 0) return FromErrno(errno);
        const std::uint64_t used = BytesUnder(card_);
        const std::uint64_t free = used < *capacity_ ? *capacity_ - used : 0;
        const std::uint64_t inside =
            st.st_size > pos ? static_cast<std::uint64_t>(st.st_size - pos) : 0;
        want = static_cast<std::size_t>(std::min<std::uint64_t>(want, inside + free));
    }
    std::size_t done = 0;
    // write may take fewer bytes than asked, so the loop goes on from where it stopped until all
    // wanted bytes are written or an error ends it.
    while (done < want) {
        ssize_t n = ::write(fd_, data.data() + done, want - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return FromErrno(errno);
        }
        done += static_cast<std::size_t>(n);
    }
    return done;
}

Result<std::uint64_t> File::Seek(std::int64_t distance, DWORD moveMethod) {
    // Win32 move methods map onto lseek's whence. Any other value is rejected as InvalidName
    // before lseek sees it.
    int whence = moveMethod == FILE_BEGIN     ? SEEK_SET
                 : moveMethod == FILE_CURRENT ? SEEK_CUR
                 : moveMethod == FILE_END     ? SEEK_END
                                              : -1;
    if (whence < 0) return Error::InvalidName;
    off_t pos = ::lseek(fd_, static_cast<off_t>(distance), whence);
    if (pos < 0) return FromErrno(errno);
    return static_cast<std::uint64_t>(pos);
}

Status File::SetEnd() {
    if (writeProtected_) return Error::WriteProtected;
    // The file ends at the current position: bytes past it are dropped, and a position past the
    // end extends the file with zeros.
    off_t pos = ::lseek(fd_, 0, SEEK_CUR);
    if (pos < 0 || ::ftruncate(fd_, pos) != 0) return FromErrno(errno);
    return {};
}

Result<std::uint64_t> File::Size() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return FromErrno(errno);
    return static_cast<std::uint64_t>(st.st_size);
}

Status File::Sync() {
    if (::fsync(fd_) != 0) return FromErrno(errno);
    return {};
}

// ---- DeviceRoot ------------------------------------------------------------------------------

DeviceRoot::DeviceRoot(stdfs::path hostFolder) {
    // The root is made absolute and then canonical so that Inside can compare it with canonical
    // link targets. On failure the less resolved form is kept.
    std::error_code ec;
    stdfs::path abs = stdfs::absolute(hostFolder, ec);
    if (ec) abs = hostFolder;
    root_ = stdfs::weakly_canonical(abs, ec);
    if (ec) root_ = abs.lexically_normal();
}

// A path equal to the root gives "." and counts as inside. Example with root /r: /r/a/b gives a/b
// and is inside; /rx gives ../rx and is outside.
bool DeviceRoot::Inside(const stdfs::path& canonical) const {
    stdfs::path rel = canonical.lexically_relative(root_);
    return !rel.empty() && *rel.begin() != "..";
}

// Each mount is a root of its own, held by shared pointer. mounts_ keeps the order of the calls,
// and MountOf searches it first to last.
void DeviceRoot::Mount(std::u16string name, stdfs::path hostFolder) {
    mounts_.emplace_back(std::move(name), std::make_shared<DeviceRoot>(std::move(hostFolder)));
}

void DeviceRoot::MountReadOnly(std::u16string name, stdfs::path hostFolder) {
    auto card = std::make_shared<DeviceRoot>(std::move(hostFolder));
    card->readOnly_ = true;
    mounts_.emplace_back(std::move(name), std::move(card));
}

void DeviceRoot::MountLimited(std::u16string name, stdfs::path hostFolder,
                              std::uint64_t capacity) {
    auto card = std::make_shared<DeviceRoot>(std::move(hostFolder));
    card->capacity_ = capacity;
    mounts_.emplace_back(std::move(name), std::move(card));
}

// Capacity minus the bytes under the mount that holds devicePath, floored at 0. Nullopt when the
// walk fails or that mount has no capacity.
std::optional<std::uint64_t> DeviceRoot::FreeBytes(std::u16string_view devicePath) const {
    auto r = Walk(devicePath);
    if (!r || !r->capacity) return std::nullopt;
    const std::uint64_t used = BytesUnder(r->card);
    return used < *r->capacity ? *r->capacity - used : 0;
}

// Sums the sizes of regular files at any depth. The iterator uses default options, so linked
// folders are not entered. The first iteration error ends the sum early, and a file whose size
// cannot be read is skipped.
std::uint64_t BytesUnder(const stdfs::path& folder) {
    std::uint64_t bytes = 0;
    std::error_code ec;
    for (stdfs::recursive_directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec)) {
        std::error_code sizeError;
        if (it->is_regular_file(sizeError)) {
            const auto size = it->file_size(sizeError);
            if (!sizeError) bytes += size;
        }
    }
    return bytes;
}

Status DeviceRoot::CheckWritable(std::u16string_view devicePath) const {
    auto r = Walk(devicePath);
    if (!r) return r.error();
    if (r->readOnly) return Error::WriteProtected;
    return {};
}

const DeviceRoot* DeviceRoot::MountOf(std::u16string_view devicePath, std::u16string* rest) const {
    // Only the first element selects a mount, matched without regard to case, and the first
    // matching mount wins. Example: card/x/y with a mount CARD gives that root and rest \x\y. A
    // path Split refuses gives nullptr, and Walk then reports Split's error.
    if (mounts_.empty()) return nullptr;
    auto parts = Split(devicePath);
    if (!parts || parts->empty()) return nullptr;
    for (const auto& [name, root] : mounts_) {
        if (!platform::EqualsNoCase((*parts)[0], name)) continue;
        rest->clear();
        for (std::size_t i = 1; i < parts->size(); ++i) *rest += u"\\" + (*parts)[i];
        return root.get();
    }
    return nullptr;
}

Result<DeviceRoot::Resolved> DeviceRoot::Walk(std::u16string_view devicePath) const {
    std::u16string rest;
    // A mount takes the whole walk, with the rest of the path relative to its own root.
    if (const DeviceRoot* card = MountOf(devicePath, &rest)) return card->Walk(rest);
    auto parts = Split(devicePath);
    if (!parts) return parts.error();
    struct stat st {};
    // A read-only or limited root walks as a plain copy of itself, without mounts or marks. The
    // result is then marked so callers see the protection, the capacity and the folder to sum.
    if (readOnly_ || capacity_) {
        auto r = DeviceRoot(root_).Walk(devicePath);
        if (r) {
            r->readOnly = readOnly_;
            r->capacity = capacity_;
            r->card = root_;
        }
        return r;
    }
    // The root itself must be an existing folder before any element is looked up.
    if (!LStat(root_, &st) || !S_ISDIR(st.st_mode)) return Error::PathNotFound;

    Resolved r;
    r.host = root_;
    r.entry = root_;
    r.isRoot = parts->empty();
    r.exists = true;
    r.parentExists = true;
    bool present = true;  // every element so far exists as a folder
    for (std::size_t i = 0; i < parts->size(); ++i) {
        const std::u16string& part = (*parts)[i];
        bool last = i + 1 == parts->size();
        // Once an element is missing, the rest is appended as spelled, with no case lookup.
        // Example: for \a\b\c with b missing, parentExists is false because c's parent is absent;
        // with only c missing, it is true.
        if (!present) {
            r.host /= platform::WideToUtf8(part);
            r.entry = r.host;
            continue;
        }
        auto found = FindEntry(r.host, part);
        if (!found) return found.error();
        if (!*found) {
            // Missing: the rest keeps the spelling asked for.
            present = false;
            r.host /= platform::WideToUtf8(part);
            r.entry = r.host;
            r.exists = false;
            r.parentExists = last;
            continue;
        }
        // host follows the real place after links, while entry names the element as found. Callers
        // can then act on a link itself (DeleteFile, RemoveFolder) or on what it leads to.
        stdfs::path entry = r.host / **found;
        stdfs::path next = entry;
        if (!LStat(entry, &st)) return FromErrno(errno);
        if (S_ISLNK(st.st_mode)) {
            // Follow the link only as far as the root reaches.
            auto target = FollowLink(entry);
            // A loop, or a target outside the root, fails the whole walk with OutsideRoot.
            if (!target || !Inside(*target)) return Error::OutsideRoot;
            next = *target;
            if (::stat(next.c_str(), &st) != 0) {
                // A link to nothing (inside the root): like a missing element.
                present = false;
                r.exists = false;
                r.parentExists = last;
                // host becomes where the dangling link points, so Open with a create flag makes
                // the file there; entry stays the link.
                r.host = next;
                r.entry = entry;
                continue;
            }
        }
        r.host = next;
        r.entry = entry;
        // The last element may be a file; any earlier one must be a folder.
        if (!last && !S_ISDIR(st.st_mode)) {
            // A file where a folder is wanted: nothing below it can exist.
            present = false;
            r.exists = false;
            r.parentExists = false;
        }
    }
    return r;
}

// Gives the host path after links, whether or not it exists.
Result<stdfs::path> DeviceRoot::Resolve(std::u16string_view devicePath) const {
    auto r = Walk(devicePath);
    if (!r) return r.error();
    return r->host;
}

Status DeviceRoot::CreateFolder(std::u16string_view devicePath) const {
    auto r = Walk(devicePath);
    if (!r) return r.error();
    // Exists is checked before the parent and read-only checks, so an existing path on a read-only
    // card reports Exists.
    if (r->exists) return Error::Exists;
    if (!r->parentExists) return Error::PathNotFound;
    if (r->readOnly) return Error::WriteProtected;
    if (::mkdir(r->host.c_str(), 0755) != 0) return FromErrno(errno);
    return {};
}

// Each prefix is walked on its own (\a, then \a\b), so mounts, links and case matching apply at
// every level, and existing folders are passed over.
Status DeviceRoot::CreateFolders(std::u16string_view devicePath) const {
    auto parts = Split(devicePath);
    if (!parts) return parts.error();
    std::u16string prefix;
    for (const auto& part : *parts) {
        prefix += u'\\';
        prefix += part;
        auto r = Walk(prefix);
        if (!r) return r.error();
        if (r->exists) {
            struct stat st {};
            if (::stat(r->host.c_str(), &st) != 0) return FromErrno(errno);
            // An existing non-folder on the way cannot hold the rest of the path.
            if (!S_ISDIR(st.st_mode)) return Error::PathNotFound;
            continue;
        }
        if (r->readOnly) return Error::WriteProtected;
        // EEXIST is accepted because the folder may have appeared since the walk.
        if (::mkdir(r->host.c_str(), 0755) != 0 && errno != EEXIST) return FromErrno(errno);
    }
    return {};
}

Status DeviceRoot::RemoveFolder(std::u16string_view devicePath) const {
    auto r = Walk(devicePath);
    if (!r) return r.error();
    if (r->isRoot) return Error::AccessDenied;
    if (!r->exists) return r->parentExists ? Error::NotFound : Error::PathNotFound;
    struct stat st {};
    // lstat on entry, so a link to a folder is refused as AccessDenied instead of its target being
    // removed.
    if (!LStat(r->entry, &st)) return FromErrno(errno);
    if (!S_ISDIR(st.st_mode)) return Error::AccessDenied;  // a file, or a link
    if (r->readOnly) return Error::WriteProtected;
    // rmdir may report a non-empty folder as EEXIST or as ENOTEMPTY; both become NotEmpty.
    if (::rmdir(r->entry.c_str()) != 0) return FromErrno(errno == EEXIST ? ENOTEMPTY : errno);
    return {};
}

Result<File> DeviceRoot::Open(std::u16string_view devicePath, DWORD access, DWORD creation) const {
    auto r = Walk(devicePath);
    if (!r) return r.error();
    if (r->isRoot) return Error::AccessDenied;
    if (!r->parentExists) return Error::PathNotFound;
    bool read = access & GENERIC_READ;
    bool write = access & GENERIC_WRITE;
    // Walk has already resolved links, so O_NOFOLLOW makes open fail if the final host path is a
    // link.
    int flags = O_CLOEXEC | O_NOFOLLOW;
    flags |= write ? (read ? O_RDWR : O_WRONLY) : O_RDONLY;
    // TRUNCATE_EXISTING leaves O_CREAT off, so a missing file gives NotFound below.
    switch (creation) {
        case CREATE_NEW:
            flags |= O_CREAT | O_EXCL;
            break;
        case CREATE_ALWAYS:
            flags |= O_CREAT | O_TRUNC;
            break;
        case OPEN_EXISTING:
            break;
        case OPEN_ALWAYS:
            flags |= O_CREAT;
            break;
        case TRUNCATE_EXISTING:
            flags |= O_TRUNC;
            break;
        default:
            return Error::InvalidName;
    }
    // Emptying a file that is opened only for reading is refused.
    if ((flags & O_TRUNC) && !write) return Error::AccessDenied;
    if (!r->exists && !(flags & O_CREAT)) return Error::NotFound;
    // Checked after NotFound, so OPEN_EXISTING of a missing file on a read-only card still reports
    // NotFound.
    if (r->readOnly && !r->exists) return Error::WriteProtected;
    // A file of a write-protected card is opened for reading and keeps its bytes (emptying it is
    // a write the card refuses too); its writes fail.
    if (r->readOnly) flags = (flags & ~(O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) | O_RDONLY;
    int fd = ::open(r->host.c_str(), flags, 0644);
    if (fd < 0) return FromErrno(errno);
    File file(fd);
    // The wish to write is kept as a flag, so Write and SetEnd report WriteProtected instead of
    // the EBADF a read-only descriptor gives.
    if (r->readOnly && write) file.SetWriteProtected();
    // Only writers get the capacity check, which sums the card folder on each Write.
    if (r->capacity && write) file.LimitTo(r->card, *r->capacity);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return FromErrno(errno);
    // open succeeds on a folder for reading, so a non-regular file is refused only here.
    if (!S_ISREG(st.st_mode)) return Error::AccessDenied;  // a folder or a device
    return file;
}

Result<std::vector<std::byte>> DeviceRoot::ReadFile(std::u16string_view devicePath) const {
    auto file = Open(devicePath, GENERIC_READ, OPEN_EXISTING);
    if (!file) return file.error();
    std::vector<std::byte> data;
    // The file is appended 64 KiB at a time until Read returns 0.
    std::byte buf[65536];
    for (;;) {
        auto n = file->Read(buf);
        if (!n) return n.error();
        if (*n == 0) break;
        data.insert(data.end(), buf, buf + *n);
    }
    return data;
}

Status DeviceRoot::WriteFile(std::u16string_view devicePath,
                             std::span<const std::byte> data) const {
    auto r = Walk(devicePath);
    if (!r) return r.error();
    if (r->isRoot) return Error::AccessDenied;
    if (!r->parentExists) return Error::PathNotFound;
    // Every refusal comes before the temporary file is made.
    if (r->readOnly) return Error::WriteProtected;
    struct stat st {};
    if (r->exists) {
        if (::stat(r->host.c_str(), &st) != 0) return FromErrno(errno);
        if (!S_ISREG(st.st_mode)) return Error::AccessDenied;
        if (!(st.st_mode & S_IWUSR)) return Error::AccessDenied;  // read-only file
    }
    // Written beside the target under a name of its own, then renamed over it.
    static std::atomic<unsigned> counter{0};
    stdfs::path target = r->entry;
    // The pid makes the name unique per process and the counter per call. O_EXCL fails instead of
    // reusing a leftover name, and O_NOFOLLOW refuses a link placed there.
    stdfs::path temp = target.parent_path() / (".~" + std::to_string(::getpid()) + "." +
                                               std::to_string(counter++) + ".tmp");
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return FromErrno(errno);
    File file(fd);
    Status status;
    // The temporary file is new, so only free bytes count, and the old file still counts as used
    // until the rename. Example: capacity 100 with a 60-byte old file and nothing else: 40 bytes
    // may be written, so a 50-byte write ends as DiskFull.
    if (r->capacity) file.LimitTo(r->card, *r->capacity);
    // A short count means the card's limit stopped the write, and it becomes DiskFull. The data is
    // synced before the rename.
    if (auto n = file.Write(data); !n)
        status = n.error();
    else if (*n < data.size())
        status = Error::DiskFull;
    else if (auto s = file.Sync(); !s)
        status = s;
    file.Close();
    // rename replaces the target entry in one step; when entry is a link, the link itself is
    // replaced by the new file.
    if (status && ::rename(temp.c_str(), target.c_str()) != 0) status = FromErrno(errno);
    // On any failure the temporary file is removed and the first error is returned.
    if (!status) {
        ::unlink(temp.c_str());
        return status;
    }
    // Syncing the folder makes the rename itself durable.
    return SyncFolder(target.parent_path());
}

Status DeviceRoot::DeleteFile(std::u16string_view devicePath) const {
    auto r = Walk(devicePath);
    if (!r) return r.error();
    if (r->isRoot) return Error::AccessDenied;
    struct stat st {};
    // A dangling link still exists for lstat and is deleted. Only a missing entry gives NotFound,
    // or PathNotFound when its folder is missing too.
    if (!LStat(r->entry, &st)) return r->parentExists ? Error::NotFound : Error::PathNotFound;
    if (S_ISDIR(st.st_mode)) return Error::AccessDenied;
    if (r->readOnly) return Error::WriteProtected;
    // A link inside the root is removed itself, never what it leads to.
    if (::unlink(r->entry.c_str()) != 0) return FromErrno(errno);
    return {};
}

Result<std::vector<DirEntry>> DeviceRoot::List(std::u16string_view devicePath) const {
    std::u16string rest;
    // A path inside a mount is listed by that mount's root, which then adds its own mounts' names.
    if (const DeviceRoot* card = MountOf(devicePath, &rest)) return card->List(rest);
    auto r = Walk(devicePath);
    if (!r) return r.error();
    if (!r->exists) return r->parentExists ? Error::NotFound : Error::PathNotFound;
    DIR* d = ::opendir(r->host.c_str());
    // A file where a folder is wanted is reported as PathNotFound.
    if (!d) return errno == ENOTDIR ? Error::PathNotFound : FromErrno(errno);
    std::vector<DirEntry> out;
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        auto wide = DeviceName(name);
        // Names a device path cannot hold are left out.
        if (!wide) continue;
        stdfs::path p = r->host / name;
        struct stat st {};
        if (!LStat(p, &st)) continue;
        // A link is shown with its target's type and size, and only when the target is inside the
        // root and exists.
        if (S_ISLNK(st.st_mode)) {
            auto target = FollowLink(p);
            if (!target || !Inside(*target) || ::stat(target->c_str(), &st) != 0) continue;
        }
        // Sockets, pipes and devices are not shown.
        if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) continue;
        DirEntry entry;
        entry.name = *wide;
        entry.folder = S_ISDIR(st.st_mode);
        entry.size = entry.folder ? 0 : static_cast<std::uint64_t>(st.st_size);
        entry.attributes = AttributesOf(st);
        out.push_back(std::move(entry));
    }
    ::closedir(d);
    // Only the root lists mount names, as folders of size 0.
    if (r->isRoot) {
        // The mounted folders stand in for anything of the same name.
        for (const auto& mount : mounts_) {
            const auto& name = mount.first;
            std::erase_if(out, [&](const DirEntry& e) { return platform::EqualsNoCase(e.name, name); });
            DirEntry entry;
            entry.name = name;
            entry.folder = true;
            entry.attributes = FILE_ATTRIBUTE_DIRECTORY;
            out.push_back(std::move(entry));
        }
    }
    // Sorted without regard to case, with ties broken by exact code units. Example: b, a, A gives
    // A, a, b.
    std::sort(out.begin(), out.end(), [](const DirEntry& a, const DirEntry& b) {
        std::u16string ua = platform::ToUpper(a.name);
        std::u16string ub = platform::ToUpper(b.name);
        return ua != ub ? ua < ub : a.name < b.name;
    });
    return out;
}

Result<std::uint64_t> DeviceRoot::FileSize(std::u16string_view devicePath) const {
    auto r = Walk(devicePath);
    if (!r) return r.error();
    if (!r->exists) return r->parentExists ? Error::NotFound : Error::PathNotFound;
    // stat follows a link, so a link reports its target's size; a folder gives AccessDenied.
    auto st = StatOf(r->host);
    if (!st) return st.error();
    if (!S_ISREG(st->st_mode)) return Error::AccessDenied;
    return static_cast<std::uint64_t>(st->st_size);
}

Result<DWORD> DeviceRoot::Attributes(std::u16string_view devicePath) const {
    auto r = Walk(devicePath);
    if (!r) return r.error();
    if (!r->exists) return r->parentExists ? Error::NotFound : Error::PathNotFound;
    // A link reports the attributes of its target, not its own.
    auto st = StatOf(r->host);
    if (!st) return st.error();
    return AttributesOf(*st);
}

// Unset or empty PLATFORM_DEVICE_ROOT gives NoRoot. The folder is not checked here; a missing one
// shows up later as PathNotFound from Walk.
Result<DeviceRoot> DefaultRoot() {
    const char* env = std::getenv("PLATFORM_DEVICE_ROOT");
    if (!env || !*env) return Error::NoRoot;
    return DeviceRoot(env);
}

}  // namespace platform::fs
