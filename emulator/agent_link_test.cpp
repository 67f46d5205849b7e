// The agent host holding the link: after the first agent call of a run it reads the desktop's
// invokes itself, hands the link back to the session for anything else, and whatever happens to
// it in between (an export that dies, a desktop that leaves, an unplug, a handheld that dies, a
// fault waiting for an invoke) the desktop sees what it saw when every call went through the
// session.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "emulator/testing/agent_invoke.h"
#include "emulator/testing/linked_handheld_test.h"
#include "platform/core/sync.h"
#include "platform/rapi/rapi.h"
#include "platform/testing/child_process.h"

namespace {

using emulator::testing::Invoke;
using emulator::testing::Word;
using platform::testing::WaitReal;
using namespace std::chrono_literals;

// Whether a process has ended (gone, or a zombie nobody has reaped yet).
bool Ended(DWORD pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string pidField, name, state;
    if (!(stat >> pidField >> name >> state)) return true;
    return state == "Z" || state == "X";
}

// Whether a process sits in a read of the link (its descriptor 4, as the agent host has it).
bool WaitsOnLink(DWORD pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    std::string fd;
    if (!(in >> number >> fd)) return false;
    return number == SYS_recvfrom && fd == "0x4";
}

// The targets of a process's descriptors ("socket:[...]", "/memfd:...", a file's path).
std::vector<std::string> DescriptorTargets(pid_t pid) {
    std::vector<std::string> targets;
    std::error_code ec;
    for (const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        auto target = std::filesystem::read_symlink(entry.path(), ec);
        if (!ec) targets.push_back(target.string());
    }
    return targets;
}

bool VersionAnswers() {
    CEOSVERSIONINFO v{};
    return CeGetVersionEx(&v) && v.dwBuildNumber == 14053;
}

class AgentLinkTest : public emulator::testing::LinkedHandheldTest {
  protected:
    void SetUp() override {
        LinkedHandheldTest::SetUp();
        ASSERT_TRUE(hh_.PutFile(TEST_AGENT_A, "Windows/TestAgent.dll"));
    }
    // The agent host of this link (started by the call; the link is the host's after it).
    static DWORD HostPid() { return Word(Invoke(u"testagent", u"HostPid")); }
    // A fresh link, with a fresh session and no agent host yet.
    static void Reconnect() {
        CeRapiUninit();
        ASSERT_EQ(CeRapiInit(), S_OK);
    }
};

TEST_F(AgentLinkTest, AgentCallsAndOtherCallsInAnyMixAreAnsweredInOrder) {
    // E: a small echo (the host reads it off the link once it holds the link), L: an echo of a
    // frame too large for the host to take (the session reads it), N: an invoke without input,
    // V: a version query, F: a file written and read back.
    const char* const cases[] = {"EEEE", "EVEVVE", "ELELLVE", "ENENNE", "EFEFFE", "VEFLNE"};
    int step = 0;
    for (const std::string sequence : cases) {
        Reconnect();
        for (char what : sequence) {
            ++step;
            SCOPED_TRACE(sequence + " step " + std::to_string(step) + " " + what);
            std::vector<std::uint8_t> data(what == 'L' ? 100 * 1024 : 1 + step % 7);
            for (std::size_t i = 0; i < data.size(); ++i)
                data[i] = static_cast<std::uint8_t>(step + i);
            if (what == 'E' || what == 'L') {
                auto r = Invoke(u"testagent", u"Echo", data);
                EXPECT_EQ(r.hr, S_OK);
                EXPECT_EQ(r.output, data);
            } else if (what == 'N') {
                auto r = Invoke(u"testagent", u"Echo");
                EXPECT_EQ(r.hr, S_OK);
                EXPECT_FALSE(r.hasOutput);
            } else if (what == 'V') {
                EXPECT_TRUE(VersionAnswers());
            } else {
                HANDLE h = CeCreateFile(u"\\Temp\\mix.bin", GENERIC_READ | GENERIC_WRITE, 0,
                                        nullptr, CREATE_ALWAYS, 0, nullptr);
                ASSERT_NE(h, INVALID_HANDLE_VALUE);
                DWORD done = 0;
                EXPECT_TRUE(
                    CeWriteFile(h, data.data(), static_cast<DWORD>(data.size()), &done, nullptr));
                EXPECT_EQ(CeSetFilePointer(h, 0, nullptr, FILE_BEGIN), 0u);
                std::vector<std::uint8_t> back(data.size());
                EXPECT_TRUE(
                    CeReadFile(h, back.data(), static_cast<DWORD>(back.size()), &done, nullptr));
                EXPECT_EQ(back, data);
                EXPECT_TRUE(CeCloseHandle(h));
            }
        }
    }
}

TEST_F(AgentLinkTest, AModuleReplacedBetweenTwoLikeCallsIsLoadedAfresh) {
    EXPECT_EQ(Word(Invoke(u"testagent", u"CountCalls")), 1u);
    EXPECT_EQ(Word(Invoke(u"testagent", u"CountCalls")), 2u);
    // Replaced behind the link's back, while the host holds the link.
    ASSERT_TRUE(hh_.PutFile(TEST_AGENT_B, "Windows/TestAgent.dll"));
    EXPECT_EQ(Word(Invoke(u"testagent", u"CountCalls")), 1u);
    auto who = Invoke(u"testagent", u"WhoAmI");
    EXPECT_EQ(std::string(who.output.begin(), who.output.end()), "B");
}

TEST_F(AgentLinkTest, InjectedInvokeFaultsReachTheCallsTheHostWouldServe) {
    ASSERT_EQ(Invoke(u"testagent", u"Echo", {1}).hr, S_OK);  // the host holds the link now
    ASSERT_TRUE(hh_.Control().FailNext("CeRapiInvoke", 2));
    EXPECT_EQ(Invoke(u"testagent", u"Echo", {2}).hr, E_FAIL);
    EXPECT_EQ(Invoke(u"testagent", u"Echo", {3}).hr, E_FAIL);
    EXPECT_EQ(Invoke(u"testagent", u"Echo", {4}).output, std::vector<std::uint8_t>{4});
    EXPECT_EQ(Invoke(u"testagent", u"Echo", {5}).output, std::vector<std::uint8_t>{5});

    ASSERT_TRUE(hh_.Control().UnplugAfter("CeRapiInvoke", 2));
    EXPECT_EQ(Invoke(u"testagent", u"Echo", {6}).hr, S_OK);
    EXPECT_EQ(Invoke(u"testagent", u"Echo", {7}).hr, S_OK);
    EXPECT_TRUE(hh_.Control().Status().plugged);
    EXPECT_TRUE(FAILED(Invoke(u"testagent", u"Echo", {8}).hr));
    EXPECT_FALSE(hh_.Control().Status().plugged);
}

TEST_F(AgentLinkTest, AnExportThatDiesFailsItsCallWhereverItComes) {
    struct Case {
        const char* where;
        std::vector<const char16_t*> before;  // exports called first; nullptr: a version query
    };
    const Case cases[] = {
        {"the link's first call", {}},
        {"after calls the host read itself", {u"CountCalls", u"CountCalls"}},
        {"after another call gave the link back", {u"CountCalls", nullptr}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        Reconnect();
        for (const char16_t* fn : c.before) {
            if (fn)
                EXPECT_EQ(Invoke(u"testagent", fn).hr, S_OK);
            else
                EXPECT_TRUE(VersionAnswers());
        }
        auto r = Invoke(u"testagent", u"Crash");
        EXPECT_EQ(r.hr, E_FAIL);
        EXPECT_FALSE(r.hasOutput);
        EXPECT_TRUE(VersionAnswers());
        EXPECT_EQ(Word(Invoke(u"testagent", u"CountCalls")), 1u);  // a fresh host
        EXPECT_EQ(Word(Invoke(u"testagent", u"CountCalls")), 2u);
    }
}

TEST_F(AgentLinkTest, AProgramAnExportStartsHoldsNothingOfTheLinkAndOutlivesItsHost) {
    // A program that lives on after the call that started it (as the wait screen does).
    ASSERT_TRUE(hh_.PutFile("/bin/sleep", "Windows/linger.exe"));
    const std::u16string texts = std::u16string(u"\\Windows\\linger.exe") + u'\0' + u"60";
    std::vector<std::uint8_t> input((texts.size() + 1) * 2);
    std::memcpy(input.data(), texts.c_str(), input.size());
    EXPECT_EQ(Invoke(u"testagent", u"Echo", {1}).hr, S_OK);  // served by the host off the link
    const auto child = static_cast<pid_t>(Word(Invoke(u"testagent", u"StartProgram", input)));
    ASSERT_GT(child, 0);
    ASSERT_FALSE(Ended(static_cast<DWORD>(child)));  // started: its image is in place already

    // Neither the link, nor the host's socket to its session, nor the shared words.
    for (const auto& target : DescriptorTargets(child)) {
        EXPECT_EQ(target.find("socket:"), std::string::npos) << target;
        EXPECT_EQ(target.find("memfd:"), std::string::npos) << target;
    }
    // So the host's death is seen while the program lives on: its call fails, the link goes on.
    HANDLE t =
        platform::StartThread([] { return static_cast<DWORD>(Invoke(u"testagent", u"Crash").hr); });
    const bool answered = WaitReal([&] { return WaitForSingleObject(t, 0) == WAIT_OBJECT_0; });
    if (!answered) TerminateThread(t, 0);
    DWORD hr = 0;
    GetExitCodeThread(t, &hr);
    CloseHandle(t);
    ::kill(child, SIGKILL);
    ASSERT_TRUE(answered) << "the call of a host that died was never answered";
    EXPECT_EQ(static_cast<HRESULT>(hr), E_FAIL);
    EXPECT_TRUE(VersionAnswers());
    EXPECT_EQ(Invoke(u"testagent", u"Echo", {2}).hr, S_OK);
}

TEST_F(AgentLinkTest, AHostEndedBetweenCallsGivesTheLinkBack) {
    EXPECT_EQ(Word(Invoke(u"testagent", u"CountCalls")), 1u);
    const DWORD pid = HostPid();
    ASSERT_GT(pid, 0u);
    // Ended while it waits for the desktop's next request on the link (once its answer is out).
    ASSERT_TRUE(WaitReal([&] { return WaitsOnLink(pid); }));
    ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
    ASSERT_TRUE(WaitReal([&] { return Ended(pid); }));
    EXPECT_TRUE(VersionAnswers());
    EXPECT_EQ(Word(Invoke(u"testagent", u"CountCalls")), 1u);
    EXPECT_NE(HostPid(), pid);
}

TEST_F(AgentLinkTest, HostsThatDieLeaveTheHandheldHoldingNothingOfThem) {
    // One link with a live host, before and after: the handheld holds no more descriptors (its
    // own clients, the home screen's, come and go meanwhile: the count is waited for).
    ASSERT_GT(HostPid(), 0u);
    const std::size_t held = DescriptorTargets(hh_.Pid()).size();
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        EXPECT_EQ(Invoke(u"testagent", u"Crash").hr, E_FAIL);  // dies in an export
        const DWORD pid = HostPid();                           // a fresh host
        ASSERT_TRUE(WaitReal([&] { return WaitsOnLink(pid); }));
        ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);  // dies between calls
        ASSERT_TRUE(WaitReal([&] { return Ended(pid); }));
        EXPECT_TRUE(VersionAnswers());
        EXPECT_EQ(Invoke(u"testagent", u"Echo", {1}).hr, S_OK);
    }
    EXPECT_TRUE(WaitReal([&] { return DescriptorTargets(hh_.Pid()).size() <= held; }))
        << DescriptorTargets(hh_.Pid()).size() << " descriptors held, " << held << " before";
}

