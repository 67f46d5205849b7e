#include "desktop/setup/download/download.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/core/clock.h"
#include "platform/core/le.h"
#include "platform/core/sync.h"
#include "platform/serial/serial.h"
#include "platform/testing/child_process.h"
#include "platform/testing/clock_speed.h"
#include "platform/testing/temp_folder.h"
#include "platform/ui/operator.h"
#include "shared/byte_sum.h"

namespace {

using platform::serial::PeerEvent;
using platform::serial::PortPeer;

constexpr std::array<BYTE, 8> kHardwareId = {0x48, 0x57, 0x36, 0x32, 0x10, 0x20, 0x30, 0x40};

RomImageHeader Header(const char* kind, std::vector<RomRegion> regions, DWORD payloadSize = 0) {
    RomImageHeader h{};
    std::memcpy(h.achMagic, kHeaderMagic, 4);
    std::memset(h.achKind, ' ', 8);
    std::memcpy(h.achKind, kind, std::min<std::size_t>(std::strlen(kind), 8));
    std::memcpy(h.achModelTag, kHeaderModelTag, 6);
    h.wHeaderVersion = kHeaderVersion;
    h.dwPayloadSize = payloadSize;
    h.dwRegionCount = static_cast<DWORD>(regions.size());
    for (std::size_t i = 0; i < regions.size() && i < 4; ++i) h.aRegions[i] = regions[i];
    return h;
}

// --- Records and plans --------------------------------------------------------------------------

TEST(BootRecords, CommandAndReplyBytes) {
    BootCommand c{};
    c.dwCode = kBootCodeDownload;
    c.dwTag = kBootDownloadTag;
    c.dwTotalSize = 0x11223344;
    c.dwTotalSum = 0xA1B2C3D4;
    c.dwRegionCount = 1;
    c.aPairs[0][0] = 0x80040000;
    c.aPairs[0][1] = 6000;
    std::array<std::uint8_t, 52> b{};
    Encode(c, b);
    const std::uint8_t head[] = {0x66, 0x55, 0,    0,    0x88, 0x99, 0, 0, 0x44, 0x33, 0x22, 0x11,
                                 0xD4, 0xC3, 0xB2, 0xA1, 1,    0,    0, 0, 0,    0,    4,    0x80};
    EXPECT_EQ(std::memcmp(b.data(), head, sizeof head), 0);
    EXPECT_EQ(le::Get32(&b[24]), 6000u);
    for (std::size_t i = 28; i < 52; ++i) EXPECT_EQ(b[i], 0) << i;

    std::array<std::uint8_t, 20> r = {0x55, 0xAA, 0, 0, 0x80, 0, 0, 0, 9, 9,
                                      9,    9,    1, 2, 3,    4, 5, 6, 7, 8};
    BootReply reply = DecodeBootReply(r);
    EXPECT_EQ(reply.dwCode, 0xAA55u);
    EXPECT_EQ(reply.dwStatus, 0x80u);
    EXPECT_EQ(reply.abHardwareId[0], 1);
    EXPECT_EQ(reply.abHardwareId[7], 8);
}

TEST(DownloadPlanTable, PlansByKind) {
    struct Case {
        const char* what;
        RomImageHeader header;
        std::uint64_t fileLength;
        bool ok;
        std::vector<DownloadRegion> entries;
    };
    const std::uint64_t big = 512 + 0x2000000;
    Case cases[] = {
        {"ALLIMAGE backup with two regions",
         Header("ALLIMAGE", {{0, 0x740000}, {0xA40000, 0x1580000}}),
         big,
         true,
         {{0x80000000, 0, 0x40000},
          {0x80040000, 0x40000, 0x740000},
          {0x80040000 + 0xA40000, 0x40000 + 0xA40000, 0x1580000}}},
        {"KERNEL with one region",
         Header("KERNEL", {{0, 0x1FC0000}}),
         big,
         true,
         {{0x80040000, 0, 0x1FC0000}}},
        {"EBOOT", Header("EBOOT", {{0, 0x1000}}), big, true, {{0x80000000, 0, 0x40000}}},
        {"unknown kind", Header("FOOBAR", {{0, 0x1000}}), big, true, {}},
        {"KERNEL with four regions",
         Header("KERNEL", {{0, 16}, {16, 16}, {32, 16}, {48, 16}}),
         big,
         true,
         {{0x80040000, 0, 16}, {0x80040010, 16, 16}, {0x80040020, 32, 16}, {0x80040030, 48, 16}}},
        // The plan holds four entries: the boot loader and four regions do not fit.
        {"ALLIMAGE with four regions",
         Header("ALLIMAGE", {{0, 16}, {16, 16}, {32, 16}, {48, 16}}),
         big,
         false,
         {}},
        {"region count beyond the header's table",
         [] {
             auto h = Header("KERNEL", {{0, 16}});
             h.dwRegionCount = 5;
             return h;
         }(),
         big,
         false,
         {}},
        {"region past the end of the file",
         Header("KERNEL", {{0, 0x1000}}),
         512 + 0xFFF,
         false,
         {}},
        {"ALLIMAGE region past the end of the file",
         Header("ALLIMAGE", {{0, 0x1000}}),
         512 + 0x40000 + 0xFFF,
         false,
         {}},
        {"region beyond the flash window",
         Header("KERNEL", {{0x1FFC0000, 0x1000}}),
         0xFFFFF000ull,
         false,
         {}},
        {"region whose end wraps",
         Header("KERNEL", {{0xFFFFF000, 0x2000}}),
         0xFFFFF000ull,
         false,
         {}},
        {"EBOOT in a file without the whole boot loader",
         Header("EBOOT", {}),
         512 + 0x3FFFF,
         false,
         {}},
        {"payload size beyond the file",
         Header("KERNEL", {{0, 16}}, 0x1000),
         512 + 0x800,
         false,
         {}},
        {"no room for a header", Header("KERNEL", {}), 100, false, {}},
    };
    for (const auto& c : cases) {
        DownloadPlan plan;
        plan.dwCount = 99;
        EXPECT_EQ(BuildDownloadPlan(c.header, c.fileLength, &plan), c.ok) << c.what;
        ASSERT_EQ(plan.dwCount, c.entries.size()) << c.what;
        for (std::size_t i = 0; i < c.entries.size(); ++i) {
            EXPECT_EQ(plan.entries[i].dwFlashAddress, c.entries[i].dwFlashAddress) << c.what;
            EXPECT_EQ(plan.entries[i].dwFileOffset, c.entries[i].dwFileOffset) << c.what;
            EXPECT_EQ(plan.entries[i].dwSize, c.entries[i].dwSize) << c.what;
        }
    }
}

// --- The thread against a scripted boot loader
// ----------------------------------------------------

struct Post {
    UINT msg;
    WPARAM w;
    LPARAM l;
};

std::mutex g_postsLock;
std::vector<Post> g_posts;

LRESULT PageProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
    if (msg >= WM_PART_PROGRESS && msg <= WM_USB_DRIVER_PROBLEM) {
        std::lock_guard<std::mutex> g(g_postsLock);
        g_posts.push_back({msg, w, l});
        return 0;
    }
    return DefWindowProcA(hwnd, msg, w, l);
}

