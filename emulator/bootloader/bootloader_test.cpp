#include "emulator/bootloader/bootloader.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "platform/core/clock.h"
#include "platform/core/le.h"
#include "platform/serial/serial.h"
#include "platform/testing/clock_speed.h"
#include "platform/testing/pipe_gate.h"
#include "platform/testing/child_process.h"
#include "shared/byte_sum.h"

namespace {

using emulator::BootAction;
using emulator::BootLoader;
using emulator::BootLoaderConfig;
using emulator::DownloadOutcome;

constexpr std::array<std::uint8_t, 8> kId = {1, 2, 3, 4, 5, 6, 7, 8};
constexpr DWORD kFlashSize = 0x100000;

TEST(DecideBoot, ReadsTheModeBlock) {
    struct Case {
        std::vector<std::uint8_t> block;
        BootAction action;
    } cases[] = {
        {{5, 0, 0xA5, 0xA5}, BootAction::Download},
        {{3, 0, 0xA5, 0xA5}, BootAction::CleanColdBoot},
        {{0, 0, 0, 0}, BootAction::Normal},
        {{5, 0, 0xA5, 0x00}, BootAction::Normal},  // not marked valid
        {{5, 1, 0xA5, 0xA5}, BootAction::Normal},
        {{4, 0, 0xA5, 0xA5}, BootAction::Normal},
        {{5, 0, 0xA5}, BootAction::Normal},  // short
    };
    for (const auto& c : cases) EXPECT_EQ(emulator::DecideBoot(c.block), c.action);
}

// A boot loader on its own thread, with its flash in memory, and the desktop's end of the port.
class BootLoaderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/zbl.XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        platform::serial::SetPortDirectory(dir_);
        flash_.assign(kFlashSize, 0xFF);
    }
    void TearDown() override {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (port_) SerialClose(port_);
        platform::serial::SetPortDirectory("");
        std::filesystem::remove_all(dir_);
    }

    void Start(emulator::BootLoaderFaults faults = {}, DWORD bytesPerSecond = 0,
               DWORD hostWithinMs = 0, bool open = true, DWORD hostGoneWithinMs = 0) {
        BootLoaderConfig config;
        config.bytesPerSecond = bytesPerSecond;
        config.hardwareId = kId;
        config.flashSize = kFlashSize;
        config.faults = faults;
        config.writeFlash = [this](std::span<const emulator::FlashPiece> pieces,
                                   const std::function<bool()>& beforeEach) {
            std::lock_guard<std::mutex> g(flashLock_);
            for (const auto& p : pieces) {
                if (!beforeEach()) return false;
                std::copy(p.bytes.begin(), p.bytes.end(),
                          flash_.begin() + static_cast<long>(p.offset));
            }
            return true;
        };
        loader_ = std::make_unique<BootLoader>(config);
        thread_ = std::thread([this, hostWithinMs, hostGoneWithinMs] {
            outcome_ = loader_->RunDownloadMode(stop_, hostWithinMs, hostGoneWithinMs);
            ended_ = true;
        });
        if (!open) return;
        ASSERT_NO_FATAL_FAILURE(OpenPort());
    }

    // Opens the loader's port as the desktop does, once it is there.
    void OpenPort() {
        for (int i = 0; i < 500 && !port_; ++i) {
            port_ = SerialOpen("\\\\.\\wceusbsh001");
            if (!port_) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_NE(port_, nullptr);
        SerialSetReadTimeout(port_, 250000);
    }

    bool Command(DWORD code, DWORD total = 0, DWORD sum = 0,
                 std::vector<std::pair<DWORD, DWORD>> pairs = {}) {
        std::uint8_t b[52] = {};
        le::Put32(b, code);
        le::Put32(b + 4, code == 0x6655 ? 0 : 0x9988);
        le::Put32(b + 8, total);
        le::Put32(b + 12, sum);
        le::Put32(b + 16, static_cast<DWORD>(pairs.size()));
        for (std::size_t i = 0; i < pairs.size() && i < 4; ++i) {
            le::Put32(b + 20 + 8 * i, pairs[i].first);
            le::Put32(b + 24 + 8 * i, pairs[i].second);
        }
        DWORD n = 0;
        return SerialIoControl(port_, IOCTL_SERIAL_CLR_DTR) && SerialWrite(port_, b, 52, &n) &&
               SerialIoControl(port_, IOCTL_SERIAL_SET_DTR);
    }

    struct Reply {
        DWORD got = 0;
        DWORD code = 0;
        DWORD status = 0;
        std::array<std::uint8_t, 8> id{};
    };
    Reply Read() {
        std::uint8_t b[20] = {};
        Reply r;
        SerialRead(port_, b, 20, &r.got);
        r.code = le::Get32(b);
        r.status = le::Get32(b + 4);
        std::copy(b + 12, b + 20, r.id.begin());
        return r;
    }

    bool Data(const std::vector<std::uint8_t>& bytes) {
        DWORD n = 0;
        return SerialWrite(port_, bytes.data(), static_cast<DWORD>(bytes.size()), &n);
    }

    std::vector<std::uint8_t> FlashAt(DWORD offset, DWORD size) {
        std::lock_guard<std::mutex> g(flashLock_);
        return {flash_.begin() + offset, flash_.begin() + offset + size};
    }

    static std::vector<std::uint8_t> Pattern(std::size_t n, std::uint8_t seed) {
        std::vector<std::uint8_t> v(n);
        for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(seed + i * 7);
        return v;
    }

    std::string dir_;
    std::atomic<bool> stop_{false};
    std::unique_ptr<BootLoader> loader_;
    std::thread thread_;
    DownloadOutcome outcome_ = DownloadOutcome::Stopped;
    std::atomic<bool> ended_{false};
    HSERIAL port_ = nullptr;
    std::mutex flashLock_;
    std::vector<std::uint8_t> flash_;
};

