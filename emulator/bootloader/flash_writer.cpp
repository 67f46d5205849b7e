/*
 * Replaces the flash file as one step: the whole flash is copied into a staging file beside it,
 * the pieces are written into the copy at their offsets, the copy is synced and renamed over the
 * flash, and then the folder is synced. Any failure before the rename closes and unlinks the copy
 * and leaves the flash untouched. Fd closes each descriptor on every return path, and Fail fills
 * the optional error text.
 */
#include "emulator/bootloader/flash_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace emulator {

namespace {

// Closes its descriptor on every way out.
class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Clears fd_ before closing so the destructor never closes the same descriptor twice; a second
    // call returns true.
    bool Close() {
        int fd = fd_;
        fd_ = -1;
        return fd < 0 || ::close(fd) == 0;
    }

  private:
    int fd_;
};

// The whole of `from` into `to` (both at offset 0): in the kernel where it can, else through a
// buffer.
bool CopyAll(int from, int to, std::uint64_t size) {
    std::uint64_t done = 0;
    // Both descriptors' own offsets advance as copy_file_range copies, so a partial kernel copy
    // leaves `done` matching where the buffered loop resumes.
    while (done < size) {
        ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, size - done, 0);
        if (n < 0 && errno == EINTR) continue;
        // Zero or an error such as an unsupported filesystem falls through to the buffered copy
        // from `done`.
        if (n <= 0) break;
        done += static_cast<std::uint64_t>(n);
    }
    if (done == size) return true;
    // A 1 MiB buffer; a read of zero before `size` means the source is shorter than expected and
    // fails the copy.
    std::vector<std::uint8_t> buffer(1 << 20);
    while (done < size) {
        ssize_t n = ::pread(from, buffer.data(),
                            std::min<std::uint64_t>(buffer.size(), size - done),
                            static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || !PwriteAll(to, buffer.data(), static_cast<std::size_t>(n), done))
            return false;
        done += static_cast<std::uint64_t>(n);
    }
    return true;
}

bool Fail(std::string* error, const std::string& why) {
    if (error) *error = why;
    return false;
}

}  // namespace

// Short writes are resumed at the advanced offset; EINTR is retried, and a write of zero counts as
// failure so the loop cannot spin.
bool PwriteAll(int fd, const std::uint8_t* p, std::size_t n, std::uint64_t at) {
    while (n > 0) {
        ssize_t w = ::pwrite(fd, p, n, static_cast<off_t>(at));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<std::size_t>(w);
        at += static_cast<std::uint64_t>(w);
    }
    return true;
}

std::filesystem::path FlashStagingFile(const std::filesystem::path& flash) {
    std::filesystem::path staging = flash;
    staging += ".new";
    return staging;
}

bool WriteFlashAsOne(const std::filesystem::path& flash, std::uint64_t flashSize,
                     std::span<const FlashPiece> pieces, const std::function<bool()>& beforeEach,
                     std::string* error) {
    // The subtraction runs only once offset is at most flashSize, so it cannot wrap. Example: size
    // 0x20000, offset 0x1F001 and 0x1000 bytes leave 0xFFF of room, so the piece is refused.
    for (const FlashPiece& p : pieces)
        if (p.offset > flashSize || p.bytes.size() > flashSize - p.offset)
            return Fail(error, "a region lies outside the flash");
    Fd from(::open(flash.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (from.get() < 0 || ::fstat(from.get(), &st) != 0)
        return Fail(error, "cannot open " + flash.string() + ": " + std::strerror(errno));
    // The copy and every offset check rely on this size, so a flash of another length is refused
    // before anything is written.
    if (static_cast<std::uint64_t>(st.st_size) != flashSize)
        return Fail(error, flash.string() + " is not the flash's size");

    const std::filesystem::path staging = FlashStagingFile(flash);
    Fd to(::open(staging.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    bool ok = to.get() >= 0 && CopyAll(from.get(), to.get(), flashSize);
    // errno still holds the failing open's or copy's cause here.
    std::string why = ok ? "" : "cannot copy the flash: " + std::string(std::strerror(errno));
    for (std::size_t i = 0; ok && i < pieces.size(); ++i) {
        if (beforeEach && !beforeEach()) {
            ok = false;
            why = "stopped";
            break;
        }
        // Pieces are written in order, so where two overlap the later one wins.
        ok = PwriteAll(to.get(), pieces[i].bytes.data(), pieces[i].bytes.size(), pieces[i].offset);
        if (!ok) why = "cannot write " + staging.string() + ": " + std::strerror(errno);
    }
    // On disk before it takes the flash's place, so a power cut after the rename finds it whole.
    if (ok && (::fsync(to.get()) != 0 || !to.Close())) {
        ok = false;
        why = "cannot write " + staging.string() + ": " + std::strerror(errno);
    }
    if (ok && ::rename(staging.c_str(), flash.c_str()) != 0) {
        ok = false;
        why = "cannot replace " + flash.string() + ": " + std::strerror(errno);
    }
    // Either no rename happened or it failed, so the flash keeps its old bytes; `to` may already
    // be closed, which Close accepts.
    if (!ok) {
        to.Close();
        ::unlink(staging.c_str());
        return Fail(error, why);
    }
    // The rename itself is made durable with the folder.
    Fd folder(::open(flash.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Its result does not change the answer, since the flash already holds the new bytes.
    if (folder.get() >= 0) ::fsync(folder.get());
    return true;
}

bool RemoveFlashStaging(const std::filesystem::path& flash) {
    std::error_code ec;
    return std::filesystem::remove(FlashStagingFile(flash), ec);
}

}  // namespace emulator