// What the scripted boot loader saw: the commands (with the line state around them) and the data
// writes, in order.
struct Seen {
    std::vector<std::array<std::uint8_t, 52>> commands;
    std::vector<std::size_t> writes;  // sizes of the data writes
    std::vector<std::uint8_t> data;   // the region bytes, concatenated (when kept)
    std::uint64_t bytes = 0;          // region bytes received
    bool badFraming = false;          // a command not wrapped in DTR low / high
    bool closed = false;
};

// A boot loader played by the test: it serves one opener, answers the commands through `answer`
// (which gets the command's code and the peer) and records everything.
class ScriptedLoader {
  public:
    using Answer = std::function<void(DWORD code, PortPeer& peer, Seen& seen)>;

    ScriptedLoader(const char* name, Answer answer) : answer_(std::move(answer)) {
        peer_ = PortPeer::Create(name);
        EXPECT_TRUE(peer_);
        thread_ = std::thread([this] { Serve(); });
    }
    ~ScriptedLoader() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    Seen Result() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        return seen_;
    }
    // Waits until the loader has seen `n` commands.
    bool WaitCommands(std::size_t n) {
        return platform::testing::WaitReal([&] {
            std::lock_guard<std::mutex> g(lock_);
            return seen_.commands.size() >= n;
        });
    }
    bool WaitClosed() {
        return platform::testing::WaitReal([&] {
            std::lock_guard<std::mutex> g(lock_);
            return seen_.closed;
        });
    }

  private:
    // After an answer: whether the link is over, either dropped by the answer itself or closed by
    // the opener meanwhile (which counts as its close). Called with the lock held.
    bool LinkEnded() {
        if (peer_->Connected()) return false;
        // A link the opener broke still gives its remaining events, then its close; one the
        // answer dropped gives nothing.
        std::optional<PeerEvent> e;
        while ((e = peer_->Next(0)) && e->kind != PeerEvent::Kind::Closed) {
        }
        if (e) seen_.closed = true;
        return true;
    }

    void Serve() {
        while (!stop_ && !peer_->Accept(50)) {
        }
        bool dtr = false;
        std::vector<std::uint8_t> command;
        while (!stop_ && peer_) {
            auto e = peer_->Next(50);
            if (!e) continue;
            std::lock_guard<std::mutex> g(lock_);
            if (e->kind == PeerEvent::Kind::Closed) {
                seen_.closed = true;
                return;
            }
            if (e->kind == PeerEvent::Kind::Lines) {
                if (!dtr && e->lines.dtr && !command.empty()) {
                    if (command.size() != 52) {
                        seen_.badFraming = true;
                    } else {
                        std::array<std::uint8_t, 52> c;
                        std::copy(command.begin(), command.end(), c.begin());
                        seen_.commands.push_back(c);
                        answer_(le::Get32(c.data()), *peer_, seen_);
                        if (LinkEnded()) return;
                    }
                    command.clear();
                }
                dtr = e->lines.dtr;
                continue;
            }
            if (!dtr) {
                command.insert(command.end(), e->data.begin(), e->data.end());
            } else {
                seen_.writes.push_back(e->data.size());
                seen_.bytes += e->data.size();
                if (keepData_) seen_.data.insert(seen_.data.end(), e->data.begin(), e->data.end());
                if (onData_) onData_(*peer_, seen_);
                if (LinkEnded()) return;
            }
        }
    }

  public:
    std::function<void(PortPeer&, Seen&)> onData_;
    bool keepData_ = true;

  private:
    Answer answer_;
    std::unique_ptr<PortPeer> peer_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    Seen seen_;
};

