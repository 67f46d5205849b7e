// The handheld as a hostile peer finds it: raw frames on its link and bytes on its control socket,
// sent the way no desktop of ours sends them. None of it may cut a name short, make the handheld
// hold memory it was not sent, keep others waiting, or run what is no export.

#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "emulator/agent_host.h"
#include "emulator/link_limits.h"
#include "emulator/testing/handheld_fixture.h"
#include "emulator/testing/linked_handheld_test.h"
#include "emulator/testing/raw_peer.h"
#include "platform/ce/control.h"
#include "platform/core/memory.h"
#include "platform/core/unix_socket.h"
#include "platform/rapi/rapi.h"
#include "platform/rapi/wire.h"
#include "platform/testing/child_process.h"

namespace {

using emulator::testing::HandheldProcess;
using emulator::testing::RawPeer;
using platform::rapi::wire::Call;
using platform::rapi::wire::FrameBuilder;
using platform::rapi::wire::FrameReader;
using platform::testing::WaitReal;
using namespace std::chrono_literals;

// The resident memory of a process, in bytes.
long long ResidentBytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6)) * 1024;
    return -1;
}

class LinkPeerTest : public emulator::testing::LinkedHandheldTest {};

// A wide text with a NUL inside, as a hostile peer puts it in a counted string.
std::u16string WithNul(std::u16string_view before, std::u16string_view after = u"more") {
    std::u16string s(before);
    s.push_back(u'\0');
    s.append(after);
    return s;
}

TEST_F(LinkPeerTest, ANameWithANulInsideIsRefusedByEveryCall) {
    ASSERT_TRUE(hh_.PutFile(TEST_AGENT_A, "Windows/TestAgent.dll"));
    std::ofstream(hh_.HostFile("victim"), std::ios::binary) << "keep me";
    std::filesystem::create_directories(hh_.HostFile("emptydir"));
    HKEY key = nullptr;
    ASSERT_EQ(CeRegCreateKeyEx(HKEY_LOCAL_MACHINE, u"Software\\Victim", 0, nullptr, 0, 0, nullptr,
                               &key, nullptr),
              ERROR_SUCCESS);
    DWORD one = 1;
    ASSERT_EQ(CeRegSetValueEx(key, u"victim", 0, REG_DWORD, reinterpret_cast<BYTE*>(&one), 4),
              ERROR_SUCCESS);
    ASSERT_EQ(CeRegCloseKey(key), ERROR_SUCCESS);

    RawPeer peer(hh_.RapiSocket());
    ASSERT_TRUE(peer.Hello());
    // The peer's own handle of the key, for the calls on its values.
    FrameBuilder open(Call::RegOpenKeyEx);
    open.u32(0x80000002u).wide(u"Software\\Victim");
    auto opened = peer.Call(open);
    ASSERT_TRUE(opened);
    FrameReader o(*opened);
    ASSERT_EQ(o.u32(), 0u);
    const std::uint32_t victimKey = o.u32();

    struct Case {
        const char* what;
        std::function<void(FrameBuilder&)> arguments;
        Call call;
    };
    const Case cases[] = {
        {"create file",
         [](FrameBuilder& b) {
             b.wide(WithNul(u"\\victim")).u32(GENERIC_WRITE).u32(0).u32(CREATE_ALWAYS).u32(0);
         },
         Call::CreateFile},
        {"delete file", [](FrameBuilder& b) { b.wide(WithNul(u"\\victim")); }, Call::DeleteFile},
        {"file attributes", [](FrameBuilder& b) { b.wide(WithNul(u"\\victim")); },
         Call::GetFileAttributes},
        {"create folder", [](FrameBuilder& b) { b.wide(WithNul(u"\\newdir")); },
         Call::CreateDirectory},
        {"remove folder", [](FrameBuilder& b) { b.wide(WithNul(u"\\emptydir")); },
         Call::RemoveDirectory},
        {"create key",
         [](FrameBuilder& b) { b.u32(0x80000002u).wide(WithNul(u"Software\\Fresh")).u32(0); },
         Call::RegCreateKeyEx},
        {"open key", [](FrameBuilder& b) { b.u32(0x80000002u).wide(WithNul(u"Software\\Victim")); },
         Call::RegOpenKeyEx},
        {"delete key",
         [](FrameBuilder& b) { b.u32(0x80000002u).wide(WithNul(u"Software\\Victim")); },
         Call::RegDeleteKey},
        {"query value",
         [victimKey](FrameBuilder& b) { b.u32(victimKey).wide(WithNul(u"victim")).u32(1).u32(4); },
         Call::RegQueryValueEx},
        {"set value",
         [victimKey](FrameBuilder& b) {
             const std::uint8_t two[4] = {2, 0, 0, 0};
             b.u32(victimKey).wide(WithNul(u"victim", u"")).u32(REG_DWORD).block(two);
         },
         Call::RegSetValueEx},
        {"delete value",
         [victimKey](FrameBuilder& b) { b.u32(victimKey).wide(WithNul(u"victim")); },
         Call::RegDeleteValue},
    };
    for (const Case& c : cases) {
        FrameBuilder b(c.call);
        c.arguments(b);
        auto answer = peer.Call(b);
        ASSERT_TRUE(answer) << c.what << ": the link was dropped";
        FrameReader r(*answer);
        EXPECT_EQ(r.u32(), ERROR_INVALID_NAME) << c.what;
    }
    // Nothing was done under the name cut at its NUL.
    std::ifstream victim(hh_.HostFile("victim"), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(victim), {}), "keep me");
    EXPECT_FALSE(std::filesystem::exists(hh_.HostFile("newdir")));
    EXPECT_TRUE(std::filesystem::exists(hh_.HostFile("emptydir")));
    EXPECT_EQ(CeRegOpenKeyEx(HKEY_LOCAL_MACHINE, u"Software\\Fresh", 0, 0, &key),
              ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(CeRegOpenKeyEx(HKEY_LOCAL_MACHINE, u"Software\\Victim", 0, 0, &key), ERROR_SUCCESS);
    DWORD value = 0, size = 4;
    EXPECT_EQ(
        CeRegQueryValueEx(key, u"victim", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size),
        ERROR_SUCCESS);
    EXPECT_EQ(value, 1u);
    CeRegCloseKey(key);

    // An agent call names its module and export the same way.
    for (const auto& [module, function] :
         {std::pair{WithNul(u"TestAgent"), std::u16string(u"Echo")},
          std::pair{std::u16string(u"TestAgent"), WithNul(u"Echo")}}) {
        FrameBuilder b(Call::Invoke);
        b.wide(module).wide(function).u32(1).block(std::vector<std::uint8_t>{1, 2});
        auto answer = peer.Call(b);
        ASSERT_TRUE(answer);
        FrameReader r(*answer);
        const auto hr = r.i32();
        EXPECT_TRUE(hr == emulator::kModuleNotFound || hr == emulator::kProcNotFound) << hr;
    }
}