TEST_F(BootLoaderTest, TakesADownloadIntoFlashAndLeavesTheBusAfterTheFinish) {
    platform::serial::DeviceNotices notices(true);
    Start();
    ASSERT_TRUE(Command(0x6655));
    Reply ready = Read();
    EXPECT_EQ(ready.got, 20u);
    EXPECT_EQ(ready.code, 0xAA55u);
    EXPECT_EQ(ready.status, 0u);
    EXPECT_EQ(ready.id, kId);

    auto boot = Pattern(0x2000, 1), os = Pattern(6000, 9);
    DWORD sum = ByteSum(boot.data(), boot.size(), ByteSum(os.data(), os.size(), 0));
    ASSERT_TRUE(Command(0x5566, 0x2000 + 6000, sum, {{0x80000000, 0x2000}, {0x80040000, 6000}}));
    // Data may come in writes of any size.
    ASSERT_TRUE(Data({boot.begin(), boot.begin() + 100}));
    ASSERT_TRUE(Data({boot.begin() + 100, boot.end()}));
    ASSERT_TRUE(Data(os));
    Reply done = Read();
    EXPECT_EQ(done.code, 0x55AAu);
    EXPECT_EQ(done.status, 0u);
    EXPECT_EQ(FlashAt(0, 0x2000), boot);
    EXPECT_EQ(FlashAt(0x40000, 6000), os);
    EXPECT_EQ(FlashAt(0x2000, 1), std::vector<std::uint8_t>{0xFF});  // nothing else touched

    ASSERT_TRUE(Command(0x1234, 0x2000 + 6000, sum, {{0x80000000, 0x2000}, {0x80040000, 6000}}));
    SerialIoControl(port_, IOCTL_SERIAL_CLR_DTR);
    SerialClose(port_);
    port_ = nullptr;
    thread_.join();
    EXPECT_EQ(outcome_, DownloadOutcome::Finished);
    EXPECT_EQ(loader_->Stats().regionsWritten, 2u);
    auto seen = notices.Poll();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(seen[0].arrival);
    EXPECT_EQ(seen[0].key, "wceusbsh001");
    EXPECT_FALSE(seen[1].arrival);
}

TEST_F(BootLoaderTest, RegionDataIsTakenNoFasterThanTheLinksSpeed) {
    // 64 KB at 128 KB per platform second: the done reply cannot come before half a second of
    // the platform clock has passed since the data began.
    Start({}, 0x20000);
    ASSERT_TRUE(Command(0x6655));
    ASSERT_EQ(Read().code, 0xAA55u);
    auto boot = Pattern(0x10000, 3);
    ASSERT_TRUE(
        Command(0x5566, 0x10000, ByteSum(boot.data(), boot.size(), 0), {{0x80000000, 0x10000}}));
    const DWORD began = GetTickCount();
    for (std::size_t at = 0; at < boot.size(); at += 0x2000)
        ASSERT_TRUE(Data(
            {boot.begin() + static_cast<long>(at), boot.begin() + static_cast<long>(at + 0x2000)}));
    Reply done = Read();
    EXPECT_EQ(done.code, 0x55AAu);
    EXPECT_EQ(done.status, 0u);
    EXPECT_GE(GetTickCount() - began, 490u);
    EXPECT_EQ(FlashAt(0, 0x10000), boot);
}

