// CLinkprobe on the SDK stand-in and the emulated radio, in this process. The server list and the
// list of devices found belong to the process, as the library keeps them: ctest runs each test in
// a process of its own.
#include "device/linkprobe/linkprobe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>
#include <type_traits>

#include "device/linkprobe/diag_inquiry.h"
#include "emulator/bluetooth/bt_state.h"
#include "emulator/bluetooth/btsdk.h"
#include "emulator/testing/temp_handheld.h"
#include "platform/ce/device_file.h"
#include "platform/testing/child_process.h"

namespace {

namespace bt = emulator::bt;
using platform::testing::ReadWholeFile;
using platform::testing::WaitReal;

const bt::Address kA{0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
const bt::Address kB{0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0x0F};
const bt::Address kC{0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C};

static_assert(!std::is_copy_constructible_v<CLinkprobe>);
static_assert(!std::is_copy_assignable_v<CLinkprobe>);

class Probe final : public CLinkprobe {
  public:
    ~Probe() { StopExplore(); }
    void OnExplorePiconetComplete(DIAG_STATUS_CODE status) override {
        std::lock_guard<std::mutex> g(lock);
        explored.push_back(status);
        threads.push_back(std::this_thread::get_id());
    }
    void OnConnectionStatusChange(DIAG_STATUS_CODE status) override {
        std::lock_guard<std::mutex> g(lock);
        connected.push_back(status);
        threads.push_back(std::this_thread::get_id());
        connectionAtCallback = m_pConnection.load() != nullptr;
    }
    std::size_t Explored() {
        std::lock_guard<std::mutex> g(lock);
        return explored.size();
    }
    std::size_t Connected() {
        std::lock_guard<std::mutex> g(lock);
        return connected.size();
    }
    bool HasConnection() const { return m_pConnection.load() != nullptr; }
    // As an object whose inquiry could not be made.
    void LoseInquiry() {
        delete m_pInquiry;
        m_pInquiry = nullptr;
    }
    std::mutex lock;
    std::vector<DIAG_STATUS_CODE> explored, connected;
    std::vector<std::thread::id> threads;
    bool connectionAtCallback = false;
};

class LinkprobeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(hh_.Boot());
        std::filesystem::create_directories(Host("VETA"));
    }
    std::filesystem::path Host(const std::string& rel) const { return hh_.Dir() / "fs" / rel; }
    std::string File(const std::string& rel) const {
        return std::filesystem::exists(Host(rel)) ? ReadWholeFile(Host(rel).string()) : "<none>";
    }
    void Put(const std::string& rel, const std::string& bytes) const {
        std::filesystem::create_directories(Host(rel).parent_path());
        std::ofstream(Host(rel), std::ios::binary) << bytes;
    }
    void Radio(const std::function<void(bt::State&)>& f) {
        ASSERT_TRUE(bt::Modify(hh_.Dir(), [&](bt::State& s) {
            f(s);
            return true;
        }));
    }
    // Runs one inquiry to its end.
    void Explore(Probe& p) {
        const std::size_t before = p.Explored();
        ASSERT_EQ(p.ExplorePiconet(), 1);
        ASSERT_TRUE(WaitReal([&] { return p.Explored() == before + 1; }));
    }
    emulator::testing::TempHandheld hh_;
};

TEST_F(LinkprobeTest, WritesBtidWithTheHandheldsAddress) {
    Probe p;
    ASSERT_EQ(p.DiagInit("\\VETA"), 0);  // no ServerID.txt: no servers, but the folder is set
    Radio([](bt::State& s) { s.address = {0x00, 0x11, 0x22, 0xAA, 0xBB, 0xCC}; });
    EXPECT_EQ(p.ReadBluetoothID(), 1);
    EXPECT_EQ(File("VETA/btid.txt"), "btid:001122AABBCC");
    Radio([](bt::State& s) { s.failLocal = 1; });
    EXPECT_EQ(p.ReadBluetoothID(), 0);
    EXPECT_EQ(File("VETA/btid.txt"), "btid:Failed to read Bluetooth ID");
    EXPECT_EQ(p.ReadBluetoothID(), 1);  // a second call replaces the file
    EXPECT_EQ(File("VETA/btid.txt").size(), 17u);
}

TEST_F(LinkprobeTest, WritesNothingWithoutAPlaceForItsFiles) {
    Probe p;  // no folder set, no storage card
    EXPECT_EQ(p.ReadBluetoothID(), 0);
    EXPECT_EQ(p.DiagInit(nullptr), 0);
    EXPECT_EQ(p.DiagInit("\\NOWHERE"), 0);
    EXPECT_EQ(p.ReadBluetoothID(), 0);  // "\NOWHERE" does not exist
    EXPECT_EQ(File("btid.txt"), "<none>");
}

