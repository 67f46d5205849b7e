#include "desktop/setup/download/download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/core/clock.h"
#include "platform/core/le.h"
#include "platform/core/sync.h"
#include "platform/serial/serial.h"
#include "platform/ui/resources.h"
#include "shared/byte_sum.h"

void Encode(const BootCommand& c, std::span<std::uint8_t, kBootCommandSize> out) {
    le::Writer w(out);
    w.u32(c.dwCode);
    w.u32(c.dwTag);
    w.u32(c.dwTotalSize);
    w.u32(c.dwTotalSum);
    w.u32(c.dwRegionCount);
    for (const auto& pair : c.aPairs) {
        w.u32(pair[0]);
        w.u32(pair[1]);
    }
}

BootReply DecodeBootReply(std::span<const std::uint8_t, kBootReplySize> in) {
    le::Reader r(in);
    BootReply reply{};
    reply.dwCode = r.u32();
    reply.dwStatus = r.u32();
    reply.dwReserved = r.u32();
    r.bytes(reply.abHardwareId, sizeof reply.abHardwareId);
    return reply;
}

bool BuildDownloadPlan(const RomImageHeader& header, std::uint64_t fileLength, DownloadPlan* plan) {
    *plan = DownloadPlan{};
    if (fileLength < kImageHeaderSize || fileLength > 0xFFFFFFFFull) return false;
    if (GetImageKind(header) == ImageKind::Unknown) {
        // No entries: the command announces nothing and no data follows.
        return true;
    }
    ImagePlan parts;
    if (!PlanImageParts(header, static_cast<DWORD>(fileLength), &parts)) return false;
    plan->dwCount = parts.dwCount;
    for (DWORD i = 0; i < parts.dwCount; ++i)
        plan->entries[i] = {parts.parts[i].dwFlashAddress, parts.parts[i].dwPayloadOffset,
                            parts.parts[i].dwSize};
    return true;
}

namespace {

// Texts of Setup's string table that the thread shows; a loaded resource module may translate
// them.
constexpr UINT IDS_USB_DRIVER_PROBLEM = 209;
constexpr UINT IDS_CAUTION = 126;
constexpr char kUsbDriverProblemText[] =
    "USB driver problem found! Please reset your device and run this utility again. ";
constexpr char kCautionText[] = "Caution";

std::string ResourceText(UINT id, const char* fallback) {
    std::string text = ui::LoadTextA(id);
    return text.empty() ? fallback : text;
}

// The image or backup file. Opened without blocking (a pipe or device in its place must not hang
// the thread); only a regular file gives a length, so anything else fails the plan.
class FileHandle {
  public:
    explicit FileHandle(const std::string& path)
        : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)) {}
    ~FileHandle() { Close(); }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    bool IsOpen() const { return fd_ >= 0; }
    int Fd() const { return fd_; }
    void Close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    bool Length(std::uint64_t* length) const {
        struct stat st;
        if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return false;
        *length = static_cast<std::uint64_t>(st.st_size);
        return true;
    }
    bool Seek(std::uint64_t at) const {
        return ::lseek(fd_, static_cast<off_t>(at), SEEK_SET) == static_cast<off_t>(at);
    }
    // Reads up to n bytes; fewer only at the end of the file or on an error.
    DWORD Read(std::uint8_t* buffer, DWORD n) const {
        DWORD got = 0;
        while (got < n) {
            ssize_t r = ::read(fd_, buffer + got, n - got);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
            got += static_cast<DWORD>(r);
        }
        return got;
    }

  private:
    int fd_;
};

class SerialHandle {
  public:
    ~SerialHandle() { Close(); }
    HSERIAL get() const { return port_; }
    void reset(HSERIAL port) {
        Close();
        port_ = port;
    }
    void Close() {
        if (port_) SerialClose(port_);
        port_ = nullptr;
    }

  private:
    HSERIAL port_ = nullptr;
};

class Downloader {
  public:
    explicit Downloader(UsbDownloadJob& job) : job_(job) {}

