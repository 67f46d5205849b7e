// Runs the whole download of a 32 MB "ALLIMAGE" image a few times: the download thread finds the
// port, handshakes, sums and streams the image in 8 KB writes with its progress posts; the boot
// loader collects it, checks its sum and writes it into a flash file; the thread waits for the
// done reply and finishes.
//
// Reported per run:
//   port     the serial port layer alone: the image's bytes in 8 KB SerialWrite calls into a port
//            whose peer stages them as the boot loader does, until the peer has the last byte;
//   stream   from the download command (the first WM_TOTAL_PROGRESS) to the last byte written
//            (the first WM_TRANSFER_DONE): the download thread's reads, writes and progress posts
//            over the link;
//   download the thread's whole run minus the protocol's fixed waits (1000 ms before the
//            handshake, 100 ms after it, 2000 ms after the finish command, on the platform clock):
//            summing, streaming, the loader's check and flash write, the done reply.
// The clock runs fast (speed 100) so the fixed waits are short in real time as well.
//
// The baseline, run beside each download: the image's payload streamed raw in 8 KB writes to
// another process over a local stream socket (the kind the serial port runs on). The last lines
// give the medians and their ratios: 1 is the socket's own speed, 0.5 half of it.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "bench/common/baseline.h"
#include "bench/common/report.h"
#include "desktop/setup/download/download.h"
#include "emulator/bootloader/bootloader.h"
#include "emulator/bootloader/staging_area.h"
#include "platform/core/clock.h"
#include "platform/core/sync.h"
#include "platform/serial/serial.h"
#include "platform/ui/ui.h"
#include "tools/imagemaker/image_maker.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr DWORD kFlashSize = 0x2000000;
constexpr double kClockSpeed = 100;

Clock::time_point g_firstTotal, g_firstDone;
bool g_sawTotal = false, g_sawDone = false, g_failed = false;