TEST_F(BootLoaderTest, AGateLetsTheRegionDataThroughAPieceAtATime) {
    platform::testing::PipeGate gate(dir_ + "/loader.gate");
    ASSERT_TRUE(gate.Let(1));
    emulator::BootLoaderFaults faults;
    faults.gate = dir_ + "/loader.gate";
    Start(faults);
    ASSERT_TRUE(Command(0x6655));
    ASSERT_EQ(Read().code, 0xAA55u);
    auto boot = Pattern(0x10000, 5);
    ASSERT_TRUE(
        Command(0x5566, 0x10000, ByteSum(boot.data(), boot.size(), 0), {{0x80000000, 0x10000}}));
    // Eight pieces go out at once (the link holds them); the loader takes them as it is let.
    for (std::size_t at = 0; at < boot.size(); at += 0x2000)
        ASSERT_TRUE(Data(
            {boot.begin() + static_cast<long>(at), boot.begin() + static_cast<long>(at + 0x2000)}));
    SerialSetReadTimeout(port_, 2000);
    EXPECT_EQ(Read().got, 0u);  // one piece taken: no done reply
    ASSERT_TRUE(gate.Let(6));
    EXPECT_EQ(Read().got, 0u);  // seven: still none
    ASSERT_TRUE(gate.Let(1));
    SerialSetReadTimeout(port_, 250000);
    Reply done = Read();
    EXPECT_EQ(done.code, 0x55AAu);
    EXPECT_EQ(done.status, 0u);
    EXPECT_EQ(FlashAt(0, 0x10000), boot);
}

TEST_F(BootLoaderTest, BadDownloadsWriteNothingAndSayWhy) {
    struct Case {
        const char* what;
        DWORD total;
        DWORD sumDelta;
        std::vector<std::pair<DWORD, DWORD>> pairs;
        DWORD status;
    } cases[] = {
        {"sum differs", 64, 1, {{0x80001000, 64}}, 2},
        {"past the flash end", 64, 0, {{0x80000000 + kFlashSize - 32, 64}}, 1},
        {"below the flash", 64, 0, {{0x7FFFFFC0, 64}}, 1},
        {"sizes do not add up", 32, 0, {{0x80001000, 64}}, 1},
    };
    Start();
    for (const auto& c : cases) {
        auto data = Pattern(c.total, 3);
        DWORD sum = ByteSum(data.data(), data.size(), 0) + c.sumDelta;
        ASSERT_TRUE(Command(0x5566, c.total, sum, c.pairs)) << c.what;
        ASSERT_TRUE(Data(data)) << c.what;
        Reply done = Read();
        EXPECT_EQ(done.code, 0x55AAu) << c.what;
        EXPECT_EQ(done.status, c.status) << c.what;
        EXPECT_EQ(loader_->Stats().regionsWritten, 0u) << c.what;
    }
    EXPECT_EQ(FlashAt(0, kFlashSize), std::vector<std::uint8_t>(kFlashSize, 0xFF));
    // A finish after a failed download does not end the download mode.
    ASSERT_TRUE(Command(0x1234));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(thread_.joinable());
    EXPECT_TRUE(std::filesystem::exists(dir_ + "/wceusbsh001.port"));
}

TEST_F(BootLoaderTest, FaultsChangeTheReadyReply) {
    emulator::BootLoaderFaults refuse;
    refuse.refuse = true;
    Start(refuse);
    ASSERT_TRUE(Command(0x6655));
    Reply r = Read();
    EXPECT_EQ(r.code, 0xAA55u);
    EXPECT_EQ(r.status & 0x80u, 0x80u);
    // A refusing loader takes no download: no done reply ever comes.
    ASSERT_TRUE(Command(0x5566, 4, 4, {{0x80000000, 4}}));
    ASSERT_TRUE(Data({1, 1, 1, 1}));
    SerialSetReadTimeout(port_, 500);
    EXPECT_EQ(Read().got, 0u);
    EXPECT_EQ(FlashAt(0, 4), std::vector<std::uint8_t>(4, 0xFF));
}