void SendReply(PortPeer& peer, DWORD code, DWORD status, std::array<BYTE, 8> id = kHardwareId,
               std::size_t size = 20) {
    std::array<std::uint8_t, 20> r{};
    le::Put32(&r[0], code);
    le::Put32(&r[4], status);
    std::copy(id.begin(), id.end(), r.begin() + 12);
    peer.Write(std::span<const std::uint8_t>(r.data(), size));
}

// The boot loader as it should be: ready, then done once every announced byte came.
ScriptedLoader::Answer GoodLoader() {
    return [](DWORD code, PortPeer& peer, Seen&) {
        if (code == kBootCodeHandshake) SendReply(peer, kBootReplyReady, 0);
    };
}

class DownloadThreadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::serial::SetPortDirectory(dir_);
        {
            std::lock_guard<std::mutex> g(g_postsLock);
            g_posts.clear();
        }
        WNDCLASSA wc{};
        wc.lpfnWndProc = PageProc;
        wc.lpszClassName = "DownloadTestPage";
        RegisterClassA(&wc);
        job_.page = CreateWindowExA(0, "DownloadTestPage", "page", WS_POPUP, 0, 0, 10, 10, nullptr,
                                    nullptr, nullptr, nullptr);
        ASSERT_NE(job_.page, nullptr);
        job_.hardwareId = kHardwareId;
    }
    void TearDown() override {
        if (thread_) {
            if (WaitForSingleObject(thread_, 0) != WAIT_OBJECT_0) TerminateThread(thread_, 0);
            CloseHandle(thread_);
        }
        DestroyWindow(job_.page);
        platform::serial::SetPortDirectory("");
    }

    // Writes an image file whose payload is a byte pattern, and takes its header as the page's.
    std::vector<std::uint8_t> MakeImage(const RomImageHeader& header, std::size_t payloadSize) {
        std::vector<std::uint8_t> payload(payloadSize);
        for (std::size_t i = 0; i < payloadSize; ++i)
            payload[i] = static_cast<std::uint8_t>((i * 131) ^ (i >> 9));
        std::array<BYTE, kImageHeaderSize> bytes{};
        StoreImageHeader(header, bytes);
        job_.imagePath = dir_ + "/image.img";
        std::ofstream out(job_.imagePath, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        out.write(reinterpret_cast<const char*>(payload.data()),
                  static_cast<std::streamsize>(payload.size()));
        job_.header = header;
        return payload;
    }

    void StartThread() {
        thread_ = CreateThread(nullptr, 0, UsbDownloadThreadProc, &job_, 0, nullptr);
        ASSERT_NE(thread_, nullptr);
    }

    // Pumps the page's messages until the thread has ended and its posts are in (at most 30 s of
    // real time, however loaded the machine, stretched by ZELK_TEST_TIME_SCALE).
    DWORD Finish() {
        auto until = std::chrono::steady_clock::now() +
                     std::chrono::seconds(30) * platform::testing::RealTimeScale();
        bool ended = false;
        while (std::chrono::steady_clock::now() < until) {
            MSG msg;
            while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
            if (ended) break;
            ended = WaitForSingleObject(thread_, 10) == WAIT_OBJECT_0;
        }
        EXPECT_TRUE(ended) << "the thread did not end";
        DWORD code = STILL_ACTIVE;
        GetExitCodeThread(thread_, &code);
        return code;
    }

    static std::vector<Post> Posts() {
        std::lock_guard<std::mutex> g(g_postsLock);
        return g_posts;
    }
    static std::vector<UINT> Outcome() {
        std::vector<UINT> out;
        for (const auto& p : Posts())
            if (p.msg != WM_PART_PROGRESS && p.msg != WM_TOTAL_PROGRESS) out.push_back(p.msg);
        return out;
    }

    // The serial ports are sockets in here: a short path under /tmp.
    platform::testing::TempFolder temp_{"zdl", "/tmp"};
    const std::string dir_ = temp_.String();
    UsbDownloadJob job_;
    HANDLE thread_ = nullptr;
};