LRESULT PageProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
    if (msg == WM_TOTAL_PROGRESS && !g_sawTotal) {
        g_sawTotal = true;
        g_firstTotal = Clock::now();
    } else if (msg == WM_TRANSFER_DONE && !g_sawDone) {
        g_sawDone = true;
        g_firstDone = Clock::now();
    } else if (msg == WM_TRANSFER_FAILED || msg == WM_USB_DRIVER_PROBLEM) {
        g_failed = true;
    }
    if (msg >= WM_PART_PROGRESS && msg <= WM_USB_DRIVER_PROBLEM) return 0;
    return DefWindowProcA(hwnd, msg, w, l);
}

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// The serial port layer alone: seconds to carry `bytes` in 8 KB writes to a peer that stages
// them, until the peer holds the last one; negative on a failure.
double PortStream(const std::vector<std::uint8_t>& bytes) {
    auto peer = platform::serial::PortPeer::Create("\\\\.\\benchport");
    if (!peer) return -1;
    HSERIAL port = nullptr;
    std::thread opener([&] { port = SerialOpen("\\\\.\\benchport"); });
    const bool accepted = peer->Accept(100000);
    opener.join();
    if (!accepted || !port) return -1;
    emulator::StagingArea staging;
    if (!staging.Reserve(bytes.size())) return -1;
    std::atomic<bool> whole{false};
    std::thread taker([&] {
        while (staging.Bytes().size() < bytes.size()) {
            auto e = peer->Next(100000);
            if (!e || e->kind == platform::serial::PeerEvent::Kind::Closed) return;
            if (e->kind == platform::serial::PeerEvent::Kind::Data) staging.Append(e->data);
        }
        whole = true;
    });
    const auto start = Clock::now();
    bool written = true;
    for (std::size_t at = 0; at < bytes.size() && written; at += kDownloadChunk) {
        const DWORD n =
            static_cast<DWORD>(std::min<std::size_t>(kDownloadChunk, bytes.size() - at));
        DWORD sent = 0;
        written = SerialWrite(port, bytes.data() + at, n, &sent) && sent == n;
    }
    if (!written) SerialClose(port);  // lets the taker see the end
    taker.join();
    const double seconds = Seconds(Clock::now() - start);
    if (written) SerialClose(port);
    const bool same = whole && std::equal(bytes.begin(), bytes.end(), staging.Bytes().begin());
    return same ? seconds : -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) {
        const bool help = std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0;
        if (help) {
            std::printf(
                "usage: download_bench  (three downloads of a 32 MB image, each beside a "
                "raw socket stream of its bytes)\n");
            return 0;
        }
        std::fprintf(stderr, "download_bench: unknown %s %s\n",
                     argv[1][0] == '-' ? "option" : "argument", argv[1]);
        return 2;
    }
    platform::SetClockSpeed(kClockSpeed);
    char tmpl[] = "/tmp/zdlbench.XXXXXX";
    if (!::mkdtemp(tmpl)) return 1;
    const std::filesystem::path dir = tmpl;
    platform::serial::SetPortDirectory(dir.string());

    imagemaker::ImageSpec spec;
    spec.kind = "ALLIMAGE";
    spec.osImageSize = kFlashSize - 0x40000;  // a 32 MB payload
    spec.flashSize = kFlashSize;
    const std::string imagePath = (dir / "bench.img").string();
    std::string error;
    if (!imagemaker::WriteImageFile(imagePath, spec, &error)) {
        std::fprintf(stderr, "cannot write the image: %s\n", error.c_str());
        return 1;
    }
    const std::array<std::uint8_t, 8> id = {1, 2, 3, 4, 5, 6, 7, 8};
    std::vector<std::uint8_t> payload;
    {
        std::ifstream f(imagePath, std::ios::binary);
        payload.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        if (payload.size() < kImageHeaderSize) return 1;
        payload.erase(payload.begin(), payload.begin() + kImageHeaderSize);
    }

    WNDCLASSA wc{};
    wc.lpfnWndProc = PageProc;
    wc.lpszClassName = "DownloadBenchPage";
    RegisterClassA(&wc);
    UsbDownloadJob job;
    job.imagePath = imagePath;
    if (!ReadImageHeader(imagePath.c_str(), &job.header)) return 1;
    job.hardwareId = id;
    job.page = CreateWindowExA(0, "DownloadBenchPage", "page", WS_POPUP, 0, 0, 1, 1, nullptr,
                               nullptr, nullptr, nullptr);

    // The flash file is there before the first download, written whole, as a handheld's is from
    // its first start: the runs time the download, not the file system making the file's pages.
    const int fd = ::open((dir / "flash.bin").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return 1;
    {
        const std::vector<std::uint8_t> blank(kFlashSize, 0xFF);
        if (::pwrite(fd, blank.data(), blank.size(), 0) != static_cast<ssize_t>(blank.size()))
            return 1;
    }
    const double mb = static_cast<double>(kFlashSize) / (1 << 20);
    const double fixed = Seconds(platform::RealDuration(1000 + 100 + 2000));

    std::printf("download of a %.0f MB ALLIMAGE image (clock speed %.0f, fixed waits %.3f s)\n", mb,
                kClockSpeed, fixed);
    std::vector<double> stream, whole, raw, portRates;
    for (int run = 0; run < 3; ++run) {
        const double rawSeconds = bench::RawStream(payload, kDownloadChunk);
        if (rawSeconds <= 0) {
            std::fprintf(stderr, "run %d: the raw socket stream failed\n", run);
            return 1;
        }
        raw.push_back(bench::MbPerSecond(static_cast<double>(payload.size()), rawSeconds));
        const double portSeconds = PortStream(payload);
        if (portSeconds <= 0) {
            std::fprintf(stderr, "run %d: the serial port stream failed\n", run);
            return 1;
        }
        portRates.push_back(bench::MbPerSecond(static_cast<double>(payload.size()), portSeconds));

        emulator::BootLoaderConfig config;
        config.hardwareId = id;
        config.flashSize = kFlashSize;
        config.writeFlash = [fd](std::span<const emulator::FlashPiece> pieces,
                                 const std::function<bool()>&) {
            for (const auto& p : pieces)
                if (::pwrite(fd, p.bytes.data(), p.bytes.size(), static_cast<off_t>(p.offset)) !=
                    static_cast<ssize_t>(p.bytes.size()))
                    return false;
            return true;
        };
        emulator::BootLoader loader(config);
        std::atomic<bool> stop{false};
        // As the update page does, start the thread once the port has arrived.
        platform::serial::DeviceNotices notices;
        std::thread loaderThread([&] { loader.RunDownloadMode(stop); });
        for (bool arrived = false; !arrived;) {
            for (const auto& n : notices.Poll()) arrived = arrived || n.arrival;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }

        g_sawTotal = g_sawDone = g_failed = false;
        const auto start = Clock::now();
        HANDLE thread = CreateThread(nullptr, 0, UsbDownloadThreadProc, &job, 0, nullptr);
        // Each post wakes this thread at once, so the times taken in PageProc are those of the
        // posts, not of a polling step.
        while (MsgWaitForMultipleObjects(1, &thread, FALSE, INFINITE, QS_ALLINPUT) !=
               WAIT_OBJECT_0) {
            MSG msg;
            while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
        }
        const auto end = Clock::now();
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
        DWORD code = 0;
        GetExitCodeThread(thread, &code);
        CloseHandle(thread);
        stop = true;
        loaderThread.join();
        if (code != 1 || g_failed || !g_sawTotal || !g_sawDone) {
            std::fprintf(stderr, "run %d: the download failed\n", run);
            return 1;
        }
        const double s = Seconds(g_firstDone - g_firstTotal);
        const double w = Seconds(end - start) - fixed;
        stream.push_back(mb / s);
        whole.push_back(mb / w);
        std::printf(
            "run %d: port %.1f MB/s, stream %.1f MB/s (%.3f s), download %.1f MB/s (%.3f s), "
            "raw socket stream %.1f MB/s\n",
            run, portRates.back(), mb / s, s, mb / w, w, raw.back());
    }
    const bench::Rate rawRate{"raw socket stream", bench::Median(raw)};
    bench::PrintRatio("serial port stream (median of 3)", {"port", bench::Median(portRates)},
                      rawRate);
    bench::PrintRatio("download stream (median of 3)", {"stream", bench::Median(stream)}, rawRate);
    bench::PrintRatio("whole download (median of 3)", {"download", bench::Median(whole)}, rawRate);
    ::close(fd);
    std::filesystem::remove_all(dir);
    return 0;
}