TEST_F(BootLoaderTest, AnotherHardwareIdCanBeAnswered) {
    emulator::BootLoaderFaults other;
    other.hardwareId = std::array<std::uint8_t, 8>{9, 9, 9, 9, 9, 9, 9, 9};
    Start(other);
    ASSERT_TRUE(Command(0x6655));
    Reply r = Read();
    EXPECT_EQ(r.status, 0u);
    EXPECT_EQ(r.id, other.hardwareId);
}

// Two handhelds' boot loaders on one port folder: the second takes the next free port name, and
// each port answers with its own handheld's id.
TEST_F(BootLoaderTest, ASecondLoaderOnTheSamePortFolderTakesTheNextPortAndAnswersItsOwnId) {
    Start();
    BootLoaderConfig config;
    config.hardwareId = {9, 9, 9, 9, 9, 9, 9, 9};
    config.flashSize = kFlashSize;
    BootLoader second(config);
    std::atomic<bool> stopSecond{false};
    std::thread secondThread([&] { second.RunDownloadMode(stopSecond); });
    HSERIAL other = nullptr;
    ASSERT_TRUE(platform::testing::WaitReal(
        [&] { return (other = SerialOpen("\\\\.\\wceusbsh002")) != nullptr; }));
    SerialSetReadTimeout(other, 250000);
    std::uint8_t hello[52] = {};
    le::Put32(hello, 0x6655);
    DWORD n = 0;
    ASSERT_TRUE(SerialIoControl(other, IOCTL_SERIAL_CLR_DTR) && SerialWrite(other, hello, 52, &n) &&
                SerialIoControl(other, IOCTL_SERIAL_SET_DTR));
    std::uint8_t reply[20] = {};
    ASSERT_TRUE(SerialRead(other, reply, 20, &n));
    ASSERT_EQ(n, 20u);
    EXPECT_EQ(le::Get32(reply), 0xAA55u);
    EXPECT_TRUE(std::equal(reply + 12, reply + 20, config.hardwareId.begin()));

    ASSERT_TRUE(Command(0x6655));
    EXPECT_EQ(Read().id, kId);  // the first keeps its port and its id
    SerialClose(other);
    stopSecond = true;
    secondThread.join();
    EXPECT_EQ(second.Stats().portKey, "wceusbsh002");
}

TEST_F(BootLoaderTest, ASilentLoaderNeverAnswers) {
    emulator::BootLoaderFaults silent;
    silent.silent = true;
    Start(silent);
    SerialSetReadTimeout(port_, 1000);
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(Command(0x6655));
        EXPECT_EQ(Read().got, 0u);
    }
}

TEST_F(BootLoaderTest, ADroppedLinkLeavesTheFlashAndTheNextOpenerIsServed) {
    emulator::BootLoaderFaults drop;
    drop.dropAfterBytes = 0x1000;
    Start(drop);
    auto data = Pattern(0x4000, 5);
    DWORD sum = ByteSum(data.data(), data.size(), 0);
    ASSERT_TRUE(Command(0x5566, 0x4000, sum, {{0x80000000, 0x4000}}));
    bool writesOk = true;
    for (std::size_t at = 0; at < data.size() && writesOk; at += 0x800)
        writesOk = Data(
            {data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + 0x800)});
    SerialSetReadTimeout(port_, 1000);
    DWORD got = 0;
    std::uint8_t b[20];
    // The link is gone: a later write or read fails.
    EXPECT_FALSE(writesOk && SerialRead(port_, b, 20, &got) && got == 20);
    EXPECT_EQ(FlashAt(0, 0x4000), std::vector<std::uint8_t>(0x4000, 0xFF));
    SerialClose(port_);
    port_ = nullptr;
    // The boot loader waits for the next opener.
    ASSERT_NO_FATAL_FAILURE(OpenPort());
    ASSERT_TRUE(Command(0x6655));
    EXPECT_EQ(Read().code, 0xAA55u);
}