TEST_F(LinkprobeTest, UsesTheStorageCardFirst) {
    std::filesystem::create_directories(Host("Storage Card"));
    Put("Storage Card/ServerID.txt", "card:0C0C0C0C0C0C\n");
    Put("VETA/ServerID.txt", "veta:001122334455\n");
    Probe p;
    ASSERT_EQ(p.DiagInit("\\VETA"), 1);
    BYTE a[6] = {};
    ASSERT_EQ(p.GetFirstServerID(a), 1);
    EXPECT_EQ(a[0], 0x0C);
    EXPECT_EQ(p.GetNextServerID(a), 0);
    ASSERT_EQ(p.ReadBluetoothID(), 1);
    EXPECT_EQ(File("Storage Card/btid.txt"), "btid:000A3A123456");
    EXPECT_EQ(File("VETA/btid.txt"), "<none>");
    std::string bytes;
    ASSERT_TRUE(p.ReadLogFile("btid.txt", &bytes));  // the page reads where the library wrote
    EXPECT_EQ(bytes, "btid:000A3A123456");
    Explore(p);
    EXPECT_EQ(File("Storage Card/abtid.txt"), "abtid:");
    EXPECT_EQ(File("VETA/abtid.txt"), "<none>");
}

TEST_F(LinkprobeTest, RefusesALogFolderTooLongForItsPaths) {
    Probe p;
    const std::string longest = "\\" + std::string(185, 'f');
    std::filesystem::create_directories(Host(longest.substr(1)));
    Put(longest.substr(1) + "/ServerID.txt", "s:001122334455\n");
    EXPECT_EQ(p.DiagInit(longest.c_str()), 1);
    EXPECT_EQ(p.ReadBluetoothID(), 1);
    EXPECT_EQ(File(longest.substr(1) + "/btid.txt").size(), 17u);
    const std::string over = longest + "g";
    EXPECT_EQ(p.DiagInit(over.c_str()), 0);
    EXPECT_EQ(p.ReadBluetoothID(), 1);  // the folder stays as it was
}

TEST_F(LinkprobeTest, ReadsServerIdsNewestLineFirstAndAgainAtEachDiagInit) {
    Probe p;
    BYTE untouched[6] = {9, 9, 9, 9, 9, 9};
    EXPECT_EQ(p.GetFirstServerID(untouched), 0);
    EXPECT_EQ(untouched[0], 9);
    Put("VETA/ServerID.txt", "first:001122334455\r\nsecond:aabbccddee0f\r\nbroken line\r\n");
    ASSERT_EQ(p.DiagInit("\\VETA"), 1);
    BYTE a[6];
    ASSERT_EQ(p.GetFirstServerID(a), 1);
    EXPECT_EQ(std::vector<BYTE>(a, a + 6), std::vector<BYTE>(kB.begin(), kB.end()));
    ASSERT_EQ(p.GetNextServerID(a), 1);
    EXPECT_EQ(std::vector<BYTE>(a, a + 6), std::vector<BYTE>(kA.begin(), kA.end()));
    EXPECT_EQ(p.GetNextServerID(a), 0);
    // Read again: each server twice, shared with every object of the process.
    Probe other;
    ASSERT_EQ(other.DiagInit("\\VETA"), 1);
    int entries = p.GetFirstServerID(a);
    while (p.GetNextServerID(a)) ++entries;
    EXPECT_EQ(entries, 4);
    // A null folder changes nothing.
    EXPECT_EQ(p.DiagInit(nullptr), 0);
    entries = p.GetFirstServerID(a);
    while (p.GetNextServerID(a)) ++entries;
    EXPECT_EQ(entries, 4);
}

// A file whose lines are no servers (no colon, no address, empty) gives no server: DiagInit
// reads it and still answers 0 while the list is empty.
TEST_F(LinkprobeTest, AServerFileWithoutAServerLeavesTheListEmpty) {
    Probe p;
    Put("VETA/ServerID.txt", "no colon\r\nnoaddress:\r\n\r\n");
    EXPECT_EQ(p.DiagInit("\\VETA"), 0);
    BYTE a[6] = {9, 9, 9, 9, 9, 9};
    EXPECT_EQ(p.GetFirstServerID(a), 0);
    EXPECT_EQ(a[0], 9);
}