    DWORD Run() {
        // Each port that opens is greeted; a boot loader that answers with another handheld's
        // id is not the one this job parked (two handhelds may share the desktop's port folder):
        // its port is left alone and the next one is tried. The parked handheld's own port may
        // come a little after another's, so the ports are looked at again for a while.
        BootReply ready{};
        bool anyOpened = false;
        const DWORD lookUntil = GetTickCount() + kParkedPortWaitMs;
        for (int from = 0;;) {
            if (!OpenPort(&from)) {
                if (!anyOpened) {
                    MessageBoxA(nullptr,
                                ResourceText(IDS_USB_DRIVER_PROBLEM, kUsbDriverProblemText).c_str(),
                                ResourceText(IDS_CAUTION, kCautionText).c_str(),
                                MB_OK | MB_TOPMOST);
                    Post(WM_USB_DRIVER_PROBLEM, 0, 0);
                    return 0;
                }
                // Only other handhelds' boot loaders answered.
                if (static_cast<LONG>(GetTickCount() - lookUntil) >= 0) return Fail();
                if (platform::ThreadStopRequested()) return 0;
                Sleep(500);
                from = 0;
                continue;
            }
            anyOpened = true;
            switch (Handshake(&ready)) {
                case Step::Ok:
                    break;
                case Step::Failed:
                    return Fail();
                case Step::Stopped:
                    return 0;
            }
            if (std::memcmp(ready.abHardwareId, job_.hardwareId.data(), 8) == 0) break;
            port_.Close();
            job_.openedPort.store(-1);  // not this job's boot loader
        }
        if ((ready.dwStatus & kBootStatusRefused) != 0) return Fail();

        FileHandle file(job_.imagePath);
        if (!file.IsOpen()) {
            port_.Close();
            char text[1024];
            std::snprintf(text, sizeof text, "The file %s opening error\n", job_.imagePath.c_str());
            MessageBoxA(nullptr, text, "caution", MB_OK | MB_TOPMOST);
            Post(WM_TRANSFER_FAILED, 0, 0);
            return 0;
        }

        // The image is read once: the bytes checked against the payload sum of the header that
        // was checked are the bytes summed for the command and sent, whatever happens to the
        // file meanwhile.
        std::uint64_t length = 0;
        std::vector<std::uint8_t> payload;
        if (!file.Length(&length) || !ReadPayload(file, length, &payload)) return Fail();
        file.Close();
        switch (CheckPayload(&payload)) {
            case Check::Matches:
                break;
            case Check::Short:
                return Fail();
            case Check::Differs:
                // Changed since its integrity check: nothing is sent, the handheld keeps its ROM.
                port_.Close();
                Post(WM_INTEGRITY_FAILED, 0, 0);
                return 0;
        }

        // The plan is checked against the payload and the flash before anything is announced, so
        // the boot loader never gets a plan that cannot be sent whole.
        DownloadPlan plan;
        if (!BuildDownloadPlan(job_.header, kImageHeaderSize + std::uint64_t{payload.size()}, &plan))
            return Fail();

        BootCommand command{};
        command.dwCode = kBootCodeDownload;
        command.dwTag = kBootDownloadTag;
        command.dwRegionCount = plan.dwCount;
        for (DWORD i = 0; i < plan.dwCount; ++i) {
            const DownloadRegion& e = plan.entries[i];
            command.aPairs[i][0] = e.dwFlashAddress;
            command.aPairs[i][1] = e.dwSize;
            command.dwTotalSum = ByteSum(payload.data() + e.dwFileOffset, e.dwSize,
                                         command.dwTotalSum);
            command.dwTotalSize += e.dwSize;
        }
        if (!SendCommand(command)) return Fail();
        Post(WM_TOTAL_PROGRESS, 0, command.dwTotalSize);
        Post(WM_PART_PROGRESS, 0, command.dwTotalSize);

        if (Step s = Stream(payload, plan, command.dwTotalSize); s != Step::Ok)
            return s == Step::Failed ? Fail() : 0;

        SerialIoControl(port_.get(), IOCTL_SERIAL_SET_DTR);
        Post(WM_TRANSFER_DONE, 0, 0);
        payload = {};

        switch (WaitForDone()) {
            case Step::Ok:
                break;
            case Step::Failed:
                return Fail();
            case Step::Stopped:
                return 0;
        }

        command.dwCode = kBootCodeFinish;
        SerialIoControl(port_.get(), IOCTL_SERIAL_CLR_DTR);
        if (!SendCommand(command)) return Fail();
        Sleep(2000);
        SerialIoControl(port_.get(), IOCTL_SERIAL_CLR_DTR);
        port_.Close();
        Post(WM_TRANSFER_DONE, 0, 0);
        return 1;
    }

  private:
    enum class Step { Ok, Failed, Stopped };

    // Opens the first port from number *from on that opens; *from then names the one after it.
    bool OpenPort(int* from) {
        for (int n = *from; n < kUsbPortTries; ++n) {
            std::string name = UsbPortName(n);
            std::printf("try to open %s\r\n", name.c_str());
            std::fflush(stdout);
            if (HSERIAL port = SerialOpen(name.c_str())) {
                port_.reset(port);
                job_.openedPort.store(n);
                *from = n + 1;
                return true;
            }
        }
        *from = kUsbPortTries;
        return false;
    }

    // Repeats the handshake until a ready reply comes; the port's read time-out keeps each try
    // short, and a stop request of the page ends the loop. A reply that came too late for an
    // earlier try is dropped before the next, so it can never shift the replies that follow.
    Step Handshake(BootReply* ready) {
        Sleep(1000);
        BootCommand hello{};
        hello.dwCode = kBootCodeHandshake;
        for (;;) {
            if (platform::ThreadStopRequested()) return Step::Stopped;
            SerialPurge(port_.get());
            if (!SendCommand(hello)) return Step::Failed;
            Sleep(100);
            if (ReadReply(ready) && ready->dwCode == kBootReplyReady) return Step::Ok;
            Sleep(500);
        }
    }

