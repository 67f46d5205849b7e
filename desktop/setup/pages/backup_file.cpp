#include "desktop/setup/pages/backup_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string_view>

namespace {

// Writes all bytes at `offset`; false on an error or when the file takes no more (a write that
// makes no progress).
bool WriteAll(int fd, std::uint64_t offset, std::span<const BYTE> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done,
                             static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) errno = ENOSPC;  // nothing more goes onto the disk
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The process of a backup's temporary file ("<name>.RIS.<pid>-<n>.partial", the save dialog's
// extension in any case), or 0 when the name is not one of ours: a person's own "*.partial" stays.
long PartialFileOwner(const std::string& name) {
    constexpr std::string_view kSuffix = ".partial";
    if (name.size() <= kSuffix.size() || !name.ends_with(kSuffix)) return 0;
    const std::string stem = name.substr(0, name.size() - kSuffix.size());
    const std::size_t dash = stem.rfind('-');
    const std::size_t dot = stem.rfind('.', dash == std::string::npos ? 0 : dash);
    if (dash == std::string::npos || dot == std::string::npos || dot + 1 >= dash ||
        dash + 1 >= stem.size())
        return 0;
    const std::string pid = stem.substr(dot + 1, dash - dot - 1);
    const std::string count = stem.substr(dash + 1);
    auto digits = [](const std::string& s) {
        return s.size() <= 10 && s.find_first_not_of("0123456789") == std::string::npos;
    };
    if (!digits(pid) || !digits(count)) return 0;
    const std::string target = stem.substr(0, dot);
    constexpr std::string_view kExtension = ".ris";
    if (target.size() <= kExtension.size()) return 0;
    for (std::size_t i = 0; i < kExtension.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(
                target[target.size() - kExtension.size() + i])) != kExtension[i])
            return 0;
    const long owner = std::strtol(pid.c_str(), nullptr, 10);
    return owner > 0 && owner <= std::numeric_limits<pid_t>::max() ? owner : 0;
}

bool ProcessRuns(long pid) {
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace

int RemoveAbandonedBackupFiles(const std::string& folder) {
    int removed = 0;
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const long owner = PartialFileOwner(it->path().filename().string());
        if (owner <= 1 || owner == ::getpid() || ProcessRuns(owner)) continue;
        std::error_code kept;
        if (it->is_regular_file(kept) && std::filesystem::remove(it->path(), kept)) ++removed;
    }
    return removed;
}

BackupFile::BackupFile(std::string targetPath) : target_(std::move(targetPath)) {}

BackupFile::~BackupFile() {
    Discard();
}

bool BackupFile::Create() {
    if (fd_ >= 0 || target_.empty()) return false;
    // What the backups of a Setup that was killed left here goes first.
    RemoveAbandonedBackupFiles(BackupFolder(target_));
    static std::atomic<unsigned> counter{0};
    std::filesystem::path target(target_);
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[64];
        std::snprintf(suffix, sizeof suffix, ".%d-%u.partial", static_cast<int>(::getpid()),
                      counter.fetch_add(1));
        std::filesystem::path temp = target;
        temp += suffix;
        int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            // A file there now is one the person chose to replace (the save dialog asked).
            std::error_code ec;
            replaces_ = std::filesystem::exists(std::filesystem::symlink_status(target, ec));
            fd_ = fd;
            tempPath_ = temp.string();
            end_ = 0;
            return true;
        }
        if (errno != EEXIST) return Failed("cannot create", temp.string());
    }
    return Failed("cannot create", target_ + ".<pid>-<n>.partial");
}

std::string BackupFolder(const std::string& path) {
    std::filesystem::path p(path);
    std::filesystem::path parent = p.parent_path();
    return parent.empty() ? std::string(".") : parent.string();
}

bool NoRoomFor(int errorCode) {
    return errorCode == ENOSPC || errorCode == EDQUOT || errorCode == EFBIG;
}

bool BackupFile::Failed(const char* what, const std::string& path) {
    const int code = errno;
    code_ = code;
    error_ = std::string(what) + " " + path + ": " + std::strerror(code) + " (errno " +
             std::to_string(code) + ")";
    return false;
}

bool BackupFile::Append(std::span<const BYTE> bytes) {
    if (fd_ < 0) return false;
    if (!WriteAll(fd_, end_, bytes)) return Failed("cannot write", tempPath_);
    end_ += bytes.size();
    return true;
}

bool BackupFile::WriteAt(std::uint64_t offset, std::span<const BYTE> bytes) {
    if (fd_ < 0) return false;
    if (!WriteAll(fd_, offset, bytes)) return Failed("cannot write", tempPath_);
    if (offset + bytes.size() > end_) end_ = offset + bytes.size();
    return true;
}

bool BackupFile::Commit() {
    if (fd_ < 0) return false;
    bool ok = ::fsync(fd_) == 0;
    ok = ::close(fd_) == 0 && ok;
    fd_ = -1;
    if (!ok) Failed("cannot write", tempPath_);
    if (ok && !PutInPlace()) {
        ok = false;
        Failed("cannot rename to", target_);
    }
    if (!ok) {
        Discard();
        return false;
    }
    tempPath_.clear();
    // The new name is on disk too (best effort: a folder that cannot be opened is left as is).
    int dir = ::open(BackupFolder(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

bool BackupFile::PutInPlace() {
    if (replaces_) return ::rename(tempPath_.c_str(), target_.c_str()) == 0;
    // The target was free when this file was made: a file that took the name since (another
    // save of the same name that ended first) stays, and this one fails rather than replace it
    // unasked.
    if (::renameat2(AT_FDCWD, tempPath_.c_str(), AT_FDCWD, target_.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without that rename: a hard link is made only where no name is.
    if (::link(tempPath_.c_str(), target_.c_str()) == 0) {
        ::unlink(tempPath_.c_str());
        return true;
    }
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) return false;
    // Nor hard links (some shared and network folders): the name is checked, then taken by a
    // plain rename, as before either existed.
    struct stat st {};
    if (::lstat(target_.c_str(), &st) == 0) {
        errno = EEXIST;
        return false;
    }
    return ::rename(tempPath_.c_str(), target_.c_str()) == 0;
}

void BackupFile::Discard() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!tempPath_.empty()) {
        ::unlink(tempPath_.c_str());
        tempPath_.clear();
    }
}