// A server line whose address is not twelve hexadecimal digits is still a server, with the
// address zero: a file of such lines alone gives a server list.
TEST_F(LinkprobeTest, AServerWhoseAddressDoesNotConvertIsListedWithTheAddressZero) {
    Probe p;
    Put("VETA/ServerID.txt", "odd:00-11-22-33\r\n");
    ASSERT_EQ(p.DiagInit("\\VETA"), 1);
    BYTE a[6] = {9, 9, 9, 9, 9, 9};
    ASSERT_EQ(p.GetFirstServerID(a), 1);
    EXPECT_EQ(std::vector<BYTE>(a, a + 6), std::vector<BYTE>(6, 0));
    EXPECT_EQ(p.GetNextServerID(a), 0);
}

TEST_F(LinkprobeTest, ListsEveryAnswerSinceTheLibraryWasLoaded) {
    ASSERT_TRUE(linkprobe::FoundDevices().empty()) << "runs in a process of its own (ctest)";
    Probe p;
    ASSERT_EQ(p.DiagInit("\\VETA"), 0);
    Explore(p);
    EXPECT_EQ(File("VETA/abtid.txt"), "abtid:");
    Radio([](bt::State& s) { s.peers = {{kA, bt::Spp::None}, {kB, bt::Spp::None}}; });
    Explore(p);
    EXPECT_EQ(File("VETA/abtid.txt"), "abtid:AABBCCDDEE0F,001122334455");
    EXPECT_EQ(File("VETA/abtid.txt").size(), 31u);
    Radio([](bt::State& s) { s.peers = {{kA, bt::Spp::None}}; });
    Explore(p);
    EXPECT_EQ(File("VETA/abtid.txt"), "abtid:001122334455,AABBCCDDEE0F,001122334455");
    EXPECT_EQ(File("VETA/abtid.txt").size(), 44u);
    // Every finished inquiry reports 1, from the SDK's thread.
    std::lock_guard<std::mutex> g(p.lock);
    EXPECT_EQ(p.explored,
              std::vector<CLinkprobe::DIAG_STATUS_CODE>(3, CLinkprobe::DIAG_STATUS_FAILURE));
    for (auto id : p.threads) EXPECT_NE(id, std::this_thread::get_id());
}

TEST_F(LinkprobeTest, AnInquiryThatCannotStartSaysSoAndCallsNothing) {
    Probe p;
    ASSERT_EQ(p.DiagInit("\\VETA"), 0);
    Radio([](bt::State& s) { s.radio = false; });
    EXPECT_EQ(p.ExplorePiconet(), 0);
    EXPECT_EQ(File("VETA/abtid.txt"), "abtid:Piconet Search Failed");
    Radio([](bt::State& s) {
        s.radio = true;
        s.failInquiry = 1;
    });
    std::filesystem::remove(Host("VETA/abtid.txt"));
    EXPECT_EQ(p.ExplorePiconet(), 0);
    EXPECT_EQ(File("VETA/abtid.txt"), "abtid:Piconet Search Failed");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(p.Explored(), 0u);
}

TEST_F(LinkprobeTest, AnObjectWithoutItsInquiryReadsAndExploresNothing) {
    Probe p;
    ASSERT_EQ(p.DiagInit("\\VETA"), 0);
    p.LoseInquiry();
    EXPECT_EQ(p.ReadBluetoothID(), 0);
    EXPECT_EQ(p.ExplorePiconet(), 0);
    EXPECT_EQ(File("VETA/btid.txt"), "<none>");
}

// Mend: an object destroyed while its inquiry runs stops it first, so no notification reaches
// the freed object.
TEST_F(LinkprobeTest, MendDestroyingAnObjectStopsItsInquiryFirstAndShutsTheSdkDown) {
    Radio([](bt::State& s) {
        s.peers = {{kA, bt::Spp::None}};
        s.hold = true;
    });
    const unsigned before = WIDCOMMSDK_ShutDownCount();
    { Probe idle; }
    EXPECT_EQ(WIDCOMMSDK_ShutDownCount(), before + 1);
    auto* p = new Probe;
    ASSERT_EQ(p->DiagInit("\\VETA"), 0);
    ASSERT_EQ(p->ExplorePiconet(), 1);
    delete p;  // while the inquiry runs
    Radio([](bt::State& s) { s.hold = false; });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(WIDCOMMSDK_ShutDownCount(), before + 2);
}

struct PeerCase {
    bt::Spp spp;
    CLinkprobe::DIAG_STATUS_CODE status;
};

