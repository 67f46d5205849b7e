#include "platform/serial/serial.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <thread>

#include "platform/core/clock.h"
#include "platform/core/sync.h"
#include "platform/core/testing/thread_state.h"
#include "platform/core/unix_socket.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temp_folder.h"

namespace {

// Long enough on the platform clock (5 s real at the test speed) for a loaded machine.
constexpr DWORD kWait = 250000;

using platform::serial::LineState;
using platform::serial::PeerEvent;
using platform::serial::PortPeer;

class SerialTest : public ::testing::Test {
  protected:
    void SetUp() override { platform::serial::SetPortDirectory(dir_); }
    void TearDown() override { platform::serial::SetPortDirectory(""); }

    // A peer with an opener connected to it.
    std::pair<std::unique_ptr<PortPeer>, HSERIAL> Pair(const char* name = "\\\\.\\wceusbsh001") {
        auto peer = PortPeer::Create(name);
        EXPECT_TRUE(peer);
        HSERIAL port = nullptr;
        std::thread opener([&] { port = SerialOpen(name); });
        EXPECT_TRUE(peer->Accept(kWait));
        opener.join();
        EXPECT_NE(port, nullptr);
        return {std::move(peer), port};
    }

    // Sockets live in here: a short path under /tmp.
    platform::testing::TempFolder temp_{"zser", "/tmp"};
    const std::string dir_ = temp_.String();
};

TEST(SerialPortKey, NamesMapToSafeKeys) {
    struct Case {
        const char* name;
        std::optional<std::string> key;
    } cases[] = {
        {"\\\\.\\wceusbsh001", "wceusbsh001"},
        {"\\\\.\\WCEUSBSH0012", "wceusbsh0012"},
        {"COM1:", "com1"},
        {"wceusbsh001", "wceusbsh001"},
        {"", std::nullopt},
        {"\\\\.\\", std::nullopt},
        {"../etc/passwd", std::nullopt},
        {"\\\\.\\a/b", std::nullopt},
        {"com 1", std::nullopt},
        {"abcdefghijabcdefghijabcdefghijabc", std::nullopt},  // 33 characters
    };
    for (const auto& c : cases) EXPECT_EQ(platform::serial::PortKey(c.name), c.key) << c.name;
}

TEST_F(SerialTest, OpeningAMissingPortFails) {
    SetLastError(0);
    EXPECT_EQ(SerialOpen("\\\\.\\wceusbsh001"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(SerialOpen("..\\x"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
}

TEST_F(SerialTest, LineChangesStayBetweenTheBytesAroundThem) {
    auto [peer, port] = Pair();
    const std::uint8_t a[3] = {1, 2, 3}, b[2] = {4, 5};
    DWORD n = 0;
    ASSERT_TRUE(SerialIoControl(port, IOCTL_SERIAL_CLR_DTR));
    ASSERT_TRUE(SerialWrite(port, a, 3, &n));
    EXPECT_EQ(n, 3u);
    ASSERT_TRUE(SerialIoControl(port, IOCTL_SERIAL_SET_DTR));
    ASSERT_TRUE(SerialIoControl(port, IOCTL_SERIAL_SET_RTS));
    ASSERT_TRUE(SerialWrite(port, b, 2, &n));
    EXPECT_FALSE(SerialIoControl(port, 0x1234));

    using K = PeerEvent::Kind;
    std::vector<std::pair<K, std::vector<std::uint8_t>>> expect = {
        {K::Lines, {}}, {K::Data, {1, 2, 3}}, {K::Lines, {}}, {K::Lines, {}}, {K::Data, {4, 5}}};
    LineState lines[] = {{false, false}, {}, {true, false}, {true, true}, {}};
    for (std::size_t i = 0; i < expect.size(); ++i) {
        auto e = peer->Next(kWait);
        ASSERT_TRUE(e) << i;
        EXPECT_EQ(e->kind, expect[i].first) << i;
        if (e->kind == K::Data) {
            EXPECT_EQ(e->data, expect[i].second) << i;
        } else if (e->kind == K::Lines) {
            EXPECT_EQ(e->lines, lines[i]) << i;
        }
    }
    EXPECT_FALSE(peer->Next(100));  // nothing more
    SerialClose(port);
    auto closed = peer->Next(kWait);
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->kind, K::Closed);
}

TEST_F(SerialTest, ReadWaitsTheTimeOutOnThePlatformClockAndReturnsWhatCame) {
    auto [peer, port] = Pair();
    const std::uint8_t reply[5] = {9, 8, 7, 6, 5};
    ASSERT_TRUE(peer->Write(reply));
    SerialSetReadTimeout(port, 1000);
    std::uint8_t buf[20] = {};
    DWORD got = 99;
    DWORD start = GetTickCount();
    auto realStart = std::chrono::steady_clock::now();
    ASSERT_TRUE(SerialRead(port, buf, 20, &got));
    EXPECT_EQ(got, 5u);
    EXPECT_EQ(buf[0], 9);
    EXPECT_EQ(buf[4], 5);
    EXPECT_GE(GetTickCount() - start, 950u);
    // At the test clock speed the second is short in real time.
    EXPECT_LT(std::chrono::steady_clock::now() - realStart, std::chrono::milliseconds(900));

    // Bytes beyond what a read asked for wait for the next read; a full read returns at once.
    const std::uint8_t more[6] = {1, 2, 3, 4, 5, 6};
    ASSERT_TRUE(peer->Write(more));
    SerialSetReadTimeout(port, INFINITE);
    ASSERT_TRUE(SerialRead(port, buf, 4, &got));
    EXPECT_EQ(got, 4u);
    ASSERT_TRUE(SerialRead(port, buf, 2, &got));
    EXPECT_EQ(got, 2u);
    EXPECT_EQ(buf[0], 5);
    EXPECT_EQ(buf[1], 6);

    // A purge drops what came and was not read: half-read bytes and whole unread writes.
    const std::uint8_t stale[3] = {7, 7, 7}, fresh[2] = {8, 9};
    ASSERT_TRUE(peer->Write(stale));
    ASSERT_TRUE(peer->Write(stale));
    ASSERT_TRUE(SerialRead(port, buf, 1, &got));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(SerialPurge(port));
    ASSERT_TRUE(peer->Write(fresh));
    ASSERT_TRUE(SerialRead(port, buf, 2, &got));
    EXPECT_EQ(got, 2u);
    EXPECT_EQ(buf[0], 8);
    EXPECT_EQ(buf[1], 9);
    SerialClose(port);
}

// Many small writes that arrive together are taken apart one by one, in order, both ways.
TEST_F(SerialTest, ARunOfSmallWritesArrivesWholeAndInOrder) {
    auto [peer, port] = Pair();
    constexpr int kWrites = 2000;
    auto chunk = [](int i) {
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(1 + i % 37));
        for (std::size_t k = 0; k < bytes.size(); ++k)
            bytes[k] = static_cast<std::uint8_t>(i * 7 + static_cast<int>(k));
        return bytes;
    };
    std::vector<std::uint8_t> all;
    for (int i = 0; i < kWrites; ++i) {
        auto c = chunk(i);
        all.insert(all.end(), c.begin(), c.end());
    }

    // Peer to opener, read in one call while the writes come.
    std::thread writer([&, p = peer.get()] {
        for (int i = 0; i < kWrites; ++i) ASSERT_TRUE(p->Write(chunk(i)));
    });
    SerialSetReadTimeout(port, kWait);
    std::vector<std::uint8_t> got(all.size());
    DWORD n = 0;
    EXPECT_TRUE(SerialRead(port, got.data(), static_cast<DWORD>(got.size()), &n));
    writer.join();
    ASSERT_EQ(n, all.size());
    EXPECT_EQ(got, all);

    // Opener to peer: every write is one event with its own bytes.
    std::thread sender([&, h = port] {
        for (int i = 0; i < kWrites; ++i) {
            auto c = chunk(i);
            DWORD sent = 0;
            ASSERT_TRUE(SerialWrite(h, c.data(), static_cast<DWORD>(c.size()), &sent));
        }
    });
    int matched = 0;
    for (; matched < kWrites; ++matched) {
        auto e = peer->Next(kWait);
        if (!e || e->kind != PeerEvent::Kind::Data || e->data != chunk(matched)) break;
    }
    sender.join();
    EXPECT_EQ(matched, kWrites);
    SerialClose(port);
}

// A write of many pieces of the sender's own buffer, and the writes after it, each arrive whole
// and in order, byte for byte.
TEST_F(SerialTest, AWriteLargerThanTheSendersBufferArrivesWholeAndInOrder) {
    auto [peer, port] = Pair();
    std::vector<std::uint8_t> big((200u << 10) + 3);
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<std::uint8_t>(i * 131 + i / 251);
    std::vector<std::uint8_t> small{7, 8, 9};
    std::thread sender([&, h = port] {
        for (const auto* bytes : {&big, &small, &big}) {
            DWORD sent = 0;
            ASSERT_TRUE(SerialWrite(h, bytes->data(), static_cast<DWORD>(bytes->size()), &sent));
            EXPECT_EQ(sent, bytes->size());
        }
    });
    std::vector<std::uint8_t> got, expected = big;
    expected.insert(expected.end(), small.begin(), small.end());
    expected.insert(expected.end(), big.begin(), big.end());
    while (got.size() < expected.size()) {
        auto e = peer->Next(kWait);
        if (!e || e->kind != PeerEvent::Kind::Data) break;
        got.insert(got.end(), e->data.begin(), e->data.end());
    }
    sender.join();
    EXPECT_TRUE(got == expected);
    SerialClose(port);
}

TEST_F(SerialTest, APeerThatVanishesBreaksReadsAndWrites) {
    auto [peer, port] = Pair();
    peer->Vanish();
    std::uint8_t buf[20];
    DWORD got = 1;
    SerialSetReadTimeout(port, INFINITE);  // a broken link must not wait at all
    EXPECT_FALSE(SerialRead(port, buf, 20, &got));
    EXPECT_EQ(got, 0u);
    EXPECT_FALSE(SerialWrite(port, buf, 20, &got));
    EXPECT_FALSE(SerialIoControl(port, IOCTL_SERIAL_SET_DTR));
    SerialClose(port);
    EXPECT_EQ(SerialOpen("\\\\.\\wceusbsh001"), nullptr);
}

TEST_F(SerialTest, AWriteCutOffByTheLinkReportsWhatWentOut) {
    auto [peer, port] = Pair();
    std::vector<std::uint8_t> big(8u << 20, 0x5A);
    std::thread dropper([&peer = peer] {
        // Drop the link while the writer is still sending (the peer takes nothing, so the
        // writer is stuck on a full link by then).
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        peer->Disconnect();
    });
    DWORD written = 0;
    EXPECT_FALSE(SerialWrite(port, big.data(), static_cast<DWORD>(big.size()), &written));
    EXPECT_LT(written, big.size());
    dropper.join();
    SerialClose(port);
}

TEST_F(SerialTest, AWriteToAPeerThatTakesNothingTimesOut) {
    auto [peer, port] = Pair();
    SerialSetWriteTimeout(port, 2000);
    std::vector<std::uint8_t> big(8u << 20, 1);
    DWORD written = 0;
    DWORD start = GetTickCount();
    EXPECT_FALSE(SerialWrite(port, big.data(), static_cast<DWORD>(big.size()), &written));
    EXPECT_GE(GetTickCount() - start, 1900u);
    EXPECT_LT(written, big.size());
    SerialClose(port);
}

TEST_F(SerialTest, AStoppedThreadLeavesAnEndlessRead) {
    auto [peer, port] = Pair();
    SerialSetReadTimeout(port, INFINITE);
    // The reader is abandoned only once it is in its read: a thread that a busy machine started
    // late would otherwise begin reading a port already closed.
    auto reading = std::make_shared<std::atomic<bool>>(false);
    HANDLE reader = platform::StartThread([port = port, reading] {
        std::uint8_t buf[20];
        DWORD got = 0;
        reading->store(true);
        SerialRead(port, buf, 20, &got);
        return DWORD{7};
    });
    ASSERT_TRUE(platform::testing::WaitReal([&] { return reading->load(); }));
    EXPECT_EQ(WaitForSingleObject(reader, 200), static_cast<DWORD>(WAIT_TIMEOUT));
    TerminateThread(reader, 3);
    CloseHandle(reader);
    // The abandoned reader leaves the port quickly; closing waits for it.
    auto t0 = std::chrono::steady_clock::now();
    SerialClose(port);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
}

TEST_F(SerialTest, OnlyOneOpenerIsServedAtATime) {
    auto [peer, port] = Pair();
    // The peer turns a second opener away while it reads from the first.
    std::thread reader([&peer = peer] { peer->Next(kWait); });
    SetLastError(0);
    EXPECT_EQ(SerialOpen("\\\\.\\wceusbsh001"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // One that comes right after the first closed waits for the peer's next Accept.
    SerialClose(port);
    reader.join();
    HSERIAL again = nullptr;
    std::thread opener([&] { again = SerialOpen("\\\\.\\wceusbsh001"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(peer->Accept(kWait));
    opener.join();
    ASSERT_NE(again, nullptr);
    SerialClose(again);
}

TEST_F(SerialTest, ArrivalAndRemovalAreAnnounced) {
    platform::serial::DeviceNotices notices;
    EXPECT_TRUE(notices.Poll().empty());
    auto peer = PortPeer::Create("\\\\.\\wceusbsh0012");
    ASSERT_TRUE(peer);
    EXPECT_FALSE(PortPeer::Create("wceusbsh0012"));  // the name is taken while the port lives
    peer.reset();
    auto seen = notices.Poll();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(seen[0].arrival);
    EXPECT_EQ(seen[0].key, "wceusbsh0012");
    EXPECT_FALSE(seen[1].arrival);
    EXPECT_TRUE(notices.Poll().empty());
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/wceusbsh0012.port"));
}

TEST_F(SerialTest, APortIsPresentFromItsArrivalToItsRemoval) {
    using platform::serial::PortPresent;
    EXPECT_FALSE(PortPresent("\\\\.\\wceusbsh001"));
    auto peer = PortPeer::Create("\\\\.\\wceusbsh001");
    ASSERT_TRUE(peer);
    EXPECT_TRUE(PortPresent("\\\\.\\WCEUSBSH001"));  // the name's case does not matter
    EXPECT_FALSE(PortPresent("\\\\.\\wceusbsh0010"));
    EXPECT_FALSE(PortPresent("../wceusbsh001"));  // no name reaches outside the port folder
    // A file of the port's name that is no port is not taken for one.
    std::ofstream(dir_ + "/wceusbsh002.port") << "x";
    EXPECT_FALSE(PortPresent("\\\\.\\wceusbsh002"));
    peer->Vanish();
    EXPECT_FALSE(PortPresent("\\\\.\\wceusbsh001"));
}

// A port's file whose peer ended without taking it away, as a killed handheld leaves it: the
// socket file stays, nobody listens on it.
void LeaveStalePort(const std::string& path) {
    int fd = platform::ListenUnixSocket(path, 1);
    ASSERT_GE(fd, 0);
    ::close(fd);
    ASSERT_TRUE(std::filesystem::exists(path));
}

TEST_F(SerialTest, APortWhosePeerIsGoneIsNotPresentAndItsPeerMayClearIt) {
    using platform::serial::PortPresent;
    LeaveStalePort(dir_ + "/wceusbsh001.port");
    EXPECT_FALSE(PortPresent("\\\\.\\wceusbsh001"));
    EXPECT_EQ(SerialOpen("\\\\.\\wceusbsh001"), nullptr);

    platform::serial::DeviceNotices notices;
    EXPECT_TRUE(platform::serial::ClearStalePort("\\\\.\\wceusbsh001"));
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/wceusbsh001.port"));
    auto seen = notices.Poll();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_FALSE(seen[0].arrival);
    EXPECT_FALSE(platform::serial::ClearStalePort("\\\\.\\wceusbsh001"));  // nothing left

    // A live port is neither taken for stale nor cleared; it stays present for its opener.
    auto peer = PortPeer::Create("\\\\.\\wceusbsh001");
    ASSERT_TRUE(peer);
    EXPECT_TRUE(PortPresent("\\\\.\\wceusbsh001"));
    EXPECT_FALSE(platform::serial::ClearStalePort("\\\\.\\wceusbsh001"));
    EXPECT_TRUE(PortPresent("\\\\.\\wceusbsh001"));
    // The presence probe costs the opener nothing: the next opener is served.
    HSERIAL port = nullptr;
    std::thread opener([&] { port = SerialOpen("\\\\.\\wceusbsh001"); });
    bool accepted = false;
    for (int i = 0; i < 5 && !accepted; ++i) accepted = peer->Accept(kWait) && peer->Connected();
    opener.join();
    ASSERT_NE(port, nullptr);
    SerialClose(port);
}

TEST_F(SerialTest, TheNoticeLogStaysSmallAndAReaderBehindLosesNothing) {
    platform::serial::DeviceNotices early, late;
    int expected = 0;
    std::size_t lateSeen = 0;
    // Far more notices than one log holds; the early reader looks only now and then, the late one
    // often.
    std::vector<platform::serial::DeviceNotice> seen;
    for (int i = 0; i < 1200; ++i) {
        auto peer = PortPeer::Create("\\\\.\\wceusbsh" + std::to_string(i % 7));
        ASSERT_TRUE(peer);
        peer.reset();
        expected += 2;
        if (i % 300 == 299) {
            auto some = early.Poll();
            seen.insert(seen.end(), some.begin(), some.end());
        }
        if (i % 10 == 0) lateSeen += late.Poll().size();
    }
    auto rest = early.Poll();
    seen.insert(seen.end(), rest.begin(), rest.end());
    ASSERT_EQ(static_cast<int>(seen.size()), expected);
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].arrival, i % 2 == 0) << i;
        EXPECT_EQ(seen[i].key, "wceusbsh" + std::to_string((i / 2) % 7)) << i;
    }
    std::uintmax_t size = std::filesystem::file_size(dir_ + "/devices.log");
    std::error_code ec;
    std::uintmax_t old = std::filesystem::file_size(dir_ + "/devices.log.old", ec);
    EXPECT_FALSE(ec) << "the log never started afresh";
    EXPECT_LE(size, 16u * 1024);
    EXPECT_LE(old, 16u * 1024);
    lateSeen += late.Poll().size();
    EXPECT_EQ(static_cast<int>(lateSeen), expected);
    EXPECT_TRUE(late.Poll().empty());
}

}  // namespace

namespace {

// Whether the call finished within a real deadline (a loaded machine's); it is left running if not.
template <typename T>
bool DoneInTime(std::future<T>& f) {
    return f.wait_for(std::chrono::seconds(10) * platform::testing::RealTimeScale()) ==
           std::future_status::ready;
}

}  // namespace

// A read waiting for bytes holds the port for no other call: a write, a look at the queue and a
// line change go through meanwhile, and the read still gets its bytes.
TEST_F(SerialTest, AWaitingReadHoldsUpNoWriteNorLookAtTheQueue) {
    auto [peer, port] = Pair();
    SerialSetReadTimeout(port, INFINITE);
    std::uint8_t buf[4] = {};
    DWORD got = 0;
    std::atomic<pid_t> readerTid{0};
    auto read = std::async(std::launch::async, [&, h = port] {
        readerTid = gettid();
        return SerialRead(h, buf, 4, &got);
    });
    ASSERT_TRUE(platform::testing::WaitReal(
        [&] { return readerTid != 0 && platform::testing::ThreadSleeps(readerTid); }));

    const std::uint8_t ping[4] = {'p', 'i', 'n', 'g'};
    DWORD sent = 0;
    auto write = std::async(std::launch::async, [&, h = port] { return SerialWrite(h, ping, 4, &sent); });
    auto queued = std::async(std::launch::async, [h = port] { return platform::serial::Queued(h); });
    auto lines = std::async(std::launch::async,
                            [h = port] { return SerialIoControl(h, IOCTL_SERIAL_SET_DTR); });
    const bool wrote = DoneInTime(write), looked = DoneInTime(queued), changed = DoneInTime(lines);
    const std::uint8_t pong[4] = {'p', 'o', 'n', 'g'};
    if (!wrote || !looked || !changed) {
        peer->Write(pong);  // fills the read, which lets the others out
        read.wait();
        SerialClose(port);
        FAIL() << "a waiting read held up the others: write " << wrote << ", queue " << looked
               << ", lines " << changed;
    }
    // The write and the line change went out in either order.
    bool pinged = false, raised = false;
    for (int i = 0; i < 2; ++i) {
        auto e = peer->Next(kWait);
        ASSERT_TRUE(e);
        pinged = pinged || (e->kind == PeerEvent::Kind::Data &&
                            e->data == std::vector<std::uint8_t>(ping, ping + 4));
        raised = raised || (e->kind == PeerEvent::Kind::Lines && e->lines.dtr);
    }
    EXPECT_TRUE(pinged);
    EXPECT_TRUE(raised);

    ASSERT_TRUE(peer->Write(pong));
    ASSERT_TRUE(DoneInTime(read));
    EXPECT_TRUE(read.get());
    EXPECT_EQ(got, 4u);
    EXPECT_EQ(std::string(buf, buf + 4), "pong");
    EXPECT_TRUE(write.get());
    SerialClose(port);
}

// Interrupt ends a read that waits without end: with the bytes it had, or failing; the port takes
// no more calls after it.
TEST_F(SerialTest, InterruptEndsAWaitingReadWithWhatItHad) {
    auto [peer, port] = Pair();
    SerialSetReadTimeout(port, INFINITE);
    const std::uint8_t abc[3] = {'a', 'b', 'c'};
    ASSERT_TRUE(peer->Write(abc));
    std::uint8_t buf[8] = {};
    DWORD got = 0;
    auto read = std::async(std::launch::async, [&, h = port] { return SerialRead(h, buf, 8, &got); });
    ASSERT_TRUE(platform::testing::WaitReal([&] { return platform::serial::Queued(port) == 0; },
                                            std::chrono::seconds(10),
                                            std::chrono::milliseconds(2)));
    platform::serial::Interrupt(port);
    ASSERT_TRUE(DoneInTime(read));
    EXPECT_TRUE(read.get());
    EXPECT_EQ(std::string(buf, buf + got), "abc");
    EXPECT_FALSE(SerialRead(port, buf, 8, &got));
    EXPECT_EQ(got, 0u);
    EXPECT_FALSE(SerialWrite(port, abc, 3, &got));
    auto closed = peer->Next(kWait);
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->kind, PeerEvent::Kind::Closed);
    SerialClose(port);
}

// The read time-outs of their own: none but the total, the gap after a byte, and the first bytes.
TEST_F(SerialTest, ATimedReadEndsAsItsTimeOutsSay) {
    using platform::serial::ReadTimed;
    using platform::serial::ReadTimeouts;
    auto [peer, port] = Pair();
    std::uint8_t buf[16] = {};
    DWORD got = 99;
    // Only what came: nothing, at once.
    auto start = GetTickCount();
    ASSERT_TRUE(ReadTimed(port, buf, 16, &got, ReadTimeouts{0, 0, false}));
    EXPECT_EQ(got, 0u);
    const std::uint8_t ab[2] = {'a', 'b'};
    ASSERT_TRUE(peer->Write(ab));
    ASSERT_TRUE(platform::testing::WaitReal([&] { return platform::serial::Queued(port) == 2; },
                                            std::chrono::seconds(10),
                                            std::chrono::milliseconds(2)));
    ASSERT_TRUE(ReadTimed(port, buf, 16, &got, ReadTimeouts{0, 0, false}));
    EXPECT_EQ(std::string(buf, buf + got), "ab");

    // The first bytes: a byte that comes during the wait ends it, long before its total.
    auto read = std::async(std::launch::async, [&, h = port] {
        return ReadTimed(h, buf, 16, &got, ReadTimeouts{kWait, 0, true});
    });
    start = GetTickCount();
    ASSERT_TRUE(peer->Write(ab));
    ASSERT_TRUE(DoneInTime(read));
    EXPECT_TRUE(read.get());
    EXPECT_EQ(std::string(buf, buf + got), "ab");
    EXPECT_LT(GetTickCount() - start, kWait);
    // ... and with none, the total passes.
    start = GetTickCount();
    ASSERT_TRUE(ReadTimed(port, buf, 16, &got, ReadTimeouts{500, 0, true}));
    EXPECT_EQ(got, 0u);
    EXPECT_GE(GetTickCount() - start, 480u);

    // The interval: after the first bytes, a gap ends the read though its total is far.
    ASSERT_TRUE(peer->Write(ab));
    start = GetTickCount();
    ASSERT_TRUE(ReadTimed(port, buf, 16, &got, ReadTimeouts{kWait, 300, false}));
    EXPECT_EQ(std::string(buf, buf + got), "ab");
    EXPECT_GE(GetTickCount() - start, 280u);
    EXPECT_LT(GetTickCount() - start, kWait);
    SerialClose(port);
}