TEST_F(DownloadThreadTest, StreamsAnAllImageThroughThePortItFindsAtNumberTwelve) {
    // The scripted loader's bad replies must reach the handshake they answer: one that came after
    // the next try's purge would join the following reply. A slower clock for this test gives the
    // loader's thread 220 ms of real time to answer, against 22 ms at the suite's speed.
    const platform::testing::ScopedClockSpeed speed(5);
    auto header = Header("ALLIMAGE", {{0, 0x3000}, {0x5000, 6000}});
    auto payload = MakeImage(header, 0x40000 + 0x5000 + 6000);
    int handshakes = 0;
    ScriptedLoader loader("\\\\.\\wceusbsh0012", [&](DWORD code, PortPeer& peer, Seen& seen) {
        if (code == kBootCodeHandshake) {
            // A short reply and a reply with the wrong code are ignored; the third try is
            // answered properly.
            if (++handshakes == 1) SendReply(peer, kBootReplyReady, 0, kHardwareId, 19);
            if (handshakes == 2) SendReply(peer, kBootReplyDone, 0);
            if (handshakes >= 3) SendReply(peer, kBootReplyReady, 0);
        }
        (void)seen;
    });
    loader.onData_ = [&](PortPeer& peer, Seen& seen) {
        if (seen.data.size() == 0x40000 + 0x3000 + 6000) SendReply(peer, kBootReplyDone, 0);
    };
    testing::internal::CaptureStdout();
    StartThread();
    EXPECT_EQ(Finish(), 1u);
    std::string trace = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(loader.WaitClosed());
    Seen seen = loader.Result();

    // Thirteen tries, the last the one that opened.
    EXPECT_NE(trace.find("try to open \\\\.\\wceusbsh000\r\n"), std::string::npos);
    EXPECT_NE(trace.find("try to open \\\\.\\wceusbsh0012\r\n"), std::string::npos);
    EXPECT_EQ(trace.find("wceusbsh0013"), std::string::npos);

    EXPECT_FALSE(seen.badFraming);
    // At least three handshakes (one more when a reply came too late for its try), the download
    // command and the finish command.
    EXPECT_GE(handshakes, 3);
    ASSERT_EQ(seen.commands.size(), static_cast<std::size_t>(handshakes) + 2);
    const auto& dl = seen.commands[handshakes];
    std::vector<std::uint8_t> expected(payload.begin(), payload.begin() + 0x40000 + 0x3000);
    expected.insert(expected.end(), payload.begin() + 0x45000, payload.begin() + 0x45000 + 6000);
    EXPECT_EQ(le::Get32(&dl[0]), kBootCodeDownload);
    EXPECT_EQ(le::Get32(&dl[4]), kBootDownloadTag);
    EXPECT_EQ(le::Get32(&dl[8]), expected.size());
    EXPECT_EQ(le::Get32(&dl[12]), ByteSum(expected.data(), expected.size(), 0));
    EXPECT_EQ(le::Get32(&dl[16]), 3u);
    EXPECT_EQ(le::Get32(&dl[20]), 0x80000000u);
    EXPECT_EQ(le::Get32(&dl[28]), 0x80040000u);
    EXPECT_EQ(le::Get32(&dl[32]), 0x3000u);
    EXPECT_EQ(le::Get32(&dl[36]), 0x80045000u);
    EXPECT_EQ(le::Get32(&dl[40]), 6000u);
    EXPECT_EQ(le::Get32(&dl[44]), 0u);  // the fourth pair is empty
    EXPECT_EQ(seen.data, expected);
    for (std::size_t w : seen.writes) EXPECT_LE(w, 8192u);
    EXPECT_EQ(seen.writes.back(), 6000u);  // a small region goes in one write
    // The finish command repeats the download command under its own code.
    const auto& fin = seen.commands[handshakes + 1];
    EXPECT_EQ(le::Get32(&fin[0]), kBootCodeFinish);
    EXPECT_TRUE(std::equal(fin.begin() + 4, fin.end(), dl.begin() + 4));
    EXPECT_TRUE(seen.closed);

    auto posts = Posts();
    ASSERT_GE(posts.size(), 4u);
    EXPECT_EQ(posts[0].msg, WM_TOTAL_PROGRESS);
    EXPECT_EQ(posts[0].w, 0u);
    EXPECT_EQ(static_cast<std::size_t>(posts[0].l), expected.size());
    EXPECT_EQ(posts[1].msg, WM_PART_PROGRESS);
    EXPECT_EQ(static_cast<std::size_t>(posts[1].l), expected.size());
    EXPECT_EQ(Outcome(), (std::vector<UINT>{WM_TRANSFER_DONE, WM_TRANSFER_DONE}));
    // The last progress pair reports everything sent.
    auto lastTotal = std::find_if(posts.rbegin(), posts.rend(),
                                  [](const Post& p) { return p.msg == WM_TOTAL_PROGRESS; });
    EXPECT_EQ(lastTotal->w, expected.size());
}

