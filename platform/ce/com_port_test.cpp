// A handheld's COM port through the file and communication calls, against a peer of its own: a
// read waits holding up no other call and ends when its handle closes; the read time-outs take
// the forms the handheld's serial driver knows.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "platform/ce/ce.h"
#include "platform/ce/device_file.h"
#include "platform/ce/device_model.h"
#include "platform/ce/devices.h"
#include "platform/ce/testing/temp_state.h"
#include "platform/core/clock.h"
#include "platform/core/testing/thread_state.h"
#include "platform/serial/serial.h"
#include "platform/testing/child_process.h"

namespace {

// A device with COM ports and nothing else worth asking.
class PortDevice : public ce::DeviceModel {
  public:
    explicit PortDevice(std::filesystem::path stateDir) : stateDir_(std::move(stateDir)) {}
    std::span<const ce::MemoryArea> MemoryMap() const override { return {}; }
    BOOL IoControl(DWORD, void*, DWORD, void*, DWORD, DWORD*) const override {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    bool Version(OSVERSIONINFO*) const override { return false; }
    std::optional<LANGID> Language() const override { return std::nullopt; }
    bool PowerStatus(SYSTEM_POWER_STATUS_EX2*) const override { return false; }
    std::optional<ce::ScreenSize> Screen() const override { return std::nullopt; }
    bool TurnScreen(int) const override { return false; }
    std::u16string AutorunFolder() const override { return u""; }
    std::unique_ptr<ce::DeviceFile> OpenDevice(std::u16string_view name, DWORD,
                                               DWORD* error) const override {
        if (!name.starts_with(u"COM")) {
            *error = ERROR_FILE_NOT_FOUND;
            return nullptr;
        }
        return ce::ComPort::Open(stateDir_, name, error);
    }

  private:
    std::filesystem::path stateDir_;
};

// A real-time deadline for a call that should have ended by now (a loaded machine's).
template <typename T>
bool DoneInTime(std::future<T>& f) {
    return f.wait_for(std::chrono::seconds(10) * platform::testing::RealTimeScale()) ==
           std::future_status::ready;
}

class ComPortTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(state_.Boot());
        ce::InstallDeviceModel(&device_);
        peer_ = platform::serial::PortPeer::CreateIn(ce::PortFolder(state_.Dir()).string(), "COM1");
        ASSERT_TRUE(peer_);
        port_ = Open();
        ASSERT_NE(port_, INVALID_HANDLE_VALUE);
    }
    void TearDown() override {
        if (port_ != INVALID_HANDLE_VALUE) CloseHandle(port_);
        ce::InstallDeviceModel(nullptr);
    }

    // Opens "COM1:" with the peer taking it.
    HANDLE Open() {
        auto accepted = std::async(std::launch::async, [&] { return peer_->Accept(250000); });
        HANDLE h = CreateFileW(u"COM1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               0, nullptr);
        EXPECT_TRUE(accepted.get());
        return h;
    }
    void SetTimeouts(DWORD interval, DWORD multiplier, DWORD constant) {
        COMMTIMEOUTS t{interval, multiplier, constant, 0, 0};
        ASSERT_TRUE(SetCommTimeouts(port_, &t));
    }
    void PeerWrites(const std::string& text) {
        ASSERT_TRUE(peer_->Write({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}));
    }
    std::string PeerData() {
        auto e = peer_->Next(250000);
        if (!e || e->kind != platform::serial::PeerEvent::Kind::Data) return "<no data>";
        return std::string(e->data.begin(), e->data.end());
    }
    // Waits until `count` bytes came to the port.
    bool Queued(DWORD count) {
        return platform::testing::WaitReal([&] {
            COMSTAT stat{};
            return ClearCommError(port_, nullptr, &stat) && stat.cbInQue >= count;
        });
    }

    ce::testing::TempState state_;
    PortDevice device_{state_.Dir()};
    std::unique_ptr<platform::serial::PortPeer> peer_;
    HANDLE port_ = INVALID_HANDLE_VALUE;
};

struct ReadResult {
    BOOL ok = FALSE;
    DWORD error = 0;
    std::string bytes;
};

// Starts a read on a thread of its own and waits until it waits (sleeps in the kernel).
std::future<ReadResult> StartRead(HANDLE port, DWORD size) {
    auto tid = std::make_shared<std::atomic<pid_t>>(0);
    auto read = std::async(std::launch::async, [port, size, tid] {
        *tid = gettid();
        std::string buf(size, '\0');
        DWORD n = 0;
        ReadResult r;
        r.ok = ReadFile(port, buf.data(), size, &n, nullptr);
        r.error = GetLastError();
        r.bytes = buf.substr(0, n);
        return r;
    });
    EXPECT_TRUE(platform::testing::WaitReal([&] {
        return read.wait_for(std::chrono::seconds(0)) == std::future_status::ready ||
               (*tid != 0 && platform::testing::ThreadSleeps(*tid));
    }));
    return read;
}

TEST_F(ComPortTest, AWaitingReadHoldsUpNoWriteAndEndsWhenItsHandleCloses) {
    SetTimeouts(0, 0, 0);  // wait for a full buffer
    auto read = StartRead(port_, 8);
    auto write = std::async(std::launch::async, [&] {
        DWORD n = 0;
        return WriteFile(port_, "ping", 4, &n, nullptr) && n == 4;
    });
    auto look = std::async(std::launch::async, [&] {
        COMSTAT stat{};
        return ClearCommError(port_, nullptr, &stat);
    });
    const bool wrote = DoneInTime(write), looked = DoneInTime(look);
    if (!wrote || !looked) {
        PeerWrites("stuck!!!");  // fills the read, which lets the others out
        FAIL() << "a waiting read held up " << (wrote ? "" : "a write ")
               << (looked ? "" : "a look at the queue");
    }
    EXPECT_EQ(PeerData(), "ping");

    // Three bytes of the eight come; the handle closes: the read ends with them.
    PeerWrites("abc");
    ASSERT_TRUE(platform::testing::WaitReal([&] {
        COMSTAT stat{};
        return ClearCommError(port_, nullptr, &stat) && stat.cbInQue == 0;  // the read took them
    }));
    EXPECT_TRUE(CloseHandle(port_));
    port_ = INVALID_HANDLE_VALUE;
    if (!DoneInTime(read)) {
        PeerWrites("12345");  // a read the close did not end: let it out before failing
        FAIL() << "closing the handle left the read waiting";
    }
    const ReadResult r = read.get();
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.bytes, "abc");
    const auto closed = peer_->Next(250000);
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->kind, platform::serial::PeerEvent::Kind::Closed);

    // With nothing come, the read fails.
    port_ = Open();
    ASSERT_NE(port_, INVALID_HANDLE_VALUE);
    SetTimeouts(0, 0, 0);
    read = StartRead(port_, 8);
    EXPECT_TRUE(CloseHandle(port_));
    port_ = INVALID_HANDLE_VALUE;
    if (!DoneInTime(read)) {
        PeerWrites("12345678");
        FAIL() << "closing the handle left the read waiting";
    }
    const ReadResult failed = read.get();
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.error, ERROR_OPERATION_ABORTED);
    EXPECT_EQ(failed.bytes, "");
}