TEST_F(AgentLinkTest, ADesktopThatLeavesDuringAServedCallEndsTheExport) {
    const DWORD pid = HostPid();
    ASSERT_GT(pid, 0u);
    HANDLE t =
        platform::StartThread([] { return static_cast<DWORD>(Invoke(u"testagent", u"Hang").hr); });
    EXPECT_EQ(WaitForSingleObject(t, 100), WAIT_TIMEOUT);
    TerminateThread(t, 0);  // the abandoned call gives the link up
    CloseHandle(t);
    EXPECT_TRUE(WaitReal([&] { return Ended(pid); }));
    ASSERT_EQ(CeRapiInit(), S_OK);
    EXPECT_EQ(Invoke(u"testagent", u"Echo", {1}).hr, S_OK);
}

TEST_F(AgentLinkTest, AnUnplugDuringAServedCallEndsIt) {
    const DWORD pid = HostPid();
    ASSERT_GT(pid, 0u);
    std::thread unplug([&] {
        std::this_thread::sleep_for(100ms);
        hh_.Control().Unplug();
    });
    const auto start = std::chrono::steady_clock::now();
    auto r = Invoke(u"testagent", u"Hang");
    unplug.join();
    EXPECT_TRUE(FAILED(r.hr));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_TRUE(WaitReal([&] { return Ended(pid); }));
    ASSERT_TRUE(hh_.Control().Replug());
    ASSERT_EQ(CeRapiInit(), S_OK);
    EXPECT_EQ(Invoke(u"testagent", u"Echo", {1}).hr, S_OK);
}

TEST_F(AgentLinkTest, AHandheldThatDiesTakesTheHostHoldingItsLinkWithIt) {
    const DWORD pid = HostPid();
    ASSERT_GT(pid, 0u);
    hh_.Kill();
    // No host lives on to answer for a handheld that is gone.
    EXPECT_TRUE(WaitReal([&] { return Ended(pid); }));
    EXPECT_TRUE(FAILED(Invoke(u"testagent", u"Echo", {1}).hr));
}

}  // namespace