// Two handhelds' boot loaders on the desktop's port folder: the first port answers with another
// handheld's id. That port is left (no download command reaches it) and the job's own handheld,
// at the next port, takes the image.
TEST_F(DownloadThreadTest, APortOfAnotherHandheldIsLeftAndTheParkedHandheldsPortTakesTheImage) {
    auto header = Header("KERNEL", {{0, 0x2000}});
    auto payload = MakeImage(header, 0x2000);
    std::array<BYTE, 8> otherId = kHardwareId;
    otherId[7] ^= 0xFF;
    ScriptedLoader other("\\\\.\\wceusbsh001", [&](DWORD code, PortPeer& peer, Seen&) {
        if (code == kBootCodeHandshake) SendReply(peer, kBootReplyReady, 0, otherId);
    });
    ScriptedLoader own("\\\\.\\wceusbsh002", GoodLoader());
    own.onData_ = [&](PortPeer& peer, Seen& seen) {
        if (seen.data.size() == 0x2000) SendReply(peer, kBootReplyDone, 0);
    };
    StartThread();
    EXPECT_EQ(Finish(), 1u);
    EXPECT_EQ(Outcome(), (std::vector<UINT>{WM_TRANSFER_DONE, WM_TRANSFER_DONE}));
    EXPECT_EQ(job_.openedPort.load(), 2);
    EXPECT_TRUE(other.WaitClosed());
    EXPECT_TRUE(own.WaitClosed());
    const Seen left = other.Result();
    ASSERT_FALSE(left.commands.empty());
    for (const auto& c : left.commands)  // greeted, nothing more
        EXPECT_EQ(le::Get32(c.data()), kBootCodeHandshake);
    EXPECT_EQ(left.bytes, 0u);
    EXPECT_EQ(own.Result().data, payload);
}

// Only another handheld answers, for as long as the parked one's port may take to come: the
// transfer fails; nothing was sent to the other.
TEST_F(DownloadThreadTest, WhenOnlyAnotherHandheldAnswersTheTransferFails) {
    auto header = Header("KERNEL", {{0, 0x2000}});
    MakeImage(header, 0x2000);
    std::array<BYTE, 8> otherId = kHardwareId;
    otherId[0] ^= 0x01;
    ScriptedLoader other("\\\\.\\wceusbsh001", [&](DWORD code, PortPeer& peer, Seen&) {
        if (code == kBootCodeHandshake) SendReply(peer, kBootReplyReady, 0, otherId);
    });
    StartThread();
    EXPECT_EQ(Finish(), 0u);
    EXPECT_EQ(Outcome(), (std::vector<UINT>{WM_TRANSFER_FAILED}));
    EXPECT_EQ(job_.openedPort.load(), -1);
    const Seen left = other.Result();
    for (const auto& c : left.commands) EXPECT_EQ(le::Get32(c.data()), kBootCodeHandshake);
    EXPECT_EQ(left.bytes, 0u);
}

// The header names the payload's size and sum. A payload that no longer sums to it is not sent:
// the integrity failure, no download command. One that does is sent.
TEST_F(DownloadThreadTest, OnlyAPayloadThatMatchesTheCheckedHeaderIsSent) {
    for (bool changed : {true, false}) {
        SCOPED_TRACE(changed ? "changed" : "as checked");
        {
            std::lock_guard<std::mutex> g(g_postsLock);
            g_posts.clear();
        }
        auto header = Header("KERNEL", {{0, 0x2000}}, 0x2000);
        std::vector<std::uint8_t> pattern(0x2000);
        for (std::size_t i = 0; i < pattern.size(); ++i)
            pattern[i] = static_cast<std::uint8_t>((i * 131) ^ (i >> 9));
        header.dwPayloadSum = ByteSum(pattern.data(), pattern.size(), 0) + (changed ? 1 : 0);
        auto payload = MakeImage(header, 0x2000);
        ASSERT_EQ(payload, pattern);
        ScriptedLoader own("\\\\.\\wceusbsh001", GoodLoader());
        own.onData_ = [&](PortPeer& peer, Seen& seen) {
            if (seen.data.size() == 0x2000) SendReply(peer, kBootReplyDone, 0);
        };
        StartThread();
        if (changed) {
            EXPECT_EQ(Finish(), 0u);
            EXPECT_EQ(Outcome(), (std::vector<UINT>{WM_INTEGRITY_FAILED}));
            EXPECT_TRUE(own.WaitClosed());
            const Seen seen = own.Result();
            for (const auto& c : seen.commands) EXPECT_EQ(le::Get32(c.data()), kBootCodeHandshake);
            EXPECT_EQ(seen.bytes, 0u);
        } else {
            EXPECT_EQ(Finish(), 1u);
            EXPECT_EQ(Outcome(), (std::vector<UINT>{WM_TRANSFER_DONE, WM_TRANSFER_DONE}));
            EXPECT_TRUE(own.WaitClosed());
            EXPECT_EQ(own.Result().data, payload);
        }
        CloseHandle(thread_);
        thread_ = nullptr;
    }
}