TEST_F(LinkPeerTest, APeerThatHasNotSaidHelloCannotMakeTheHandheldHoldMemory) {
    const long long before = ResidentBytes(hh_.Pid());
    std::vector<std::unique_ptr<RawPeer>> peers;
    for (int i = 0; i < 8; ++i) {
        peers.push_back(std::make_unique<RawPeer>(hh_.RapiSocket()));
        ASSERT_TRUE(peers.back()->Connected());
        // A frame of the largest size a greeted peer may send, claimed before the greeting.
        ASSERT_TRUE(peers.back()->Claim(platform::rapi::wire::kMaxFrame));
    }
    for (auto& p : peers) EXPECT_TRUE(p->ClosedByHandheld(10s));
    EXPECT_LT(ResidentBytes(hh_.Pid()) - before, 32ll << 20);
    CEOSVERSIONINFO v{};
    EXPECT_TRUE(CeGetVersionEx(&v));
}

TEST_F(LinkPeerTest, AGreetedPeerMakesTheHandheldHoldOnlyWhatItSent) {
    const long long before = ResidentBytes(hh_.Pid());
    std::vector<std::unique_ptr<RawPeer>> peers;
    for (int i = 0; i < 2; ++i) {
        peers.push_back(std::make_unique<RawPeer>(hh_.RapiSocket()));
        ASSERT_TRUE(peers.back()->Hello());
        // A write of the largest size, of which only the first bytes come.
        FrameBuilder b(Call::WriteFile);
        b.u32(0x100).blockHeader(platform::rapi::wire::kMaxFrame - 12);
        auto head = b.Finish(platform::rapi::wire::kMaxFrame - 12);
        std::vector<std::uint8_t> start(head.begin(), head.end());
        start.resize(start.size() + 1000, 0x5A);
        ASSERT_TRUE(peers.back()->Send(start));
    }
    // Once the handheld has read what came, it holds no more than that.
    for (auto& p : peers) ASSERT_TRUE(WaitReal([&] { return p->Unread() == 0; }));
    EXPECT_LT(ResidentBytes(hh_.Pid()) - before, 32ll << 20);
    CEOSVERSIONINFO v{};
    EXPECT_TRUE(CeGetVersionEx(&v));
}