// A power-on's download mode gives a host a while to come; looks at whether the port is there
// (which open it for a moment) are no host.
TEST_F(BootLoaderTest, WithNoHostWithinTheTimeGivenTheDownloadModeEndsAndThePortGoes) {
    // The port stands for the 2000 ms given: a second of real time to be seen, where the tests'
    // usual speed leaves 40 ms, which a busy machine can miss.
    const platform::testing::ScopedClockSpeed speed(2);
    Start({}, 0, 2000, false);
    ASSERT_TRUE(platform::testing::WaitReal([] {
        return platform::serial::PortPresent("\\\\.\\wceusbsh001");
    }));
    EXPECT_TRUE(platform::testing::WaitReal([&] {
        platform::serial::PortPresent("\\\\.\\wceusbsh001");  // a look, again and again
        return ended_.load();
    }));
    thread_.join();
    EXPECT_EQ(outcome_, DownloadOutcome::NoHost);
    EXPECT_FALSE(platform::serial::PortPresent("\\\\.\\wceusbsh001"));
}

TEST_F(BootLoaderTest, AHostThatSpokeInTimeKeepsTheDownloadModeAfterTheTimeGiven) {
    // The host's 2000 ms to open the port and speak are a second of real time here (40 ms at the
    // tests' usual speed, which a busy machine can miss).
    const platform::testing::ScopedClockSpeed speed(2);
    const DWORD started = GetTickCount();
    Start({}, 0, 2000);
    ASSERT_TRUE(Command(0x6655));
    EXPECT_EQ(Read().code, 0xAA55u);
    SerialClose(port_);
    port_ = nullptr;
    // Well past the time given (on the platform clock, which that time is on).
    ASSERT_TRUE(platform::testing::WaitReal(
        [&] { return static_cast<LONG>(GetTickCount() - started) > 6000; }));
    EXPECT_FALSE(ended_);
    EXPECT_TRUE(platform::serial::PortPresent("\\\\.\\wceusbsh001"));
    stop_ = true;
    thread_.join();
    EXPECT_EQ(outcome_, DownloadOutcome::Stopped);
}

// A host that spoke and went away mid-download (its desktop killed, or it gave up): the download
// mode ends once the time given has passed without a host speaking again; one that comes back in
// time takes the download as before.
TEST_F(BootLoaderTest, AHostGoneMidDownloadEndsTheDownloadModeUnlessOneComesBackInTime) {
    // The 2000 ms to come back are two seconds of real time here.
    const platform::testing::ScopedClockSpeed speed(1);
    Start({}, 0, 0, true, 2000);
    ASSERT_TRUE(Command(0x6655));
    EXPECT_EQ(Read().code, 0xAA55u);
    auto boot = Pattern(0x2000, 3);
    const DWORD sum = ByteSum(boot.data(), boot.size(), 0);
    ASSERT_TRUE(Command(0x5566, 0x2000, sum, {{0x80000000, 0x2000}}));
    ASSERT_TRUE(Data({boot.begin(), boot.begin() + 100}));
    SerialClose(port_);
    port_ = nullptr;
    // Back within the time: the loader is still there and takes a whole download.
    ASSERT_NO_FATAL_FAILURE(OpenPort());
    ASSERT_TRUE(Command(0x6655));
    EXPECT_EQ(Read().code, 0xAA55u);
    // It speaks and goes again, with nothing written: now nobody comes.
    SerialClose(port_);
    port_ = nullptr;
    EXPECT_TRUE(platform::testing::WaitReal([&] { return ended_.load(); }));
    thread_.join();
    EXPECT_EQ(outcome_, DownloadOutcome::HostGone);
    EXPECT_FALSE(platform::serial::PortPresent("\\\\.\\wceusbsh001"));
    EXPECT_EQ(FlashAt(0, 0x100), std::vector<std::uint8_t>(0x100, 0xFF));
}

// A look at the port, which opens it without a word, is no host coming back.
TEST_F(BootLoaderTest, ALookAtThePortIsNoHostComingBack) {
    const platform::testing::ScopedClockSpeed speed(2);
    Start({}, 0, 0, true, 2000);
    ASSERT_TRUE(Command(0x6655));
    EXPECT_EQ(Read().code, 0xAA55u);
    SerialClose(port_);
    port_ = nullptr;
    EXPECT_TRUE(platform::testing::WaitReal([&] {
        platform::serial::PortPresent("\\\\.\\wceusbsh001");
        return ended_.load();
    }));
    thread_.join();
    EXPECT_EQ(outcome_, DownloadOutcome::HostGone);
}

}  // namespace