// A closed handle also ends a WaitCommEvent and a read on a port no peer serves.
TEST_F(ComPortTest, ClosingEndsAWaitForAnEventAndAReadWithoutAPeer) {
    ASSERT_TRUE(SetCommMask(port_, EV_RXCHAR));
    std::atomic<pid_t> waiterTid{0};
    auto wait = std::async(std::launch::async, [&] {
        waiterTid = gettid();
        DWORD events = 0;
        return WaitCommEvent(port_, &events, nullptr) ? DWORD{0} : GetLastError();
    });
    ASSERT_TRUE(platform::testing::WaitReal(
        [&] { return waiterTid != 0 && platform::testing::ThreadSleeps(waiterTid); }));
    EXPECT_TRUE(CloseHandle(port_));
    port_ = INVALID_HANDLE_VALUE;
    ASSERT_TRUE(DoneInTime(wait));
    EXPECT_EQ(wait.get(), ERROR_OPERATION_ABORTED);

    HANDLE lonely = CreateFileW(u"COM7:", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(lonely, INVALID_HANDLE_VALUE);
    auto read = StartRead(lonely, 4);
    EXPECT_TRUE(CloseHandle(lonely));
    ASSERT_TRUE(DoneInTime(read));
    EXPECT_EQ(read.get().error, ERROR_OPERATION_ABORTED);
}

// The read time-out forms, one case each: (interval, multiplier, constant), what the peer sent
// before the read, what it sends while the read waits, and what the read returns.
TEST_F(ComPortTest, ReadTimeOutsTakeTheFormsOfTheHandheldsDriver) {
    constexpr DWORD M = MAXDWORD;
    struct Case {
        const char* what;
        DWORD interval, multiplier, constant;
        std::string before, during, expect;
        DWORD atLeastMs;  // platform milliseconds the read must have waited
    } cases[] = {
        {"at once, nothing there", M, 0, 0, "", "", "", 0},
        {"at once, what is there", M, 0, 0, "abc", "", "abc", 0},
        {"first byte there: at once", M, M, 250000, "xy", "", "xy", 0},
        {"first byte comes during the wait", M, M, 250000, "", "q", "q", 0},
        {"no first byte: the constant", M, M, 400, "", "", "", 400},
        {"total: multiplier and constant", 0, 10, 200, "", "", "", 300},
        {"full buffer before the total", 0, 10, 250000, "0123456789", "", "0123456789", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(PurgeComm(port_, PURGE_RXCLEAR));
        SetTimeouts(c.interval, c.multiplier, c.constant);
        if (!c.before.empty()) {
            PeerWrites(c.before);
            ASSERT_TRUE(Queued(static_cast<DWORD>(c.before.size())));
        }
        const auto start = platform::PlatformMilliseconds();
        auto read = StartRead(port_, 10);
        if (!c.during.empty()) PeerWrites(c.during);
        if (!DoneInTime(read)) {
            PeerWrites("0123456789");  // a read still waiting: let it out before failing
            ADD_FAILURE() << "the read is still waiting";
            read.wait();
            continue;
        }
        const ReadResult r = read.get();
        const auto waited = platform::PlatformMilliseconds() - start;
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.bytes, c.expect);
        EXPECT_GE(waited + 20, c.atLeastMs);
        // A read that is to return at once does so well before a long constant passes.
        if (c.constant == 250000 || c.constant == 0) {
            EXPECT_LT(waited, 250000u);
        }
    }
}

}  // namespace