TEST_F(LinkPeerTest, AllLinksTogetherCanClaimOnlyABoundedAmount) {
    // Greeted peers each claim a frame of the largest size, one after another; the claim that no
    // longer fits what all links together may hold ends that link. The desktop's own small calls
    // are never refused.
    std::vector<std::unique_ptr<RawPeer>> peers;
    const std::size_t fit = emulator::kAllLinksFrameBytes / platform::rapi::wire::kMaxFrame;
    for (std::size_t i = 0; i < fit; ++i) {
        peers.push_back(std::make_unique<RawPeer>(hh_.RapiSocket()));
        ASSERT_TRUE(peers.back()->Hello());
        ASSERT_TRUE(peers.back()->Claim(platform::rapi::wire::kMaxFrame));
        ASSERT_TRUE(WaitReal([&] { return peers.back()->Unread() == 0; }));
    }
    RawPeer over(hh_.RapiSocket());
    ASSERT_TRUE(over.Hello());
    ASSERT_TRUE(over.Claim(platform::rapi::wire::kMaxFrame));
    EXPECT_TRUE(over.ClosedByHandheld(10s));
    for (auto& p : peers) EXPECT_FALSE(p->ClosedByHandheld(0ms));
    CEOSVERSIONINFO v{};
    EXPECT_TRUE(CeGetVersionEx(&v));
}

// A handheld whose links never count as idle for the length of a test, however slowly a busy
// machine lets its peers connect.
class PatientLinkPeerTest : public LinkPeerTest {
  protected:
    std::map<std::string, std::string> Profile() const override {
        auto p = LinkPeerTest::Profile();
        p["link_idle_limit_ms"] = "4000000000";
        return p;
    }
};

TEST_F(PatientLinkPeerTest, TheLinksServedAtOnceAreBounded) {
    // The desktop's own link is one of them. Every one of the others has greeted and none has
    // been silent past the idle limit, so none gives its place up.
    std::vector<std::unique_ptr<RawPeer>> peers;
    for (std::size_t i = 1; i < emulator::kMaxLinks; ++i) {
        peers.push_back(std::make_unique<RawPeer>(hh_.RapiSocket()));
        ASSERT_TRUE(peers.back()->Hello()) << i;
    }
    RawPeer over(hh_.RapiSocket());
    EXPECT_TRUE(over.ClosedByHandheld(10s));
    for (auto& p : peers) EXPECT_FALSE(p->ClosedByHandheld(0ms));
    CEOSVERSIONINFO v{};
    EXPECT_TRUE(CeGetVersionEx(&v));
    // Once they have gone, a new peer is served again.
    peers.clear();
    EXPECT_TRUE(WaitReal([&] { return RawPeer(hh_.RapiSocket()).Hello(); }));
}

TEST_F(LinkPeerTest, PeersThatNeverGreetCannotKeepADesktopOut) {
    // Every place taken by connections that stay silent: each new one beyond the bound takes the
    // place of the oldest of them, and a desktop that greets gets in at once.
    std::vector<std::unique_ptr<RawPeer>> idle;
    for (std::size_t i = 0; i < emulator::kMaxLinks; ++i) {
        idle.push_back(std::make_unique<RawPeer>(hh_.RapiSocket()));
        ASSERT_TRUE(idle.back()->Connected());
    }
    RawPeer desktop(hh_.RapiSocket());
    ASSERT_TRUE(desktop.Hello());
    // The oldest silent peer went; the desktops' links stay.
    EXPECT_TRUE(idle.front()->ClosedByHandheld(10s));
    EXPECT_FALSE(desktop.ClosedByHandheld(0ms));
    CEOSVERSIONINFO v{};
    EXPECT_TRUE(CeGetVersionEx(&v));
    // A silent peer that greets after it was dropped gets nothing.
    EXPECT_FALSE(idle.front()->Hello());
}

TEST_F(LinkPeerTest, GreetedPeersSilentPastTheIdleLimitCannotKeepADesktopOut) {
    // Seventy peers greet and fall silent: those beyond the places are refused. The desktop's own
    // link stays at work, as Setup's monitor keeps it with a probe every two seconds.
    std::vector<std::unique_ptr<RawPeer>> silent;
    std::vector<bool> greeted;
    for (int i = 0; i < 70; ++i) {
        silent.push_back(std::make_unique<RawPeer>(hh_.RapiSocket()));
        greeted.push_back(silent.back()->Hello());
    }
    CEOSVERSIONINFO v{};
    ASSERT_TRUE(WaitReal(
        [&] {
            if (!CeGetVersionEx(&v)) return false;
            auto s = hh_.Control().Status();
            return s.links == static_cast<int>(emulator::kMaxLinks) && s.idleLinks == s.links - 1;
        },
        60s, 5ms));
    // The silent peers still in: the first of them has been silent the longest.
    std::vector<RawPeer*> in;
    for (std::size_t i = 0; i < silent.size(); ++i)
        if (greeted[i] && !silent[i]->ClosedByHandheld(0ms)) in.push_back(silent[i].get());
    ASSERT_EQ(in.size(), emulator::kMaxLinks - 1);

    RawPeer desktop(hh_.RapiSocket());
    ASSERT_TRUE(desktop.Hello());
    EXPECT_TRUE(in.front()->ClosedByHandheld(10s));
    for (std::size_t i = 1; i < in.size(); ++i) EXPECT_FALSE(in[i]->ClosedByHandheld(0ms)) << i;
    EXPECT_FALSE(desktop.ClosedByHandheld(0ms));
    EXPECT_TRUE(CeGetVersionEx(&v));
}