class LinkprobeConnectionTest : public LinkprobeTest {
  protected:
    // One connection test to the server kB, answering as `spp`, on the virtual COM port `com`:
    // what the owner heard, master.txt checked against it, and the connection gone afterwards.
    CLinkprobe::DIAG_STATUS_CODE Connect(bt::Spp spp, unsigned com) {
        Radio([&](bt::State& s) {
            s.peers = {{kB, spp}};
            s.com = com;
        });
        std::filesystem::remove(Host("VETA/master.txt"));
        Probe p;
        EXPECT_EQ(p.DiagInit("\\VETA"), 0);
        const BYTE server[6] = {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0x0F};
        EXPECT_EQ(p.CreateConnection(server), 1);
        if (!WaitReal([&] { return p.Connected() == 1; }, std::chrono::seconds(20)))
            return static_cast<CLinkprobe::DIAG_STATUS_CODE>(-1);
        const CLinkprobe::DIAG_STATUS_CODE status = p.connected[0];
        EXPECT_NE(p.threads[0], std::this_thread::get_id());
        EXPECT_TRUE(p.connectionAtCallback);
        EXPECT_EQ(File("VETA/master.txt"), status == CLinkprobe::DIAG_STATUS_SUCCESS
                                               ? "s:ffgghhjjkk btid:AABBCCDDEE0F"
                                               : "s:ffgghhjjkk btid:AABBCCDDEE0F Failed");
        // The thunk removed the connection after the report.
        EXPECT_TRUE(WaitReal([&] { return !p.HasConnection(); }));
        EXPECT_EQ(p.StopConnection(), 0);
        const std::string port = "com" + std::to_string(com) + ".port";
        EXPECT_TRUE(
            WaitReal([&] { return !std::filesystem::exists(ce::PortFolder(hh_.Dir()) / port); }));
        return status;
    }
};

// The test passes whenever the connection comes up and its COM port opens: what the server
// answers on the line does not count.
TEST_F(LinkprobeConnectionTest, PassesWhenTheConnectionsPortOpensWhateverTheServerAnswers) {
    const PeerCase cases[] = {
        {bt::Spp::Echo, CLinkprobe::DIAG_STATUS_SUCCESS},
        {bt::Spp::Silent, CLinkprobe::DIAG_STATUS_SUCCESS},
        {bt::Spp::Garbled, CLinkprobe::DIAG_STATUS_SUCCESS},
        {bt::Spp::Drop, CLinkprobe::DIAG_STATUS_SUCCESS},
        {bt::Spp::Refuse, CLinkprobe::DIAG_STATUS_FAILURE},
        {bt::Spp::None, CLinkprobe::DIAG_STATUS_FAILURE},
    };
    for (const PeerCase& c : cases) {
        SCOPED_TRACE(std::string(bt::SppName(c.spp)));
        EXPECT_EQ(Connect(c.spp, 8), c.status);
    }
}

// Mend: the port is opened by the whole number the SDK gave. Its low byte alone would open
// another port (260 would be COM4) and judge the connection by it.
TEST_F(LinkprobeConnectionTest, MendOpensTheWholePortNumberNotItsLowByte) {
    EXPECT_EQ(Connect(bt::Spp::Silent, 260), CLinkprobe::DIAG_STATUS_SUCCESS);
    // The ten bytes reached the server on COM260 (a port of the low byte would have taken them).
    EXPECT_TRUE(WaitReal([&] { return bt::Load(hh_.Dir()).sppReceived == 10; }))
        << bt::Load(hh_.Dir()).sppReceived;
}

TEST_F(LinkprobeTest, ARefusedConnectionLeavesNoClientAndNoFile) {
    Radio([](bt::State& s) { s.radio = false; });
    Probe p;
    ASSERT_EQ(p.DiagInit("\\VETA"), 0);
    const BYTE server[6] = {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0x0F};
    EXPECT_EQ(p.CreateConnection(server), 0);
    EXPECT_FALSE(p.HasConnection());
    EXPECT_EQ(p.StopConnection(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(p.Connected(), 0u);
    EXPECT_EQ(File("VETA/master.txt"), "<none>");
    EXPECT_EQ(p.CreateConnection(nullptr), 0);
}

TEST_F(LinkprobeTest, StopConnectionEndsARequestBeforeItIsAnswered) {
    Radio([](bt::State& s) { s.peers = {{kC, bt::Spp::Echo}}; });
    Probe p;
    ASSERT_EQ(p.DiagInit("\\VETA"), 0);
    const BYTE server[6] = {0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C};
    ASSERT_EQ(p.CreateConnection(server), 1);
    EXPECT_EQ(p.CreateConnection(server), 0);  // one at a time
    EXPECT_EQ(p.StopConnection(), 1);
    EXPECT_EQ(p.StopConnection(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(p.Connected(), 0u);
}

}  // namespace
