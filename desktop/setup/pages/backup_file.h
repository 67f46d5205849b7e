// A ROM backup file on its way to disk.
//
// The bytes go into a new temporary file beside the target (same folder, so the final rename
// never crosses file systems). Every write is checked: a short or failed write (a full disk, a
// file-size limit) is a failure. Only Commit puts the file in the target's place, after flushing
// it to disk, so until then an older file of the target's name stays exactly as it was; a file
// that is not committed is removed. A Setup killed on the way cannot remove its temporary file:
// the next backup into that folder does (the files of processes that no longer run).
//
//     BackupFile file("/home/me/ZK62EN_C_1.00.RIS");
//     if (!file.Create() || !file.Append(bytes) || !file.WriteAt(0, header) || !file.Commit())
//         ...  // nothing new is left on disk, the old file is untouched
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/core/types.h"

// Removes the temporary backup files ("NAME.<pid>-<n>.partial") in `folder` whose process no
// longer runs; how many went. Those of running processes, and every other file, stay.
int RemoveAbandonedBackupFiles(const std::string& folder);

// The folder a backup file of `path` goes into ("." for a bare name).
std::string BackupFolder(const std::string& path);

// Whether a write failed for want of room: the disk is full, the user's quota or the file-size
// limit is reached.
bool NoRoomFor(int errorCode);

class BackupFile {
  public:
    explicit BackupFile(std::string targetPath);
    ~BackupFile();  // discards a file that was not committed
    BackupFile(const BackupFile&) = delete;
    BackupFile& operator=(const BackupFile&) = delete;

    // Makes the temporary file; false when it cannot be made (the target's folder does not exist
    // or takes no new file).
    bool Create();
    // Appends every byte; false when any of them could not be written.
    bool Append(std::span<const BYTE> bytes);
    // Writes every byte at `offset`; false when any of them could not be written.
    bool WriteAt(std::uint64_t offset, std::span<const BYTE> bytes);
    // Flushes the file to disk, closes it and renames it over the target. A target that was
    // there at Create is replaced whole (the person chose to replace it); a target that appeared
    // since (another save of the same name ended first) is not, and Commit fails. False when any
    // step fails; the temporary file is then removed and the target left as it was.
    bool Commit();
    // Removes the temporary file (nothing happens to the target).
    void Discard();

    const std::string& TemporaryPath() const { return tempPath_; }
    // Why the last step failed, with the system's reason, its code and the path: "cannot write
    // /home/me/rom.RIS.42-0.partial: No space left on device (errno 28)"; empty before a failure.
    const std::string& Error() const { return error_; }
    // The system's code of that reason (errno); 0 before a failure.
    int ErrorCode() const { return code_; }

  private:
    bool PutInPlace();

    bool Failed(const char* what, const std::string& path);  // notes errno's reason; false
    std::string error_;
    int code_ = 0;
    std::string target_;
    bool replaces_ = false;  // the target existed at Create
    std::string tempPath_;
    int fd_ = -1;
    std::uint64_t end_ = 0;
};
