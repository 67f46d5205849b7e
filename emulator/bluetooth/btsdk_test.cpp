// The SDK stand-in on the emulated radio, in this process (a handheld state folder of its own).
#include "emulator/bluetooth/btsdk.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "emulator/bluetooth/bt_state.h"
#include "emulator/testing/handheld_fixture.h"
#include "emulator/testing/temp_handheld.h"
#include "platform/ce/ce.h"
#include "platform/ce/device_file.h"
#include "platform/core/text.h"
#include "platform/testing/child_process.h"

namespace {

namespace bt = emulator::bt;
using platform::testing::WaitReal;

// Two fixed peer addresses. The last byte of kB is 0x01, and that is the byte checked once the
// radio's own address is set to kB.
const bt::Address kA{0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
const bt::Address kB{0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0x01};

// Records the address and the notifying thread of each notification under `lock`. The onFound and
// onFinished hooks let a test act from inside the SDK's notification thread, including stopping,
// restarting or deleting the object.
class Finder : public CBtIf {
  public:
    // Once StopInquiry returns, no notification is running or will follow, so the SDK thread never
    // touches these members after they are destroyed.
    ~Finder() override { StopInquiry(); }
    void OnDeviceFound(BD_ADDR a, DEV_CLASS, BD_NAME, BOOL) override {
        std::lock_guard<std::mutex> g(lock);
        bt::Address got;
        // BD_ADDR arrives as a pointer to six bytes; they are copied into a bt::Address so results
        // compare directly with kA and kB.
        std::copy(a, a + 6, got.begin());
        found.push_back(got);
        threads.push_back(std::this_thread::get_id());
        // The hook runs while `lock` is held, so a hook must not call Found(): the mutex is not
        // recursive.
        if (onFound) onFound(this);
    }
    void OnInquiryFinished(BOOL, short n) override {
        {
            std::lock_guard<std::mutex> g(lock);
            threads.push_back(std::this_thread::get_id());
            responses = n;
        }
        // `lock` is released before `finished` is raised and the hook runs. A hook that deletes
        // this object therefore never destroys a locked mutex, and the test thread may already see
        // the new count.
        ++finished;
        if (onFinished) onFinished(this);
    }
    std::vector<bt::Address> Found() {
        std::lock_guard<std::mutex> g(lock);
        return found;
    }
    std::mutex lock;
    std::vector<bt::Address> found;
    std::vector<std::thread::id> threads;
    // Stays -1 until an inquiry's end is reported, so a check for 2 proves the count really came
    // from a notification.
    short responses = -1;
    // Atomic because the test thread polls it through WaitReal while the notification thread
    // raises it.
    std::atomic<int> finished{0};
    std::function<void(Finder*)> onFound;
    std::function<void(Finder*)> onFinished;
};

class BtSdkTest : public ::testing::Test {
  protected:
    // gtest makes a new fixture for each test, so each test boots its own temporary handheld and
    // no radio edit carries over.
    void SetUp() override { ASSERT_TRUE(hh_.Boot()); }
    void Change(const std::function<void(bt::State&)>& f) {
        ASSERT_TRUE(bt::Modify(hh_.Dir(), [&](bt::State& s) {
            f(s);
            return true;
        }));
    }
    // Reads the stored state back, so a test can check the counters kept there, such as inquiries
    // and refused.
    bt::State State() { return bt::Load(hh_.Dir()); }
    emulator::testing::TempHandheld hh_;
};

TEST_F(BtSdkTest, ReadsTheLocalAddressWhileTheRadioIsOn) {
    CBtIf sdk;
    ASSERT_TRUE(sdk.GetLocalDeviceInfo());
    EXPECT_EQ(std::vector<BYTE>(sdk.m_BdAddr, sdk.m_BdAddr + 6),
              (std::vector<BYTE>{0x00, 0x0A, 0x3A, 0x12, 0x34, 0x56}));
    // Reading again after the address changes shows that each call reads the current state rather
    // than a cached value.
    Change([](bt::State& s) { s.address = kB; });
    ASSERT_TRUE(sdk.GetLocalDeviceInfo());
    EXPECT_EQ(sdk.m_BdAddr[5], 0x01);
    // failLocal counts the reads still to fail: with 1, the next read fails and the one after
    // succeeds.
    Change([](bt::State& s) { s.failLocal = 1; });
    EXPECT_FALSE(sdk.GetLocalDeviceInfo());
    EXPECT_TRUE(sdk.GetLocalDeviceInfo());  // one failure only
    Change([](bt::State& s) { s.radio = false; });
    EXPECT_FALSE(sdk.GetLocalDeviceInfo());
}

TEST_F(BtSdkTest, AnInquiryReportsThePeersInOrderFromItsOwnThread) {
    Change([](bt::State& s) { s.peers = {{kA, bt::Spp::None}, {kB, bt::Spp::Echo}}; });
    Finder f;
    ASSERT_TRUE(f.StartInquiry());
    ASSERT_TRUE(WaitReal([&] { return f.finished == 1; }));
    EXPECT_EQ(f.Found(), (std::vector<bt::Address>{kA, kB}));
    EXPECT_EQ(f.responses, 2);
    // Each recorded thread is compared, including the one that reported the end.
    for (auto id : f.threads) EXPECT_NE(id, std::this_thread::get_id());
    EXPECT_EQ(State().inquiries, 1u);
    // A second inquiry reports them again.
    ASSERT_TRUE(f.StartInquiry());
    ASSERT_TRUE(WaitReal([&] { return f.finished == 2; }));
    // A second inquiry appends to `found`, which then holds kA, kB, kA, kB.
    EXPECT_EQ(f.Found().size(), 4u);
}

TEST_F(BtSdkTest, RefusesAnInquiryWhileTheRadioIsOffOrAFailureIsSet) {
    Finder f;
    Change([](bt::State& s) { s.radio = false; });
    EXPECT_FALSE(f.StartInquiry());
    Change([](bt::State& s) {
        s.radio = true;
        s.failInquiry = 1;
    });
    // The failure injected through failInquiry is used up by this call, so the next one starts.
    // `refused` then counts both refusals (radio off, then the injected one), while `inquiries`
    // counts only the inquiry that started.
    EXPECT_FALSE(f.StartInquiry());
    EXPECT_TRUE(f.StartInquiry());
    EXPECT_EQ(State().refused, 2u);
    EXPECT_EQ(State().inquiries, 1u);
}

// With `hold` set, the one device is reported but the inquiry's end waits until `hold` is cleared.
TEST_F(BtSdkTest, AHeldInquiryFinishesOnlyOnceReleased) {
    Change([](bt::State& s) {
        s.peers = {{kA, bt::Spp::None}};
        s.hold = true;
    });
    Finder f;
    ASSERT_TRUE(f.StartInquiry());
    ASSERT_TRUE(WaitReal([&] { return f.Found().size() == 1; }));
    // Held: a while on the platform clock passes without its end (200 ms real is 10 s there).
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(f.finished, 0);
    Change([](bt::State& s) { s.hold = false; });
    EXPECT_TRUE(WaitReal([&] { return f.finished == 1; }));
}

TEST_F(BtSdkTest, NothingIsReportedAfterStopInquiryReturns) {
    Change([](bt::State& s) {
        s.peers = {{kA, bt::Spp::None}, {kB, bt::Spp::None}};
        s.hold = true;
    });
    Finder f;
    std::atomic<bool> stopped{false};
    std::atomic<int> late{0};
    // The 50 ms sleep makes StopInquiry likely to meet a notification that is still running.
    // Because StopInquiry waits for it, `stopped` becomes true only after that notification has
    // returned, so `late` must stay 0.
    f.onFound = [&](Finder*) {
        if (stopped) ++late;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // a slow notification
        if (stopped) ++late;
    };
    ASSERT_TRUE(f.StartInquiry());
    ASSERT_TRUE(WaitReal([&] { return !f.Found().empty(); }));
    f.StopInquiry();
    stopped = true;
    Change([](bt::State& s) { s.hold = false; });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(late, 0);
    EXPECT_EQ(f.finished, 0);
    // The second peer, due about a second of platform time after the first, was never reported
    // once the stop had returned.
    EXPECT_EQ(f.Found().size(), 1u);
}

TEST_F(BtSdkTest, ANotificationMayStopAndRestartItsInquiryOrDeleteItsObject) {
    Change([](bt::State& s) { s.peers = {{kA, bt::Spp::None}}; });
    auto* f = new Finder;
    std::atomic<int> rounds{0};
    std::atomic<bool> deleted{false};
    // On the first end, the inquiry is stopped and started again from inside the notification; on
    // the second end, the object is deleted from inside it.
    f->onFinished = [&](Finder* self) {
        self->StopInquiry();
        if (++rounds < 2) {
            EXPECT_TRUE(self->StartInquiry());
        } else {
            // This lambda lives in the object it deletes: nothing of its captures is used after.
            std::atomic<bool>& done = deleted;
            delete self;
            done = true;
        }
    };
    ASSERT_TRUE(f->StartInquiry());
    EXPECT_TRUE(WaitReal([&] { return deleted.load(); }));
    EXPECT_EQ(rounds, 2);
}

TEST_F(BtSdkTest, ShutDownEndsEveryInquiry) {
    Change([](bt::State& s) {
        s.peers = {{kA, bt::Spp::None}};
        s.hold = true;
    });
    Finder f;
    ASSERT_TRUE(f.StartInquiry());
    // The count is for the whole process, so the test compares it with its value beforehand rather
    // than with an absolute number.
    const unsigned before = WIDCOMMSDK_ShutDownCount();
    WIDCOMMSDK_ShutDown();
    EXPECT_EQ(WIDCOMMSDK_ShutDownCount(), before + 1);
    Change([](bt::State& s) { s.hold = false; });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Releasing `hold` after the shutdown produces no end of the inquiry.
    EXPECT_EQ(f.finished, 0);
    EXPECT_TRUE(f.StartInquiry());  // usable again
}

// ---- serial-port connections ----

class Client : public CSppClient {
  public:
    // Same rule as Finder: the connection ends before the members the notification writes are
    // destroyed.
    ~Client() override { RemoveConnection(); }
    void OnSppStateChange(const BD_ADDR, const BD_NAME, LPCWSTR name, WORD com,
                          SPP_STATE_CODE s) override {
        // comPort, service and thread are plain fields. They are written before the atomic
        // `changes` is raised, and the test reads them only after it has seen `changes` change, so
        // those reads see these writes.
        comPort = com;
        service = name;
        state = s;
        thread = std::this_thread::get_id();
        ++changes;
    }
    std::atomic<int> changes{0};
    // -1 is not a state code, so a check against any code proves a report arrived.
    std::atomic<int> state{-1};
    WORD comPort = 0;
    std::u16string service;
    std::thread::id thread;
};

// Writes `out` to COMn and collects what comes back within a while.
std::string Exchange(unsigned com, const std::string& out) {
    // For port 260 this builds u"COM260:", the device-name form the handheld's ports take.
    const std::u16string name = u"COM" + platform::Utf8ToWide(std::to_string(com)) + u":";
    HANDLE port = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              0, nullptr);
    // "<no port>" tells a port that could not be opened apart from one that answered nothing (an
    // empty string).
    if (port == INVALID_HANDLE_VALUE) return "<no port>";
    COMMTIMEOUTS t{};
    // With ReadIntervalTimeout at MAXDWORD and the other timeouts at zero, ReadFile returns at
    // once with whatever is buffered, possibly nothing, so the loop below can poll.
    t.ReadIntervalTimeout = MAXDWORD;
    SetCommTimeouts(port, &t);
    DWORD n = 0;
    WriteFile(port, out.data(), static_cast<DWORD>(out.size()), &n, nullptr);
    std::string back;
    // Polls for up to 2 s until at least as many bytes came back as were sent; for a silent or
    // dropping peer it gives up at the timeout and returns what arrived.
    WaitReal(
        [&] {
            char buffer[64];
            DWORD got = 0;
            if (ReadFile(port, buffer, sizeof buffer, &got, nullptr)) back.append(buffer, got);
            return back.size() >= out.size();
        },
        std::chrono::seconds(2));
    CloseHandle(port);
    return back;
}

struct SppCase {
    bt::Spp spp;
    int state;
    std::string back;  // what comes back for "ffgghhjjkk" ("<no port>": no connection)
};

TEST_F(BtSdkTest, AConnectionBehavesAsItsPeerIsSet) {
    const std::string sent = "ffgghhjjkk";
    std::string garbled = sent;
    // Garbled replies are expected with each byte bitwise inverted, e.g. 'f' (0x66) becomes 0x99.
    for (char& c : garbled) c = static_cast<char>(~c);
    const SppCase cases[] = {
        {bt::Spp::Echo, CSppClient::SPP_CONNECTED, sent},
        {bt::Spp::Garbled, CSppClient::SPP_CONNECTED, garbled},
        {bt::Spp::Silent, CSppClient::SPP_CONNECTED, ""},
        {bt::Spp::Drop, CSppClient::SPP_CONNECTED, ""},
        {bt::Spp::Refuse, CSppClient::SPP_RFCOMM_CONNECTION_FAILED, "<no answer>"},
        {bt::Spp::None, CSppClient::SPP_SERVICE_NOT_FOUND, "<no answer>"},
    };
    for (const SppCase& c : cases) {
        SCOPED_TRACE(std::string(bt::SppName(c.spp)));
        Change([&](bt::State& s) {
            s.peers = {{kA, c.spp}};
            // A port number above 255 shows that the whole WORD reaches both the notification and
            // the port name.
            s.com = 260;
        });
        Client client;
        BD_ADDR a;
        std::copy(kA.begin(), kA.end(), a);
        ASSERT_EQ(client.CreateConnection(a, u"Generic Serial"), CSppClient::SUCCESS);
        // A second request is refused while the first is still pending, before its outcome has
        // been reported.
        EXPECT_EQ(client.CreateConnection(a, u"Generic Serial"), CSppClient::ALREADY_CONNECTED);
        ASSERT_TRUE(WaitReal([&] { return client.changes == 1; }));
        EXPECT_EQ(client.state, c.state);
        EXPECT_NE(client.thread, std::this_thread::get_id());
        EXPECT_EQ(client.service, u"Generic Serial");
        if (c.state == CSppClient::SPP_CONNECTED) {
            EXPECT_EQ(client.comPort, 260);
            EXPECT_EQ(Exchange(260, sent), c.back);
            EXPECT_EQ(client.RemoveConnection(), CSppClient::SUCCESS);
            // After RemoveConnection returns, the port's file is already gone from the port
            // folder.
            EXPECT_FALSE(std::filesystem::exists(ce::PortFolder(hh_.Dir()) / "com260.port"));
        } else {
            // A connection that failed reports port 0 and leaves nothing to remove.
            EXPECT_EQ(client.comPort, 0);
            EXPECT_EQ(client.RemoveConnection(), CSppClient::NOT_CONNECTED);
        }
        EXPECT_EQ(client.RemoveConnection(), CSppClient::NOT_CONNECTED);
    }
}

TEST_F(BtSdkTest, AnUnknownDeviceOrARadioOffFailsTheConnection) {
    Client client;
    BD_ADDR a;
    std::copy(kB.begin(), kB.end(), a);
    // kB is not among the fresh state's peers, so the request is taken but its outcome is a
    // connection failure.
    ASSERT_EQ(client.CreateConnection(a, u"Generic Serial"), CSppClient::SUCCESS);
    ASSERT_TRUE(WaitReal([&] { return client.changes == 1; }));
    EXPECT_EQ(client.state, CSppClient::SPP_RFCOMM_CONNECTION_FAILED);
    Change([](bt::State& s) { s.radio = false; });
    // After a failed connection, the client may request again. With the radio off, the request is
    // refused at once and no notification follows.
    EXPECT_EQ(client.CreateConnection(a, u"Generic Serial"), CSppClient::NO_BT_SERVER);
    // A null address is reported as INVALID_PARAMETER even while the radio is off.
    EXPECT_EQ(client.CreateConnection(nullptr, u"Generic Serial"), CSppClient::INVALID_PARAMETER);
}

TEST_F(BtSdkTest, ARemovedRequestReportsNothing) {
    Change([](bt::State& s) { s.peers = {{kA, bt::Spp::Echo}}; });
    Client client;
    BD_ADDR a;
    std::copy(kA.begin(), kA.end(), a);
    ASSERT_EQ(client.CreateConnection(a, u"Generic Serial"), CSppClient::SUCCESS);
    // Removing the request before its outcome arrives means no OnSppStateChange is ever delivered,
    // even after the connect would have finished.
    EXPECT_EQ(client.RemoveConnection(), CSppClient::SUCCESS);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // 10 s of platform time
    EXPECT_EQ(client.changes, 0);
}

TEST_F(BtSdkTest, ANotificationMayRemoveAndDeleteItsClient) {
    Change([](bt::State& s) { s.peers = {{kA, bt::Spp::Echo}}; });
    struct SelfDeleting : CSppClient {
        std::atomic<bool>* done;
        void OnSppStateChange(const BD_ADDR, const BD_NAME, LPCWSTR, WORD,
                              SPP_STATE_CODE) override {
            // The flag pointer is copied first, because the member `done` dies with the object
            // deleted on the next lines.
            std::atomic<bool>* flag = done;
            RemoveConnection();
            delete this;
            *flag = true;
        }
    };
    std::atomic<bool> done{false};
    auto* c = new SelfDeleting;
    c->done = &done;
    BD_ADDR a;
    std::copy(kA.begin(), kA.end(), a);
    ASSERT_EQ(c->CreateConnection(a, u"Generic Serial"), CSppClient::SUCCESS);
    EXPECT_TRUE(WaitReal([&] { return done.load(); }));
    // With no com number set in this test, the connection's port file is checked as com8.port; it
    // must go once the notification has removed the connection.
    EXPECT_TRUE(WaitReal(
        [&] { return !std::filesystem::exists(ce::PortFolder(hh_.Dir()) / "com8.port"); }));
}

// ---- set through "handheld ctl bt" on a running handheld ----

// This process as one of the running handheld's programs: what a person sets with "handheld ctl
// bt" is what its SDK meets.
class BtSdkOnARunningHandheld : public ::testing::Test {
  protected:
    void SetUp() override {
        hh_.SetProfile("flash_size", "0x100000");
        ASSERT_TRUE(hh_.Start(false));
        ce::SetStateDir(hh_.StateDir());
        ce::ResetForTesting();
    }
    void TearDown() override { ce::ResetForTesting(); }
    void Ctl(const std::string& line) {
        const std::string answer = hh_.Control().Command(line);
        // The answer must begin with "ok"; otherwise the command and the answer are printed.
        ASSERT_EQ(answer.rfind("ok", 0), 0u) << line << ": " << answer;
    }
    emulator::testing::HandheldProcess hh_;
};

TEST_F(BtSdkOnARunningHandheld, TheAddressAFailingReadAndTheComPortComeFromCtl) {
    ASSERT_NO_FATAL_FAILURE(Ctl("bt address 00AB00CD00EF"));
    // Makes the next two reads fail; the third succeeds and shows the address set above.
    ASSERT_NO_FATAL_FAILURE(Ctl("bt fail local 2"));
    CBtIf sdk;
    EXPECT_FALSE(sdk.GetLocalDeviceInfo());
    EXPECT_FALSE(sdk.GetLocalDeviceInfo());
    ASSERT_TRUE(sdk.GetLocalDeviceInfo());
    EXPECT_EQ(std::vector<BYTE>(sdk.m_BdAddr, sdk.m_BdAddr + 6),
              (std::vector<BYTE>{0x00, 0xAB, 0x00, 0xCD, 0x00, 0xEF}));
    const std::string status = hh_.Control().Command("bt status");
    // The spaces around each field make it match as a whole token in the status line. fail_local=0
    // shows the two failures were used up.
    EXPECT_NE(status.find(" address=00AB00CD00EF "), std::string::npos) << status;
    EXPECT_NE(status.find(" fail_local=0 "), std::string::npos) << status;

    // A connection gets the port "bt com" names, by its whole number.
    ASSERT_NO_FATAL_FAILURE(Ctl("bt com 260"));
    ASSERT_NO_FATAL_FAILURE(Ctl("bt peer add 001122334455 spp echo"));
    Client client;
    BD_ADDR a;
    std::copy(kA.begin(), kA.end(), a);
    ASSERT_EQ(client.CreateConnection(a, u"Generic Serial"), CSppClient::SUCCESS);
    ASSERT_TRUE(WaitReal([&] { return client.changes == 1; }));
    EXPECT_EQ(client.state, CSppClient::SPP_CONNECTED);
    EXPECT_EQ(client.comPort, 260);
    EXPECT_EQ(Exchange(260, "ffgghhjjkk"), "ffgghhjjkk");
    EXPECT_EQ(client.RemoveConnection(), CSppClient::SUCCESS);
}

}  // namespace
