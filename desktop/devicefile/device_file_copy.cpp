#include "desktop/devicefile/device_file_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/core/file_types.h"
#include "platform/core/memory.h"
#include "platform/rapi/rapi.h"

const DeviceFileCalls& RapiFileCalls() {
    static const DeviceFileCalls calls{CeDeleteFile, CeCreateFile, CeWriteFile, CeSetEndOfFile,
                                       CeCloseHandle};
    return calls;
}

DesktopFile::DesktopFile(const char* path) {
    if (path == nullptr) return;
    // Not blocking in the open: a named pipe in the file's place must not hang the copy.
    fd_ = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0) return;
    struct stat st {};
    // Only a regular file has a size to copy; anything else (a folder, a pipe) is refused.
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd_);
        fd_ = -1;
        return;
    }
    size_ = static_cast<std::uint64_t>(st.st_size);
}

DesktopFile::~DesktopFile() {
    if (fd_ >= 0) ::close(fd_);
}

LocalBuffer::LocalBuffer(std::size_t bytes)
    : p_(static_cast<BYTE*>(LocalAlloc(LMEM_FIXED, bytes))), size_(bytes) {}

LocalBuffer::~LocalBuffer() {
    if (p_) LocalFree(p_);
}

PieceSource FileSource(int fd) {
    return [fd](BYTE* buffer, DWORD wanted) -> long {
        DWORD got = 0;
        while (got < wanted) {
            ssize_t n = ::read(fd, buffer + got, wanted - got);
            if (n < 0) {
                if (errno == EINTR) continue;
                return -1;
            }
            if (n == 0) break;
            got += static_cast<DWORD>(n);
        }
        return static_cast<long>(got);
    };
}

PieceSource MemorySource(std::span<const BYTE> data) {
    return [data, at = std::size_t{0}](BYTE* buffer, DWORD wanted) mutable -> long {
        std::size_t count = std::min<std::size_t>(wanted, data.size() - at);
        std::memcpy(buffer, data.data() + at, count);
        at += count;
        return static_cast<long>(count);
    };
}

bool WritePiecesToDevice(HANDLE target, std::uint64_t size, const PieceSource& source,
                         std::span<BYTE> buffer, const DeviceFileCalls& calls,
                         const PieceHooks& hooks) {
    if (buffer.size() < kDevicePieceSize) return false;
    std::uint64_t done = 0;
    while (done < size) {
        if (hooks.before && !hooks.before()) return false;
        DWORD wanted = static_cast<DWORD>(std::min<std::uint64_t>(kDevicePieceSize, size - done));
        long got = source(buffer.data(), wanted);
        // A source that ends before its size said is a failed copy too.
        if (got <= 0) return false;
        DWORD count = static_cast<DWORD>(got);
        DWORD written = 0;
        // Only a write of every byte counts: a short one would leave a damaged file.
        if (!calls.writeFile(target, buffer.data(), count, &written, nullptr) || written != count)
            return false;
        done += count;
        if (hooks.after && !hooks.after(buffer.data(), count, done)) return false;
    }
    return true;
}

int CopyFileToDevice(const char* desktopPath, LPCWSTR devicePath, const DeviceFileCalls& calls) {
    DesktopFile source(desktopPath);
    if (!source.ok() || devicePath == nullptr) return -1;

    calls.deleteFile(devicePath);  // an old copy is replaced; a failure shows in the create
    HANDLE target = calls.createFile(devicePath, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                     CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (target == INVALID_HANDLE_VALUE || target == nullptr) return -1;

    bool ok = false;
    if (source.size() > 0) {
        LocalBuffer buffer(kDeviceCopyBufferSize);
        ok = buffer.get() != nullptr &&
             WritePiecesToDevice(target, source.size(), FileSource(source.fd()), buffer.span(),
                                 calls) &&
             calls.setEndOfFile(target);
    }
    // A close the handheld did not confirm leaves the file in doubt: no finished copy either.
    ok = calls.closeHandle(target) && ok;
    return ok ? 0 : -1;
}
