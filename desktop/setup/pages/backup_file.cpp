#include "desktop/setup/pages/backup_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>

namespace {

// Writes all bytes at `offset`; false on an error or when the file takes no more (a write that
// makes no progress).
bool WriteAll(int fd, std::uint64_t offset, std::span<const BYTE> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done,
                             static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::string FolderOf(const std::string& path) {
    std::filesystem::path p(path);
    std::filesystem::path parent = p.parent_path();
    return parent.empty() ? std::string(".") : parent.string();
}

}  // namespace

BackupFile::BackupFile(std::string targetPath) : target_(std::move(targetPath)) {}

BackupFile::~BackupFile() {
    Discard();
}

bool BackupFile::Create() {
    if (fd_ >= 0 || target_.empty()) return false;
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
        if (errno != EEXIST) return false;
    }
    return false;
}

bool BackupFile::Append(std::span<const BYTE> bytes) {
    if (fd_ < 0 || !WriteAll(fd_, end_, bytes)) return false;
    end_ += bytes.size();
    return true;
}

bool BackupFile::WriteAt(std::uint64_t offset, std::span<const BYTE> bytes) {
    if (fd_ < 0 || !WriteAll(fd_, offset, bytes)) return false;
    if (offset + bytes.size() > end_) end_ = offset + bytes.size();
    return true;
}

bool BackupFile::Commit() {
    if (fd_ < 0) return false;
    bool ok = ::fsync(fd_) == 0;
    ok = ::close(fd_) == 0 && ok;
    fd_ = -1;
    if (!ok || !PutInPlace()) {
        Discard();
        return false;
    }
    tempPath_.clear();
    // The new name is on disk too (best effort: a folder that cannot be opened is left as is).
    int dir = ::open(FolderOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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
    if (::link(tempPath_.c_str(), target_.c_str()) != 0) return false;
    ::unlink(tempPath_.c_str());
    return true;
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
