// The host link of the Component page on a fresh handheld: a station in this test serves the
// peer of the handheld's "COM1:", greets, sends commands (whole, two in one write, split over
// writes, over-long) and reads the replies as a test station does.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "device/selfdiag/comp_page_fixture.h"
#include "device/selfdiag/host_link.h"
#include "platform/ce/device_file.h"
#include "platform/core/clock.h"
#include "platform/core/text.h"
#include "platform/serial/serial.h"
#include "platform/testing/clock_speed.h"
#include "platform/testing/child_process.h"
#include "platform/testing/pipe_gate.h"
#include "shared/device_info_record.h"

namespace {

using namespace selfdiag_testing;
using namespace std::string_literals;

// The station: the peer of the handheld's COM1, cutting what comes into messages.
class Station {
  public:
    explicit Station(const std::filesystem::path& stateDir)
        : peer_(platform::serial::PortPeer::CreateIn((stateDir / "ports").string(), "COM1")) {}
    bool Ready() const { return peer_ != nullptr; }
    bool Send(const std::string& bytes) {
        const auto deadline = Deadline();
        while (!peer_->Connected() && std::chrono::steady_clock::now() < deadline)
            peer_->Accept(50);
        return peer_->Write(std::span<const std::uint8_t>(
            reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    }
    // The next message; "" with a failure when none came in time.
    std::string Next() {
        const auto deadline = Deadline();
        for (;;) {
            if (auto end = buffer_.find('\0'); end != std::string::npos) {
                std::string m = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return m;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "no message; pending: " << buffer_;
                return "";
            }
            Pull();
        }
    }
    // `n` raw bytes.
    std::string Raw(std::size_t n) {
        const auto deadline = Deadline();
        while (buffer_.size() < n && std::chrono::steady_clock::now() < deadline) Pull();
        std::string bytes = buffer_.substr(0, n);
        buffer_.erase(0, bytes.size());
        return bytes;
    }
    // Nothing more comes within a short while (the page polls many times in it).
    bool Quiet() {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        while (std::chrono::steady_clock::now() < until) Pull();
        return buffer_.empty();
    }

  private:
    static std::chrono::steady_clock::time_point Deadline() {
        return std::chrono::steady_clock::now() +
               std::chrono::seconds(20 * platform::testing::RealTimeScale());
    }
    void Pull() {
        if (!peer_->Connected()) peer_->Accept(20);
        if (auto e = peer_->Next(20); e && e->kind == platform::serial::PeerEvent::Kind::Data)
            buffer_.append(e->data.begin(), e->data.end());
    }
    std::unique_ptr<platform::serial::PortPeer> peer_;
    std::string buffer_;
};

class HostLinkPageTest : public CompPageTest {
  protected:
    void SetUp() override {
        CompPageTest::SetUp();
        ASSERT_TRUE(SetItemString(u"Main", u"WorkDirectory", u"\\Veta\\"));
        ASSERT_TRUE(SetItemString(u"Main", u"VersionString", u"1.03.11"));
    }
    // The page on a UI thread that serves its messages until the test ends it.
    std::unique_ptr<ui::UiThread> Open(TestCompPage& page) {
        page.SetHostLinkPort(u"COM1:");
        return StartPage(page, [this] {
            while (!done_) {
                MSG msg;
                while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                    TranslateMessage(&msg);
                    DispatchMessageW(&msg);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    // The page as its own thread has it now: a message that thread answers comes after all it did
    // before, so what the test reads next is what the page wrote.
    static TestCompPage& Settled(TestCompPage& page) {
        SendMessageW(page.PageHwnd(), WM_NULL, 0, 0);
        return page;
    }
    void Close(std::unique_ptr<ui::UiThread>& thread) {
        done_ = true;
        ASSERT_TRUE(thread->Wait(std::chrono::seconds(30)));
    }
    std::atomic<bool> done_{false};
};

TEST_F(HostLinkPageTest, TheStationGreetsListsRunsAndIsAnswered) {
    Install("Button", "item=Button\ncode=0x80010000\n");
    Install("Buildcheck", "item=OS Version\ncode=0x80030001\n");
    Station station(hh_.Dir());
    ASSERT_TRUE(station.Ready());
    TestCompPage page;
    auto thread = Open(page);

    ASSERT_TRUE(station.Send("H0001\0"s));  // taken by the greeting
    EXPECT_EQ(station.Next(), "D0001");
    ASSERT_TRUE(station.Send("H1\0"s));  // taken by the poll
    EXPECT_EQ(station.Next(), "D0001");

    ASSERT_TRUE(station.Send("H0002\0"s));
    EXPECT_EQ(station.Next(), "D0002,2");
    EXPECT_EQ(station.Next(), "D0003,Button ");
    EXPECT_EQ(station.Next(), "D0003,OS Version ");
    EXPECT_EQ(station.Next(), "D0003,!");

    ASSERT_TRUE(station.Send("H0004,Button /S\0"s));
    EXPECT_EQ(station.Next(), "D0004,Button /S");
    EXPECT_EQ(station.Next(), "D0005,Button 80010000");
    EXPECT_EQ(Runs().back(), "\\Veta\\Button.exe|/S");

    // The name ends at the first blank and names the first row it begins with: "Buttonx" runs
    // Button and keeps its own name in the list and the reply; "OS" names no row.
    ASSERT_TRUE(station.Send("H0004,Buttonx /T\0"s));
    EXPECT_EQ(station.Next(), "D0004,Buttonx /T");
    EXPECT_EQ(station.Next(), "D0005,Buttonx 80010000");
    EXPECT_EQ(Runs().back(), "\\Veta\\Button.exe|/T");
    ASSERT_TRUE(station.Send("H0004,OS Version\0"s));
    EXPECT_EQ(station.Next(), "D0004,OS Version");
    EXPECT_EQ(station.Next(), "D0005,OS 820000C0");
    {
        // Each test's first lines: where its arguments start and their first character's code.
        const auto traced = Settled(page).Traces();
        for (const char16_t* line : {u"d, 2f", u"DoTest(Button /S)", u"e, 2f",
                                     u"DoTest(Buttonx /T)", u"9, 56", u"DoTest(OS Version)",
                                     u"Bad idxTbl", u"w: D0005,OS 820000C0"})
            EXPECT_NE(std::find(traced.begin(), traced.end(), line), traced.end())
                << platform::WideToUtf8(line);
    }

    ASSERT_TRUE(station.Send("H0004,Nothing /S\0"s));
    EXPECT_EQ(station.Next(), "D0004,Nothing /S");
    EXPECT_EQ(station.Next(), "D0005,Nothing 820000C0");

    // Two commands in one write, one split over two writes, one too long, then one more.
    ASSERT_TRUE(station.Send("H1\0H0002\0"s));
    EXPECT_EQ(station.Next(), "D0001");
    EXPECT_EQ(station.Next(), "D0002,4");  // the two rows the link added
    for (const char* row :
         {"D0003,Button ", "D0003,OS Version ", "D0003,Button /S", "D0003,Buttonx /T", "D0003,!"})
        EXPECT_EQ(station.Next(), row);
    ASSERT_TRUE(station.Send("H00"s));
    ASSERT_TRUE(station.Quiet());
    ASSERT_TRUE(station.Send("01\0"s));
    EXPECT_EQ(station.Next(), "D0001");
    ASSERT_TRUE(station.Send(std::string(5000, 'H')));
    ASSERT_TRUE(station.Send("\0H10000\0H0008,x\0H0008\0H0008,7\0H0006\0H0002\0"s));
    EXPECT_EQ(station.Next(), "D0002,0");
    EXPECT_EQ(station.Next(), "D0003,!");
    EXPECT_EQ(Settled(page).m_nWid, 7u);
    {
        // H8 takes any character: "x" gives its code less that of "0".
        const auto traced = page.Traces();
        EXPECT_EQ(std::count(traced.begin(), traced.end(), u"Wid=72"), 1);
        EXPECT_EQ(std::count(traced.begin(), traced.end(), u"Wid=7"), 1);
    }
    EXPECT_NE(
        std::find(page.traces.begin(), page.traces.end(), u"r: message over 4096 bytes dropped"),
        page.traces.end());

    ASSERT_TRUE(station.Send("H0009,1\0H0009,0\0H0009\0H1\0"s));
    EXPECT_EQ(station.Next(), "D0001");
    EXPECT_TRUE(platform::testing::WaitReal([&] { return page.Shown().size() >= 2; }));
    EXPECT_EQ(page.Shown(), (std::vector<BOOL>{FALSE, TRUE}));
    EXPECT_TRUE(station.Quiet());

    Close(thread);
}

// "Start" meets a row the link added: it has no entry, so it names no table row and starts no
// program (820000C1); the station hears of the run's end before the verdict shows.
TEST_F(HostLinkPageTest, StartOnARowTheLinkAddedStartsNoProgram) {
    Install("Button", "item=Button\ncode=0x80010000\n");
    Station station(hh_.Dir());
    ASSERT_TRUE(station.Ready());
    TestCompPage page;
    auto thread = Open(page);
    ASSERT_TRUE(station.Send("H0001\0"s));
    ASSERT_EQ(station.Next(), "D0001");
    ASSERT_TRUE(station.Send("H0006\0H0004,Button /X\0"s));
    EXPECT_EQ(station.Next(), "D0004,Button /X");
    EXPECT_EQ(station.Next(), "D0005,Button 80010000");
    const std::size_t runs = Runs().size();
    ASSERT_TRUE(PostMessageW(page.PageHwnd(), WM_COMMAND, IDC_START_TESTS, 0));
    EXPECT_EQ(station.Next(), "End Test");
    EXPECT_TRUE(platform::testing::WaitReal([&] { return page.Shown().size() >= 1; }));
    EXPECT_EQ(page.Shown(), (std::vector<BOOL>{FALSE}));
    EXPECT_EQ(Runs().size(), runs);
    const auto rows = Settled(page).Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].name, u"Button");
    EXPECT_EQ(rows[0].cmdLine, u"/X");
    EXPECT_EQ(rows[0].result, u"820000C1");
    EXPECT_EQ(rows[0].image, kImageFail);
    Close(thread);
}

// The greeting dialog takes only "H0001"; another message first leaves it waiting for the next.
TEST_F(HostLinkPageTest, TheGreetingDialogWaitsPastAnotherMessage) {
    Station station(hh_.Dir());
    ASSERT_TRUE(station.Ready());
    TestCompPage page;
    auto thread = Open(page);
    ASSERT_TRUE(station.Send("H0002\0"s));
    EXPECT_TRUE(station.Quiet());
    EXPECT_FALSE(page.LinkOpen());
    ASSERT_TRUE(station.Send("H0001\0"s));
    EXPECT_EQ(station.Next(), "D0001");
    ASSERT_TRUE(station.Send("H0002\0"s));
    EXPECT_EQ(station.Next(), "D0002,0");
    EXPECT_EQ(station.Next(), "D0003,!");
    EXPECT_TRUE(Settled(page).LinkOpen());
    Close(thread);
}

// A command that comes while a test program runs (one "Start" runs, or one the station asked
// for) waits in the port until the program has ended; then it is answered, after the run's own
// messages, in the order the commands came.
TEST_F(HostLinkPageTest, ACommandDuringATestIsAnsweredAfterItsEndInOrder) {
    Install("Button", "item=Button\ncode=0x80010000\nhold=\\Veta\\Button.gate\n");
    Station station(hh_.Dir());
    ASSERT_TRUE(station.Ready());
    TestCompPage page;
    auto thread = Open(page);
    ASSERT_TRUE(station.Send("H0001\0"s));
    ASSERT_EQ(station.Next(), "D0001");
    const auto started = [&](std::size_t runs) {
        return platform::testing::WaitReal([&] { return Runs().size() >= runs; });
    };

    {
        platform::testing::PipeGate gate(Host("Veta/Button.gate"));
        ASSERT_TRUE(PostMessageW(page.PageHwnd(), WM_COMMAND, IDC_START_TESTS, 0));
        ASSERT_TRUE(started(1));
        ASSERT_TRUE(station.Send("H1\0H0002\0"s));
        EXPECT_TRUE(station.Quiet()) << "answered while Button runs";
        gate.Release();
        EXPECT_EQ(station.Next(), "End Test");
        EXPECT_EQ(station.Next(), "D0001");
        EXPECT_EQ(station.Next(), "D0002,1");
        EXPECT_EQ(station.Next(), "D0003,Button ");
        EXPECT_EQ(station.Next(), "D0003,!");
    }

    std::filesystem::remove(Host("Veta/Button.gate"));
    platform::testing::PipeGate gate(Host("Veta/Button.gate"));
    ASSERT_TRUE(station.Send("H0004,Button /S\0"s));
    EXPECT_EQ(station.Next(), "D0004,Button /S");
    ASSERT_TRUE(started(2));
    ASSERT_TRUE(station.Send("H0008,3\0H1\0"s));
    EXPECT_TRUE(station.Quiet()) << "answered while Button runs";
    // The station number waits too: the page has not traced a new one.
    const auto traced = page.Traces();
    EXPECT_EQ(std::count(traced.begin(), traced.end(), u"Wid=3"), 0);
    gate.Release();
    EXPECT_EQ(station.Next(), "D0005,Button 80010000");
    EXPECT_EQ(station.Next(), "D0001");
    EXPECT_EQ(Settled(page).m_nWid, 3u);
    Close(thread);
}

TEST_F(HostLinkPageTest, TheDeviceProfileComesAsARecordOrTheFailureText) {
    // The tool's five seconds are the page's own clock: here they are real seconds, so a tool
    // slow to start on a busy machine still has them.
    const platform::testing::ScopedClockSpeed speed(1);
    Station station(hh_.Dir());
    ASSERT_TRUE(station.Ready());
    TestCompPage page;
    auto thread = Open(page);
    ASSERT_TRUE(station.Send("H0001\0"s));
    ASSERT_EQ(station.Next(), "D0001");

    // No profile tool in the suite folder.
    ASSERT_TRUE(station.Send("H0011\0"s));
    EXPECT_EQ(station.Next(), "D0011,0,Launch Profdump.exe failed.");

    // The tool writes the profile; texts fit their 16 bytes.
    std::filesystem::copy_file(PROFDUMP_PROGRAM, Host("Veta/Profdump.exe"));
    std::ofstream(Host("Veta/Profdump.cfg"))
        << "ModelName=Zelk K62 with a long name\nCpuName=PXA270\nCpuSpeed=624\nModelId=0x1234\n";
    ASSERT_TRUE(station.Send("H0011\0"s));
    ASSERT_EQ(station.Next(), "D0011,104");
    const std::string wire = station.Raw(104);
    ASSERT_EQ(wire.size(), 104u);
    DeviceInfoRecord r = DecodeDeviceInfo(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(wire.data()), 104));
    EXPECT_EQ(r.dwSize, 104u);
    EXPECT_EQ(r.dwModelId, 0x1234u);
    EXPECT_EQ(std::string(r.szModelName, 16), "Zelk K62 with a ");
    EXPECT_EQ(DeviceInfoText(r.szCpuName), "PXA270");
    EXPECT_EQ(r.dwCpuSpeed, 624u);
    EXPECT_EQ(r.dwLangId, 0x0409u);
    EXPECT_EQ(DeviceInfoText(r.szOsLang), "English");
    std::u16string build;
    ASSERT_TRUE(GetItemString(u"Profdump", u"OsBuildNo", build));
    EXPECT_EQ(DeviceInfoText(r.szOsBuildNo), platform::WideToAnsi(build));
    EXPECT_EQ(DeviceInfoText(r.szVersionString), "1.03.11");

    // A tool that hangs is ended after five seconds and the record comes from what is there.
    std::ofstream(Host("Veta/Profdump.cfg"), std::ios::trunc) << "hang=1\n";
    ASSERT_TRUE(SetItemDWORD(u"Profdump", u"CpuSpeed", 312));
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(station.Send("H0011\0"s));
    EXPECT_EQ(station.Next(), "D0011,104");
    const std::string after = station.Raw(104);
    const auto waited = std::chrono::steady_clock::now() - sent;
    EXPECT_GE(waited, std::chrono::milliseconds(4900));
    // Ended at five seconds, not left to run on (a busy machine gets its stretched margin).
    EXPECT_LT(waited, std::chrono::seconds(5) +
                          std::chrono::seconds(10) * platform::testing::RealTimeScale());
    ASSERT_EQ(after.size(), 104u);
    r = DecodeDeviceInfo(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(after.data()), 104));
    EXPECT_EQ(r.dwCpuSpeed, 312u);  // what the registry held
    Close(thread);
}

}  // namespace