TEST_F(LinkPeerTest, AnExportThatIsDataIsNoExport) {
    ASSERT_TRUE(hh_.PutFile(TEST_AGENT_A, "Windows/TestAgent.dll"));
    auto count = [] {
        DWORD cb = 0;
        BYTE* out = nullptr;
        HRESULT hr = CeRapiInvoke(u"testagent", u"CountCalls", 0, nullptr, &cb, &out, nullptr, 0);
        DWORD calls = 0;
        if (SUCCEEDED(hr) && out && cb == 4) std::memcpy(&calls, out, 4);
        if (out) LocalFree(out);
        return calls;
    };
    EXPECT_EQ(count(), 1u);
    DWORD cb = 0;
    BYTE* out = nullptr;
    EXPECT_EQ(CeRapiInvoke(u"testagent", u"DataBlock", 0, nullptr, &cb, &out, nullptr, 0),
              emulator::kProcNotFound);
    EXPECT_EQ(out, nullptr);
    // The host was not killed by a jump into the data: the module's state is still there.
    EXPECT_EQ(count(), 2u);
}

// The agent host reads the invokes that follow an agent call off the link itself: one that comes
// in pieces, cut anywhere in its head or its body, is still served whole and in order.
TEST_F(LinkPeerTest, AnInvokeThatComesInPiecesIsServedWhole) {
    ASSERT_TRUE(hh_.PutFile(TEST_AGENT_A, "Windows/TestAgent.dll"));
    RawPeer peer(hh_.RapiSocket());
    ASSERT_TRUE(peer.Hello());
    // Requests of other lengths, so that no part of one could pass for another's.
    auto echo = [](std::uint8_t tag, std::size_t size) {
        FrameBuilder b(Call::Invoke);
        b.wide(u"TestAgent").wide(u"Echo").u32(1).block(std::vector<std::uint8_t>(size, tag));
        auto frame = b.Finish();
        return std::vector<std::uint8_t>(frame.begin(), frame.end());
    };
    auto answered = [](const std::optional<std::vector<std::uint8_t>>& answer, std::uint8_t tag,
                       std::size_t size) {
        if (!answer) return false;
        FrameReader r(*answer);
        const auto hr = r.i32();
        r.u32();
        auto block = r.block();
        return r.ok() && hr == S_OK && block.size() == size && block[0] == tag;
    };
    ASSERT_TRUE(peer.Send(echo(1, 1)));  // the first call hands the link to the host
    ASSERT_TRUE(answered(peer.Answer(), 1, 1));
    for (std::size_t cut : {1u, 4u, 5u, 7u, 8u, 9u, 20u}) {
        SCOPED_TRACE(cut);
        ASSERT_TRUE(peer.Send(echo(2, 300 + cut)));  // a whole one first, longer
        ASSERT_TRUE(answered(peer.Answer(), 2, 300 + cut));
        const auto tag = static_cast<std::uint8_t>(cut + 10);
        const auto frame = echo(tag, tag);
        ASSERT_TRUE(peer.Send(std::span(frame).first(cut)));
        std::this_thread::sleep_for(20ms);  // the host sees the first piece alone
        ASSERT_TRUE(peer.Send(std::span(frame).subspan(cut)));
        EXPECT_TRUE(answered(peer.Answer(), tag, tag));
    }
    // The link is in step: a call of another kind is answered too.
    FrameBuilder version(Call::GetVersionEx);
    auto answer = peer.Call(version);
    ASSERT_TRUE(answer);
    FrameReader r(*answer);
    EXPECT_EQ(r.u32(), 0u);
    EXPECT_EQ(r.u32(), 1u);
}

TEST_F(LinkPeerTest, ASlowControlClientKeepsNobodyWaiting) {
    // A client that sends a byte now and then, never a whole line; it is the first in line.
    int slow = platform::ConnectUnixSocket((hh_.StateDir() / "control.sock").string());
    ASSERT_GE(slow, 0);
    std::atomic<bool> done{false};
    std::thread dripper([&] {
        while (!done) {
            ::send(slow, "s", 1, MSG_NOSIGNAL);
            std::this_thread::sleep_for(200ms);
        }
    });
    auto answer = ce::SendControl(hh_.StateDir(), "status", 5000);
    done = true;
    dripper.join();
    ::close(slow);
    ASSERT_TRUE(answer) << "the status command waited behind the slow client";
    EXPECT_EQ(answer->rfind("ok ", 0), 0u) << *answer;
}

}  // namespace