TEST_F(DownloadThreadTest, ALargeRegionReportsItsProgressInHalves) {
    constexpr DWORD kSize = 0x1580000, kHalf = kSize / 2;
    MakeImage(Header("KERNEL", {{0, kSize}}), kSize);
    ScriptedLoader loader("\\\\.\\wceusbsh001", GoodLoader());
    loader.keepData_ = false;
    loader.onData_ = [](PortPeer& peer, Seen& seen) {
        if (seen.bytes == kSize) SendReply(peer, kBootReplyDone, 0);
    };
    StartThread();
    EXPECT_EQ(Finish(), 1u);
    EXPECT_TRUE(loader.WaitClosed());
    Seen seen = loader.Result();
    EXPECT_EQ(seen.bytes, kSize);

    std::vector<WPARAM> part;
    for (const auto& p : Posts()) {
        if (p.msg != WM_PART_PROGRESS || p.w == 0) continue;
        EXPECT_EQ(static_cast<DWORD>(p.l), kHalf);
        part.push_back(p.w);
    }
    ASSERT_EQ(part.size(), kSize / 8192);
    // The bar climbs to the half, then starts again from one write.
    auto top = std::find(part.begin(), part.end(), WPARAM{kHalf});
    ASSERT_NE(top, part.end());
    EXPECT_EQ(*(top + 1), 8192u);
    EXPECT_EQ(part.back(), kHalf);
    EXPECT_TRUE(std::is_sorted(part.begin(), top + 1));
    EXPECT_TRUE(std::is_sorted(top + 1, part.end()));
}

TEST_F(DownloadThreadTest, RegionsUpToFourMegabytesReportTheirProgressWhole) {
    // 4 MB is not above the threshold: that region reports whole, like the small one after it.
    constexpr DWORD kBig = 0x400000, kSmall = 0x3000, kTotal = kBig + kSmall;
    MakeImage(Header("KERNEL", {{0, kBig}, {kBig, kSmall}}), kTotal);
    ScriptedLoader loader("\\\\.\\wceusbsh001", GoodLoader());
    loader.keepData_ = false;
    loader.onData_ = [](PortPeer& peer, Seen& seen) {
        if (seen.bytes == kTotal) SendReply(peer, kBootReplyDone, 0);
    };
    StartThread();
    EXPECT_EQ(Finish(), 1u);
    EXPECT_TRUE(loader.WaitClosed());

    using Pair = std::pair<WPARAM, LPARAM>;
    std::vector<Pair> part, total;
    for (const auto& p : Posts()) {
        if (p.msg == WM_PART_PROGRESS) part.emplace_back(p.w, p.l);
        if (p.msg == WM_TOTAL_PROGRESS) total.emplace_back(p.w, p.l);
    }
    std::vector<Pair> wantPart{{0, kTotal}}, wantTotal{{0, kTotal}};
    for (DWORD done = 8192; done <= kBig; done += 8192) {
        wantPart.emplace_back(done, kBig);
        wantTotal.emplace_back(done, kTotal);
    }
    wantPart.emplace_back(8192, kSmall);
    wantTotal.emplace_back(kBig + 8192, kTotal);
    wantPart.emplace_back(kSmall, kSmall);
    wantTotal.emplace_back(kTotal, kTotal);
    EXPECT_EQ(part, wantPart);
    EXPECT_EQ(total, wantTotal);
}

TEST_F(DownloadThreadTest, AnImageOfUnknownKindAnnouncesNothingAndSendsNoData) {
    MakeImage(Header("SPLASH", {{0, 0x100}}), 0x100);
    ScriptedLoader loader("\\\\.\\wceusbsh001", [](DWORD code, PortPeer& peer, Seen&) {
        if (code == kBootCodeHandshake) SendReply(peer, kBootReplyReady, 0);
        if (code == kBootCodeDownload) SendReply(peer, kBootReplyDone, 0);
    });
    StartThread();
    EXPECT_EQ(Finish(), 1u);
    EXPECT_TRUE(loader.WaitClosed());
    Seen seen = loader.Result();
    ASSERT_GE(seen.commands.size(), 3u);  // handshakes, download, finish
    const auto& dl = seen.commands[seen.commands.size() - 2];
    EXPECT_EQ(le::Get32(&dl[0]), kBootCodeDownload);
    EXPECT_EQ(le::Get32(&dl[8]), 0u);   // total
    EXPECT_EQ(le::Get32(&dl[16]), 0u);  // count
    EXPECT_EQ(le::Get32(&seen.commands.back()[0]), kBootCodeFinish);
    EXPECT_EQ(seen.bytes, 0u);
}

