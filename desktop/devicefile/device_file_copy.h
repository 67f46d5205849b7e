// Copying desktop files (or bytes the desktop holds) onto the handheld through the remote API, in
// 16 KB pieces, each a write of its own.
//
// Setup copies its agent and wait screen this way, the target check its agent, and the
// application manager the files of a cabinet. Each goes through its own set of handheld file calls:
// the remote API's (RapiFileCalls) or Setup's, which hold its lock for each call.
//
//   int r = CopyFileToDevice("/opt/pkg/ZELK62INVOKE.DLL", u"\\Windows\\ZELK62INVOKE.DLL",
//                            RapiFileCalls());
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "platform/core/sync.h"
#include "platform/core/types.h"

// The handheld file calls a copy makes, in the form of the remote API's.
struct DeviceFileCalls {
    using CreateCall = HANDLE (*)(LPCWSTR fileName, DWORD access, DWORD shareMode, void* security,
                                  DWORD creation, DWORD flags, HANDLE templateFile);
    using WriteCall = BOOL (*)(HANDLE file, LPCVOID buffer, DWORD toWrite, DWORD* written,
                               void* overlapped);
    BOOL (*deleteFile)(LPCWSTR fileName);
    CreateCall createFile;
    WriteCall writeFile;
    BOOL (*setEndOfFile)(HANDLE file);
    BOOL (*closeHandle)(HANDLE object);
};

// The remote API's own calls, made directly.
const DeviceFileCalls& RapiFileCalls();

inline constexpr DWORD kDevicePieceSize = 16 * 1024;
// The buffer a copy allocates: one piece, and room for a read-back of it.
inline constexpr DWORD kDeviceCopyBufferSize = 2 * kDevicePieceSize;

// Where the bytes of a copy come from: fills `buffer` with up to `wanted` bytes and answers the
// count (less only at the end), 0 when nothing is left, -1 on a failed read.
using PieceSource = std::function<long(BYTE* buffer, DWORD wanted)>;
// The bytes of a desktop file from its current position.
PieceSource FileSource(int fd);
// Bytes in memory, which must outlive the copy.
PieceSource MemorySource(std::span<const BYTE> data);

// What a caller does around each piece: `before` (false stops the copy as failed) and `after`
// the piece was written (the piece, its size and the bytes done so far; false fails the copy).
struct PieceHooks {
    std::function<bool()> before;
    std::function<bool(const BYTE* piece, DWORD count, std::uint64_t done)> after;
};

// Writes `size` bytes from `source` to the open handheld file, a piece of at most 16 KB at a time
// through `buffer` (at least one piece long). True when every piece was read and written whole; it
// stops at the first read that fails or ends early and at the first write that fails or writes
// less than its piece.
bool WritePiecesToDevice(HANDLE target, std::uint64_t size, const PieceSource& source,
                         std::span<BYTE> buffer, const DeviceFileCalls& calls,
                         const PieceHooks& hooks = {});

// Copies the desktop file to the handheld path: delete the old file (its result shows in the
// create), create a new one, write the whole file in 16 KB pieces, set the end of file, close it.
// 0 when all of it went through; -1 otherwise, with nothing retried or shown: a desktop path that
// is missing or no regular file touches nothing on the handheld; an empty desktop file or no
// memory for the buffer leaves an empty handheld file; a failed piece leaves a short one.
int CopyFileToDevice(const char* desktopPath, LPCWSTR devicePath, const DeviceFileCalls& calls);

// A desktop file opened for reading, closed on every way out. Only a regular file opens (a folder,
// a pipe or a device is refused), and the open never blocks.
class DesktopFile {
  public:
    explicit DesktopFile(const char* path);
    ~DesktopFile();
    DesktopFile(const DesktopFile&) = delete;
    DesktopFile& operator=(const DesktopFile&) = delete;
    bool ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    std::uint64_t size() const { return size_; }

  private:
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

// A LocalAlloc block released on every way out; empty when there was no memory.
class LocalBuffer {
  public:
    explicit LocalBuffer(std::size_t bytes);
    ~LocalBuffer();
    LocalBuffer(const LocalBuffer&) = delete;
    LocalBuffer& operator=(const LocalBuffer&) = delete;
    BYTE* get() const { return p_; }
    std::span<BYTE> span() const { return {p_, p_ ? size_ : 0}; }

  private:
    BYTE* p_;
    std::size_t size_;
};