    // Sends each region in pieces of at most 8 KB, a progress pair after each.
    Step Stream(const std::vector<std::uint8_t>& payload, const DownloadPlan& plan,
                DWORD totalSize) {
        DWORD prior = 0;
        for (DWORD i = 0; i < plan.dwCount; ++i) {
            const DownloadRegion& e = plan.entries[i];
            const std::uint8_t* region = payload.data() + e.dwFileOffset;
            DWORD done = 0;
            while (done < e.dwSize) {
                if (platform::ThreadStopRequested()) return Step::Stopped;
                DWORD n = std::min(e.dwSize - done, kDownloadChunk);
                DWORD written = 0;
                // A write that took fewer bytes than asked lost data on the way: the region
                // cannot be complete.
                if (!SerialWrite(port_.get(), region + done, n, &written) || written != n) break;
                done += n;
                if (e.dwSize > kHalfPartThreshold) {
                    DWORD half = e.dwSize / 2;
                    Post(WM_PART_PROGRESS, done > half ? done - half : done, half);
                } else {
                    Post(WM_PART_PROGRESS, done, e.dwSize);
                }
                Post(WM_TOTAL_PROGRESS, prior + done, totalSize);
            }
            if (done != e.dwSize) return Step::Failed;
            prior += done;
        }
        return Step::Ok;
    }

    // The payload (what follows the header) of a file of `length` bytes, read whole.
    static bool ReadPayload(const FileHandle& file, std::uint64_t length,
                            std::vector<std::uint8_t>* payload) {
        if (length < kImageHeaderSize || length > 0xFFFFFFFFull) return false;
        payload->resize(static_cast<std::size_t>(length - kImageHeaderSize));
        if (!file.Seek(kImageHeaderSize)) return false;
        const DWORD got = file.Read(payload->data(), static_cast<DWORD>(payload->size()));
        payload->resize(got);  // a file that shrank meanwhile: what it still held
        return true;
    }

    enum class Check { Matches, Short, Differs };
    // Holds the payload against the header's size and sum. A header that names a payload size
    // (every update image and backup file that Setup writes or checks) leaves only the bytes it
    // covers, and they must sum to its payload sum; a size of 0 names no sum to check.
    Check CheckPayload(std::vector<std::uint8_t>* payload) const {
        const DWORD size = job_.header.dwPayloadSize;
        if (size == 0) return Check::Matches;
        if (payload->size() < size) return Check::Short;
        payload->resize(size);
        return ByteSum(payload->data(), size, 0) == job_.header.dwPayloadSum ? Check::Matches
                                                                             : Check::Differs;
    }

    // Waits for the loader's done reply. A done reply with a non-zero status means the loader did
    // not write the image, and a broken link means it never will: both fail the transfer.
    Step WaitForDone() {
        for (;;) {
            if (platform::ThreadStopRequested()) return Step::Stopped;
            BootReply reply{};
            bool linkUp = true;
            if (ReadReply(&reply, &linkUp) && reply.dwCode == kBootReplyDone)
                return reply.dwStatus == 0 ? Step::Ok : Step::Failed;
            if (!linkUp) return Step::Failed;
            Sleep(500);
        }
    }

    // Reads one 20-byte reply; false unless exactly 20 bytes came.
    bool ReadReply(BootReply* reply, bool* linkUp = nullptr) {
        std::array<std::uint8_t, kBootReplySize> bytes{};
        DWORD got = 0;
        BOOL ok = SerialRead(port_.get(), bytes.data(), kBootReplySize, &got);
        if (linkUp) *linkUp = ok != FALSE;
        *reply = DecodeBootReply(bytes);
        return ok && got == kBootReplySize;
    }

    // DTR low, the 52 bytes in one write, DTR high.
    bool SendCommand(const BootCommand& c) {
        std::array<std::uint8_t, kBootCommandSize> bytes{};
        Encode(c, bytes);
        DWORD written = 0;
        return SerialIoControl(port_.get(), IOCTL_SERIAL_CLR_DTR) &&
               SerialWrite(port_.get(), bytes.data(), kBootCommandSize, &written) &&
               written == kBootCommandSize && SerialIoControl(port_.get(), IOCTL_SERIAL_SET_DTR);
    }

    DWORD Fail() {
        port_.Close();
        Post(WM_TRANSFER_FAILED, 0, 0);
        return 0;
    }

    void Post(UINT msg, WPARAM w, LPARAM l) { PostMessageA(job_.page, msg, w, l); }

    UsbDownloadJob& job_;
    SerialHandle port_;
};

}  // namespace

std::string UsbPortName(int n) {
    return "\\\\.\\wceusbsh00" + std::to_string(n);
}

DWORD UsbDownloadThreadProc(LPVOID param) {
    if (param == nullptr) return 0;
    Downloader downloader(*static_cast<UsbDownloadJob*>(param));
    return downloader.Run();
}