// Every failure ends with one failure post, the port closed, and nothing announced that was not
// sent.
TEST_F(DownloadThreadTest, FailuresEndWithOnePostAndTheLinkClosed) {
    struct Case {
        const char* what;
        RomImageHeader header;
        std::size_t payload;
        DWORD readyStatus;
        std::array<BYTE, 8> id;
        std::optional<DWORD> doneStatus;  // the done reply's status, when the loader sends one
        std::optional<std::uint64_t> dropAfter;  // the loader drops the link after these bytes
        std::size_t downloads;                   // download commands the loader sees (0 or 1)
        std::vector<UINT> outcome;
    };
    const auto kernel = Header("KERNEL", {{0, 0x9000}});
    std::array<BYTE, 8> otherId = kHardwareId;
    otherId[7] ^= 1;
    // clang-format off
    Case cases[] = {
        {"refused", kernel, 0x9000, 0x80, kHardwareId, DWORD{0}, {}, 0, {WM_TRANSFER_FAILED}},
        {"refused with other bits", kernel, 0x9000, 0x81, kHardwareId, DWORD{0}, {}, 0,
         {WM_TRANSFER_FAILED}},
        {"another handheld", kernel, 0x9000, 0, otherId, DWORD{0}, {}, 0, {WM_TRANSFER_FAILED}},
        {"done with a bad status", kernel, 0x9000, 0, kHardwareId, DWORD{2}, {}, 1,
         {WM_TRANSFER_DONE, WM_TRANSFER_FAILED}},
        // Larger than what the link buffers, so the drop meets the writer.
        {"link dropped mid-transfer", Header("KERNEL", {{0, 0x400000}}), 0x400000, 0, kHardwareId,
         DWORD{0}, 0x2000, 1, {WM_TRANSFER_FAILED}},
        {"short file", kernel, 0x8FFF, 0, kHardwareId, DWORD{0}, {}, 0, {WM_TRANSFER_FAILED}},
        {"five entries needed", Header("ALLIMAGE", {{0, 16}, {16, 16}, {32, 16}, {48, 16}}),
         0x40000 + 64, 0, kHardwareId, DWORD{0}, {}, 0, {WM_TRANSFER_FAILED}},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            std::lock_guard<std::mutex> g(g_postsLock);
            g_posts.clear();
        }
        MakeImage(c.header, c.payload);
        ScriptedLoader loader("\\\\.\\wceusbsh001", [&](DWORD code, PortPeer& peer, Seen&) {
            if (code == kBootCodeHandshake) SendReply(peer, kBootReplyReady, c.readyStatus, c.id);
        });
        loader.onData_ = [&](PortPeer& peer, Seen& seen) {
            if (c.dropAfter && seen.bytes >= *c.dropAfter) peer.Disconnect();
            if (c.doneStatus && seen.bytes == c.payload)
                SendReply(peer, kBootReplyDone, *c.doneStatus);
        };
        StartThread();
        EXPECT_EQ(Finish(), 0u);
        CloseHandle(thread_);
        thread_ = nullptr;
        if (!c.dropAfter) {
            EXPECT_TRUE(loader.WaitClosed());
        }
        Seen seen = loader.Result();
        // Before the download command only handshakes go out (a slow reply may cost a retry).
        std::size_t downloads = 0;
        for (const auto& command : seen.commands) {
            DWORD code = le::Get32(command.data());
            if (code == kBootCodeDownload) ++downloads;
            EXPECT_TRUE(code == kBootCodeHandshake || code == kBootCodeDownload) << code;
        }
        EXPECT_EQ(downloads, c.downloads);
        if (c.downloads == 0) {
            EXPECT_EQ(seen.bytes, 0u);
        }
        EXPECT_EQ(Outcome(), c.outcome);
    }
}

// The file is cut short while its region streams (far past what the link buffers): the region
// stops at the first piece the file cannot fill, after every whole piece before it, and the
// transfer fails. The progress tells what went out (the loader may not count the last pieces
// once it sees the link close).
// The image is read once, before anything is announced: a file cut short (or changed) while the
// stream runs changes nothing of what goes out, which is the image as it was read and summed.
TEST_F(DownloadThreadTest, AFileCutShortDuringTheStreamStillSendsTheImageAsItWasRead) {
    constexpr DWORD kSize = 0x400000, kLeft = 0x205000;
    auto payload = MakeImage(Header("KERNEL", {{0, kSize}}), kSize);
    ScriptedLoader loader("\\\\.\\wceusbsh001", GoodLoader());
    const std::string path = job_.imagePath;
    loader.onData_ = [&](PortPeer& peer, Seen& seen) {
        if (seen.writes.size() == 1) std::filesystem::resize_file(path, kImageHeaderSize + kLeft);
        if (seen.bytes == kSize) SendReply(peer, kBootReplyDone, 0);
    };
    StartThread();
    EXPECT_EQ(Finish(), 1u);
    EXPECT_TRUE(loader.WaitClosed());
    EXPECT_EQ(Outcome(), (std::vector<UINT>{WM_TRANSFER_DONE, WM_TRANSFER_DONE}));
    Seen seen = loader.Result();
    EXPECT_EQ(seen.data, payload);
    ASSERT_GE(seen.commands.size(), 2u);
    const auto& dl = seen.commands[seen.commands.size() - 2];
    EXPECT_EQ(le::Get32(&dl[12]), ByteSum(payload.data(), payload.size(), 0));
    for (std::size_t w : seen.writes) EXPECT_EQ(w, 8192u);
}

TEST_F(DownloadThreadTest, ALoaderGoneDuringTheHandshakeClosesThePortAndFailsTheTransfer) {
    MakeImage(Header("KERNEL", {{0, 16}}), 16);
    // The loader takes the first handshake and goes without a word: the next handshake's line
    // control cannot be sent, and the thread gives up rather than greet a loader that is gone.
    ScriptedLoader loader("\\\\.\\wceusbsh001", [](DWORD code, PortPeer& peer, Seen&) {
        if (code == kBootCodeHandshake) peer.Disconnect();
    });
    StartThread();
    EXPECT_EQ(Finish(), 0u);
    EXPECT_EQ(Outcome(), std::vector<UINT>{WM_TRANSFER_FAILED});
    Seen seen = loader.Result();
    EXPECT_EQ(seen.commands.size(), 1u);
    EXPECT_EQ(seen.bytes, 0u);
}

TEST_F(DownloadThreadTest, AMissingFileIsReportedInABoxAndFailsTheTransfer) {
    ui::Operator op;
    job_.imagePath = dir_ + "/gone.img";
    job_.header = Header("KERNEL", {{0, 16}});
    ScriptedLoader loader("\\\\.\\wceusbsh001", GoodLoader());
    StartThread();
    auto box = op.WaitForMessageBox(u"caution");
    ASSERT_TRUE(box);
    EXPECT_EQ(ui::Narrow(box->MessageText()), "The file " + job_.imagePath + " opening error\n");
    EXPECT_EQ(box->owner, nullptr);
    EXPECT_TRUE(box->messageBoxType & MB_TOPMOST);
    // The port is closed before the box shows.
    EXPECT_TRUE(loader.WaitClosed());
    EXPECT_TRUE(op.Answer(box->hwnd, IDOK));
    EXPECT_EQ(Finish(), 0u);
    EXPECT_EQ(Outcome(), std::vector<UINT>{WM_TRANSFER_FAILED});
}

TEST_F(DownloadThreadTest, APipeInPlaceOfTheFileFailsWithoutHanging) {
    job_.imagePath = dir_ + "/pipe.img";
    ASSERT_EQ(::mkfifo(job_.imagePath.c_str(), 0600), 0);
    job_.header = Header("KERNEL", {{0, 16}});
    ScriptedLoader loader("\\\\.\\wceusbsh001", GoodLoader());
    StartThread();
    EXPECT_EQ(Finish(), 0u);
    EXPECT_EQ(Outcome(), std::vector<UINT>{WM_TRANSFER_FAILED});
    EXPECT_TRUE(loader.WaitClosed());
    for (const auto& c : loader.Result().commands)
        EXPECT_NE(le::Get32(c.data()), kBootCodeDownload);
}

TEST_F(DownloadThreadTest, NoPortAtAllIsADriverProblem) {
    ui::Operator op;
    MakeImage(Header("KERNEL", {{0, 16}}), 16);
    testing::internal::CaptureStdout();
    StartThread();
    auto box = op.WaitForMessageBox(u"Caution");
    ASSERT_TRUE(box);
    EXPECT_EQ(ui::Narrow(box->MessageText()),
              "USB driver problem found! Please reset your device and run this utility again. ");
    EXPECT_EQ(box->owner, nullptr);
    EXPECT_TRUE(box->messageBoxType & MB_TOPMOST);
    EXPECT_TRUE(op.Answer(box->hwnd, IDOK));
    EXPECT_EQ(Finish(), 0u);
    std::string trace = testing::internal::GetCapturedStdout();
    EXPECT_NE(trace.find("try to open \\\\.\\wceusbsh00100\r\n"), std::string::npos);
    EXPECT_EQ(std::count(trace.begin(), trace.end(), '\n'), 101);
    EXPECT_EQ(Outcome(), std::vector<UINT>{WM_USB_DRIVER_PROBLEM});
}

TEST_F(DownloadThreadTest, ASilentLoaderIsTriedUntilThePageStopsTheThread) {
    MakeImage(Header("KERNEL", {{0, 16}}), 16);
    ScriptedLoader loader("\\\\.\\wceusbsh001", [](DWORD, PortPeer&, Seen&) {});
    StartThread();
    // Every try waits 100 ms, a read time-out and 500 ms: a few of them pass quickly at the test
    // clock speed.
    EXPECT_TRUE(loader.WaitCommands(4));
    EXPECT_EQ(WaitForSingleObject(thread_, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    // The page's WM_DESTROY: a 2 s wait, then TerminateThread.
    EXPECT_EQ(WaitForSingleObject(thread_, 2000), static_cast<DWORD>(WAIT_TIMEOUT));
    TerminateThread(thread_, 0);
    // The abandoned thread leaves the port promptly and posts nothing.
    EXPECT_TRUE(loader.WaitClosed());
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    EXPECT_TRUE(Outcome().empty());
}

TEST_F(DownloadThreadTest, ALoaderThatNeverReportsDoneKeepsTheThreadWaitingUntilStopped) {
    MakeImage(Header("KERNEL", {{0, 0x3000}}), 0x3000);
    ScriptedLoader loader("\\\\.\\wceusbsh001", GoodLoader());
    StartThread();
    EXPECT_TRUE(loader.WaitCommands(2));
    platform::testing::WaitReal([] {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
        return !Outcome().empty();
    });
    EXPECT_EQ(Outcome(), std::vector<UINT>{WM_TRANSFER_DONE});  // the data is out
    EXPECT_EQ(WaitForSingleObject(thread_, 3000), static_cast<DWORD>(WAIT_TIMEOUT));
    TerminateThread(thread_, 0);
    EXPECT_TRUE(loader.WaitClosed());
}

}  // namespace
