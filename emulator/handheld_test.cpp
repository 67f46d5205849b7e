// The emulated handheld as the desktop sees it: its state folder, the link with its file, version,
// registry and agent calls, the cradle, injected failures, the agent host's fault isolation and
// the reboot.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "emulator/agent_host.h"
#include "emulator/screenshot.h"
#include "emulator/state_folder.h"
#include "emulator/testing/agent_invoke.h"
#include "emulator/testing/handheld_fixture.h"
#include "emulator/testing/linked_handheld_test.h"
#include "platform/core/memory.h"
#include "platform/core/unix_socket.h"
#include "platform/rapi/rapi.h"
#include "platform/serial/serial.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temp_folder.h"
#include "shared/device_records.h"
#include "shared/rom_identity.h"

namespace {

using emulator::testing::HandheldProcess;
using emulator::testing::Invoke;
using emulator::testing::Word;

std::vector<std::uint8_t> ReadHostFile(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

class HandheldTest : public emulator::testing::LinkedHandheldTest {
  protected:
    void PutAgent(const char* which = TEST_AGENT_A, const char* name = "Windows/TestAgent.dll") {
        ASSERT_TRUE(hh_.PutFile(which, name));
    }
};

TEST_F(HandheldTest, FirstStartCreatesTheStateFolder) {
    const auto& dir = hh_.StateDir();
    EXPECT_EQ(std::filesystem::file_size(dir / "flash.bin"), 0x100000u);
    EXPECT_TRUE(std::filesystem::is_directory(dir / "fs" / "Windows"));
    EXPECT_TRUE(std::filesystem::exists(dir / "registry.db"));
    EXPECT_EQ(std::filesystem::file_size(dir / "mem" / "framebuffer.bin"), 240u * 320 * 2);
    // The profile was completed with the defaults and keeps the value given.
    emulator::Profile p;
    std::string why;
    ASSERT_TRUE(emulator::StateFolder(dir).LoadProfile(&p, &why)) << why;
    EXPECT_EQ(p.flashSize, 0x100000u);
    EXPECT_EQ(p.oemInfo, u"Vesk Zelk K62");
    EXPECT_EQ(p.platformId, 0x1020u);
    // The ROM name the OS reports comes from the identity block in the flash.
    auto flash = ReadHostFile(dir / "flash.bin");
    auto id =
        DecodeRomIdentity(std::span<const std::uint8_t>(flash).subspan(kRomIdentityFlashOffset));
    ASSERT_TRUE(id);
    EXPECT_EQ(id->romName, u"ZK62EN");
    auto s = hh_.Control().Status();
    EXPECT_EQ(s.romName, "ZK62EN");
    EXPECT_EQ(s.romVersion, "1.00");
    EXPECT_EQ(s.boots, 1);
}

TEST_F(HandheldTest, OneHandheldPerStateFolder) {
    std::string cmd = HandheldProcess::Program().string() + " --state " + hh_.StateDir().string() +
                      " 2>/dev/null";
    EXPECT_NE(std::system(cmd.c_str()), 0);
    EXPECT_TRUE(hh_.Running());
}

TEST_F(HandheldTest, ARefusedStartTouchesNothingOfTheRunningHandheld) {
    const auto profile = ReadHostFile(hh_.StateDir() / "profile.txt");
    std::string cmd = HandheldProcess::Program().string() + " --state " + hh_.StateDir().string() +
                      " 2>/dev/null";
    EXPECT_NE(std::system(cmd.c_str()), 0);
    // The running handheld keeps its sockets and its files, and is reached and stopped as before.
    EXPECT_TRUE(std::filesystem::exists(hh_.StateDir() / "rapi.sock"));
    EXPECT_TRUE(std::filesystem::exists(hh_.StateDir() / "control.sock"));
    EXPECT_EQ(ReadHostFile(hh_.StateDir() / "profile.txt"), profile);
    EXPECT_TRUE(hh_.Control().Status().booted);
    CeRapiUninit();
    ASSERT_EQ(CeRapiInit(), S_OK);
    CEOSVERSIONINFO v{};
    EXPECT_TRUE(CeGetVersionEx(&v));
    EXPECT_EQ(hh_.Control().Command("stop"), "ok");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (hh_.Running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(hh_.Running());
}

TEST_F(HandheldTest, VersionAndPowerStatus) {
    CEOSVERSIONINFO v{};
    v.dwOSVersionInfoSize = sizeof v;
    ASSERT_TRUE(CeGetVersionEx(&v));
    EXPECT_EQ(v.dwMajorVersion, 4u);
    EXPECT_EQ(v.dwMinorVersion, 20u);
    EXPECT_EQ(v.dwBuildNumber, 14053u);

    ASSERT_TRUE(hh_.Control().SetBattery(35));
    ASSERT_TRUE(hh_.Control().SetAcLine(false));
    SYSTEM_POWER_STATUS_EX s{};
    ASSERT_TRUE(CeGetSystemPowerStatusEx(&s, TRUE));
    EXPECT_EQ(s.BatteryLifePercent, 35);
    EXPECT_EQ(s.ACLineStatus, 0);
    EXPECT_FALSE(hh_.Control().SetBattery(101));  // refused, not stored
}

TEST_F(HandheldTest, FileCallsWorkInTheHandheldsFileSystem) {
    const char16_t* name = u"\\windows\\Copy.BIN";
    CeDeleteFile(name);
    HANDLE h = CeCreateFile(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    std::vector<std::uint8_t> data(40000);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 13);
    DWORD written = 0;
    ASSERT_TRUE(CeWriteFile(h, data.data(), 16384, &written, nullptr));
    EXPECT_EQ(written, 16384u);
    ASSERT_TRUE(CeWriteFile(h, data.data() + 16384, static_cast<DWORD>(data.size() - 16384),
                            &written, nullptr));
    EXPECT_EQ(CeGetFileSize(h, nullptr), 40000u);
    EXPECT_EQ(CeSetFilePointer(h, -100, nullptr, FILE_END), 39900u);
    std::uint8_t back[100];
    DWORD read = 0;
    ASSERT_TRUE(CeReadFile(h, back, sizeof back, &read, nullptr));
    ASSERT_EQ(read, 100u);
    EXPECT_EQ(std::memcmp(back, data.data() + 39900, 100), 0);
    // Reading at the end gives 0 bytes and success.
    ASSERT_TRUE(CeReadFile(h, back, sizeof back, &read, nullptr));
    EXPECT_EQ(read, 0u);
    EXPECT_EQ(CeSetFilePointer(h, 30000, nullptr, FILE_BEGIN), 30000u);
    ASSERT_TRUE(CeSetEndOfFile(h));
    ASSERT_TRUE(CeCloseHandle(h));
    EXPECT_FALSE(CeCloseHandle(h));  // closed handles are gone

    // The bytes are in the handheld's folder, under the name first given.
    auto host = ReadHostFile(hh_.HostFile("Windows/Copy.BIN"));
    ASSERT_EQ(host.size(), 30000u);
    EXPECT_TRUE(std::equal(host.begin(), host.end(), data.begin()));
    EXPECT_EQ(CeGetFileAttributes(u"\\WINDOWS\\COPY.bin") & FILE_ATTRIBUTE_DIRECTORY, 0u);

    // CREATE_NEW on an existing file fails; delete, then it works.
    EXPECT_EQ(CeCreateFile(name, GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(CeGetLastError(), ERROR_FILE_EXISTS);
    ASSERT_TRUE(CeDeleteFile(u"\\Windows\\copy.bin"));
    EXPECT_EQ(CeGetFileAttributes(name), INVALID_FILE_ATTRIBUTES);
}

TEST_F(HandheldTest, FileCallsRefuseWhatTheyMustNotDo) {
    // No path leaves the handheld's file system.
    EXPECT_EQ(
        CeCreateFile(u"\\..\\profile.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
        INVALID_HANDLE_VALUE);
    EXPECT_FALSE(CeDeleteFile(u"\\Windows\\..\\..\\flash.bin"));
    EXPECT_TRUE(std::filesystem::exists(hh_.StateDir() / "flash.bin"));
    // An open file cannot be deleted; a handle the link never gave is refused.
    HANDLE h =
        CeCreateFile(u"\\Temp\\held.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(CeDeleteFile(u"\\Temp\\held.txt"));
    EXPECT_EQ(CeGetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_EQ(CeCreateFile(u"\\Temp\\held.txt", GENERIC_READ, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_TRUE(CeCloseHandle(h));
    EXPECT_TRUE(CeDeleteFile(u"\\Temp\\held.txt"));
    DWORD n = 0;
    std::uint8_t b[4];
    EXPECT_FALSE(CeReadFile(reinterpret_cast<HANDLE>(std::uintptr_t{0x4242}), b, 4, &n, nullptr));
    EXPECT_EQ(CeGetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(HandheldTest, SpecialFolderAndDirectories) {
    WCHAR path[260];
    DWORD n = CeGetSpecialFolderPath(7, 260, path);
    EXPECT_EQ(std::u16string(path, n), u"\\Windows\\StartUp");
    EXPECT_EQ(CeGetSpecialFolderPath(7, 5, path), 0u);  // too small
    ASSERT_TRUE(CeCreateDirectory(u"\\veta", nullptr));
    EXPECT_EQ(CeGetFileAttributes(u"\\VETA"), FILE_ATTRIBUTE_DIRECTORY);
    ASSERT_TRUE(CeRemoveDirectory(u"\\Veta"));
}

TEST_F(HandheldTest, RegistryCallsReachTheHandheldsHive) {
    HKEY key = nullptr;
    DWORD disposition = 0;
    ASSERT_EQ(CeRegCreateKeyEx(HKEY_LOCAL_MACHINE, u"Software\\UpdateKey", 0, nullptr, 0, 0,
                               nullptr, &key, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    DWORD value = 0x1234;
    ASSERT_EQ(CeRegSetValueEx(key, u"Status", 0, REG_DWORD, reinterpret_cast<BYTE*>(&value), 4),
              ERROR_SUCCESS);
    DWORD type = 0, got = 0, size = 4;
    ASSERT_EQ(
        CeRegQueryValueEx(key, u"STATUS", nullptr, &type, reinterpret_cast<BYTE*>(&got), &size),
        ERROR_SUCCESS);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(got, 0x1234u);
    // Asking for the size only, and with too small a buffer.
    size = 0;
    EXPECT_EQ(CeRegQueryValueEx(key, u"Status", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 4u);
    BYTE small[2];
    size = 2;
    EXPECT_EQ(CeRegQueryValueEx(key, u"Status", nullptr, &type, small, &size), ERROR_MORE_DATA);
    EXPECT_EQ(CeRegQueryValueEx(key, u"Missing", nullptr, &type, nullptr, &size),
              ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(CeRegCloseKey(key), ERROR_SUCCESS);
    EXPECT_EQ(CeRegCloseKey(key), ERROR_INVALID_HANDLE);
    HKEY again = nullptr;
    ASSERT_EQ(CeRegOpenKeyEx(HKEY_LOCAL_MACHINE, u"software\\updatekey", 0, 0, &again),
              ERROR_SUCCESS);
    EXPECT_EQ(CeRegDeleteValue(again, u"status"), ERROR_SUCCESS);
    EXPECT_EQ(CeRegCloseKey(again), ERROR_SUCCESS);
    EXPECT_EQ(CeRegDeleteKey(HKEY_LOCAL_MACHINE, u"Software\\UpdateKey"), ERROR_SUCCESS);
}

// The control's reg command puts values where the handheld's programs read them, and reads back
// what they wrote.
TEST_F(HandheldTest, TheRegCommandWritesAndReadsTheHandheldsHive) {
    const auto& c = hh_.Control();
    EXPECT_EQ(c.Command("reg set Comm/Zoraz1/Parms/TcpIp EnableDHCP dword 0x10"), "ok");
    EXPECT_EQ(c.Command("reg set HKLM\\Comm\\Zoraz1\\Parms\\TcpIp Domain sz lab net"), "ok");
    HKEY key = nullptr;
    ASSERT_EQ(CeRegOpenKeyEx(HKEY_LOCAL_MACHINE, u"Comm\\Zoraz1\\Parms\\TcpIp", 0, 0, &key),
              ERROR_SUCCESS);
    DWORD type = 0, number = 0, size = 4;
    ASSERT_EQ(CeRegQueryValueEx(key, u"EnableDHCP", nullptr, &type,
                                reinterpret_cast<BYTE*>(&number), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(number, 16u);
    char16_t text[32] = {};
    size = sizeof text;
    ASSERT_EQ(CeRegQueryValueEx(key, u"Domain", nullptr, &type, reinterpret_cast<BYTE*>(text),
                                &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(std::u16string(text), u"lab net");
    const char16_t gateway[] = u"10.0.0.1";
    ASSERT_EQ(CeRegSetValueEx(key, u"DefaultGateway", 0, REG_SZ,
                              reinterpret_cast<const BYTE*>(gateway), sizeof gateway),
              ERROR_SUCCESS);
    EXPECT_EQ(c.Command("reg get comm/zoraz1/parms/tcpip defaultgateway"),
              "ok type=sz value=10.0.0.1");
    EXPECT_EQ(c.Command("reg get Comm/Zoraz1/Parms/TcpIp EnableDHCP"), "ok type=dword value=16");
    EXPECT_EQ(c.Command("reg delete Comm/Zoraz1/Parms/TcpIp Domain"), "ok");
    EXPECT_EQ(CeRegQueryValueEx(key, u"Domain", nullptr, &type, nullptr, &size),
              ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(CeRegCloseKey(key), ERROR_SUCCESS);
    EXPECT_EQ(c.Command("reg delete Comm/Zoraz1"), "ok");
    EXPECT_EQ(c.Command("reg get Comm/Zoraz1/Parms/TcpIp EnableDHCP"),
              "error reg: no key Comm/Zoraz1/Parms/TcpIp");
    // What cannot be done is named, and writes nothing.
    for (const char* wrong : {"reg set K V dword -1", "reg set K V dword 0x100000000",
                              "reg set K V dword 12abc", "reg set K V qword 1", "reg set K V dword",
                              "reg get K", "reg frob K"})
        EXPECT_EQ(c.Command(wrong).rfind("error ", 0), 0u) << wrong;
    EXPECT_EQ(c.Command("reg get K V"), "error reg: no key K");
}

// The power button: it suspends the handheld, whose screen then goes dark and which takes no
// tap, and it always wakes it again, whatever wake sources the Power applet left enabled (both
// are off at first). A change of the power source does not wake it.
TEST_F(HandheldTest, ThePowerButtonSuspendsAndAlwaysWakesTheHandheld) {
    const auto& c = hh_.Control();
    const auto shot = hh_.StateDir().parent_path() / (hh_.StateDir().filename().string() + ".png");
    const auto dark = [&] {
        emulator::RgbImage image;
        std::string why;
        EXPECT_TRUE(c.Ok("screenshot " + shot.string()));
        EXPECT_TRUE(emulator::ReadPng(shot, &image, &why)) << why;
        std::filesystem::remove(shot);
        return !image.pixels.empty() &&
               std::all_of(image.pixels.begin(), image.pixels.end(),
                           [](const auto& p) { return p[0] == 0 && p[1] == 0 && p[2] == 0; });
    };
    const auto suspended = [&] {
        return c.Command("status").find(" suspended=1") != std::string::npos;
    };
    // The home screen is drawn before the first press.
    ASSERT_TRUE(platform::testing::WaitReal([&] { return !dark(); }, std::chrono::seconds(20)));
    EXPECT_EQ(c.Command("button power"), "ok suspended");
    EXPECT_TRUE(suspended());
    EXPECT_TRUE(dark());
    EXPECT_EQ(c.Command("tap 120 160").rfind("error tap: the handheld is suspended (button power", 0),
              0u);
    EXPECT_EQ(c.Command("press app1"), "ok suspended");  // its wake source is off
    EXPECT_TRUE(c.Ok("ac 1"));
    EXPECT_TRUE(suspended());
    EXPECT_EQ(c.Command("button power"), "ok woke");
    EXPECT_FALSE(suspended());
    EXPECT_FALSE(dark());
}

TEST_F(HandheldTest, UnplugClosesTheLinkAndRefusesNewOnesUntilReplug) {
    ASSERT_TRUE(hh_.Control().Unplug());
    CEOSVERSIONINFO v{};
    EXPECT_FALSE(CeGetVersionEx(&v));
    EXPECT_EQ(CeRapiGetError(), platform::rapi::kLinkDown);
    EXPECT_FALSE(platform::rapi::Connected());
    // Every call fails until the next CeRapiInit, which cannot succeed while unplugged.
    EXPECT_EQ(CeCreateFile(u"\\x", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    platform::rapi::SetInitGiveUp(1000);
    EXPECT_EQ(CeRapiInit(), E_FAIL);
    EXPECT_EQ(hh_.Control().Status().links, 0);

    ASSERT_TRUE(hh_.Control().Replug());
    platform::rapi::SetInitGiveUp(5000);
    ASSERT_EQ(CeRapiInit(), S_OK);
    EXPECT_TRUE(CeGetVersionEx(&v));
    EXPECT_EQ(hh_.Control().Status().links, 1);
}

TEST_F(HandheldTest, CeRapiInitWaitsForTheHandheldToBePluggedIn) {
    ASSERT_TRUE(hh_.Control().Unplug());
    platform::rapi::SetInitGiveUp(INFINITE);
    std::thread plugger([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        hh_.Control().Replug();
    });
    EXPECT_EQ(CeRapiInit(), S_OK);
    plugger.join();
    CEOSVERSIONINFO v{};
    EXPECT_TRUE(CeGetVersionEx(&v));
}

TEST_F(HandheldTest, AbandonedInitThreadGivesUp) {
    ASSERT_TRUE(hh_.Control().Unplug());
    platform::rapi::SetInitGiveUp(INFINITE);
    CeRapiUninit();
    HANDLE t =
        platform::StartThread([] { return static_cast<DWORD>(CeRapiInit() == E_FAIL ? 7 : 1); });
    EXPECT_EQ(WaitForSingleObject(t, 100), WAIT_TIMEOUT);  // still waiting for a handheld
    TerminateThread(t, 0);
    CloseHandle(t);
    // CeRapiInitEx ends when CeRapiUninit gives up on it.
    RAPIINIT init{sizeof(RAPIINIT), nullptr, 0};
    ASSERT_EQ(CeRapiInitEx(&init), S_OK);
    EXPECT_EQ(WaitForSingleObject(init.heRapiInit, 100), WAIT_TIMEOUT);
    // CeRapiUninit returns once the attempt has written its result (the event goes with it).
    EXPECT_EQ(CeRapiUninit(), S_OK);
    EXPECT_EQ(init.hrRapiInit, E_FAIL);
}

TEST_F(HandheldTest, InjectedFailuresFailSingleCallsAndKeepTheLink) {
    ASSERT_TRUE(hh_.Control().FailNext("CeGetVersionEx", 2));
    CEOSVERSIONINFO v{};
    EXPECT_FALSE(CeGetVersionEx(&v));
    EXPECT_FALSE(CeGetVersionEx(&v));
    EXPECT_TRUE(CeGetVersionEx(&v));
    EXPECT_TRUE(platform::rapi::Connected());
    EXPECT_FALSE(hh_.Control().FailNext("CeFormatDisk", 1));

    // A short write says how much it wrote.
    HANDLE h = CeCreateFile(u"\\Temp\\s.bin", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(hh_.Control().ShortWrites(1));
    std::uint8_t data[1000] = {};
    DWORD written = 0;
    EXPECT_TRUE(CeWriteFile(h, data, sizeof data, &written, nullptr));
    EXPECT_EQ(written, 500u);
    EXPECT_TRUE(CeWriteFile(h, data, sizeof data, &written, nullptr));
    EXPECT_EQ(written, 1000u);
    CeCloseHandle(h);
}

TEST_F(HandheldTest, UnplugAfterAnswersTheCountedCallsThenPullsTheCradle) {
    ASSERT_TRUE(hh_.Control().UnplugAfter("CeGetVersionEx", 2));
    CEOSVERSIONINFO v{};
    EXPECT_TRUE(CeGetVersionEx(&v));
    EXPECT_TRUE(hh_.Control().Status().plugged);
    EXPECT_TRUE(CeGetVersionEx(&v));
    // The third call gets no answer: the cradle is out, and stays out.
    EXPECT_FALSE(CeGetVersionEx(&v));
    EXPECT_FALSE(hh_.Control().Status().plugged);
    EXPECT_FALSE(CeGetVersionEx(&v));
    EXPECT_FALSE(hh_.Control().UnplugAfter("CeFormatDisk", 1));
    ASSERT_TRUE(hh_.Control().Replug());
    CeRapiUninit();
    ASSERT_EQ(CeRapiInit(), S_OK);
    EXPECT_TRUE(CeGetVersionEx(&v));
}

TEST_F(HandheldTest, InvokeCallsTheExportOfTheNamedModule) {
    PutAgent();
    const std::size_t before = platform::LiveLocalBlocks();
    auto r = Invoke(u"TESTAGENT", u"Echo", {1, 2, 3, 4, 5});
    EXPECT_EQ(r.hr, S_OK);
    EXPECT_EQ(r.output, (std::vector<std::uint8_t>{1, 2, 3, 4, 5}));
    // The link took the input block: nothing of the call is left in this process.
    EXPECT_EQ(platform::LiveLocalBlocks(), before);

    // A module name may be a path, with or without its extension.
    EXPECT_EQ(Invoke(u"\\windows\\testagent.dll", u"Echo", {9}).output,
              std::vector<std::uint8_t>{9});

    // Every block the handheld allocated for the calls was released there.
    for (int i = 0; i < 5; ++i) Invoke(u"testagent", u"Echo", {1, 2, 3});
    auto live = Invoke(u"testagent", u"LiveBlocks");
    ASSERT_EQ(live.hr, S_OK);
    EXPECT_EQ(Word(live), 0u);
}

TEST_F(HandheldTest, InvokeRefusesWhatIsNoExport) {
    PutAgent();
    EXPECT_EQ(Invoke(u"NoSuchAgent", u"Echo").hr, emulator::kModuleNotFound);
    EXPECT_EQ(Invoke(u"testagent", u"NoSuchExport").hr, emulator::kProcNotFound);
    // Functions the module merely imports are not its exports.
    EXPECT_EQ(Invoke(u"testagent", u"LocalAlloc").hr, emulator::kProcNotFound);
    EXPECT_EQ(Invoke(u"testagent", u"abort").hr, emulator::kProcNotFound);
    EXPECT_EQ(Invoke(u"testagent", u"Echo;rm").hr, emulator::kProcNotFound);
    // A module path that leaves the file system is no module.
    EXPECT_EQ(Invoke(u"\\..\\..\\evil", u"Echo").hr, emulator::kModuleNotFound);
    // A failed call carries no answer, and a bad answer block is never sent.
    auto r = Invoke(u"testagent", u"FailWithAnswer");
    EXPECT_EQ(r.hr, E_FAIL);
    EXPECT_FALSE(r.hasOutput);
    EXPECT_EQ(Invoke(u"testagent", u"BadAnswer").hr, E_FAIL);
    EXPECT_EQ(Invoke(u"testagent", u"OversizedAnswer").hr, E_FAIL);
    EXPECT_EQ(Invoke(u"testagent", u"Echo", {7}).hr, S_OK);
}

TEST_F(HandheldTest, InvokeWithABadInputBlockIsRefusedAndTheBlockStillReleased) {
    PutAgent();
    const std::size_t before = platform::LiveLocalBlocks();
    BYTE* block = static_cast<BYTE*>(LocalAlloc(LPTR, 4));
    DWORD cb = 0;
    BYTE* out = nullptr;
    // The size claims more than the block holds: nothing is read past it, and the block is freed.
    EXPECT_EQ(CeRapiInvoke(u"testagent", u"Echo", 64, block, &cb, &out, nullptr, 0), E_INVALIDARG);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(platform::LiveLocalBlocks(), before);
}

TEST_F(HandheldTest, ACrashingExportFailsTheCallAndTheHandheldGoesOn) {
    PutAgent();
    EXPECT_EQ(Word(Invoke(u"testagent", u"CountCalls")), 1u);
    EXPECT_EQ(Word(Invoke(u"testagent", u"CountCalls")), 2u);  // the module stays loaded
    EXPECT_EQ(Invoke(u"testagent", u"Crash").hr, E_FAIL);
    EXPECT_TRUE(hh_.Running());
    CEOSVERSIONINFO v{};
    EXPECT_TRUE(CeGetVersionEx(&v));  // the link survived
    // A fresh host loads the module anew.
    EXPECT_EQ(Word(Invoke(u"testagent", u"CountCalls")), 1u);
}

TEST_F(HandheldTest, AReplacedModuleIsReloadedFromItsNewFile) {
    PutAgent(TEST_AGENT_A);
    auto who = [] {
        auto r = Invoke(u"TestAgent", u"WhoAmI");
        return std::string(r.output.begin(), r.output.end());
    };
    EXPECT_EQ(who(), "A");
    EXPECT_EQ(Word(Invoke(u"testagent", u"CountCalls")), 1u);
    // Replaced the way the desktop does it: deleted and written anew through the link.
    ASSERT_TRUE(CeDeleteFile(u"\\Windows\\TestAgent.dll"));
    auto bytes = ReadHostFile(TEST_AGENT_B);
    HANDLE h = CeCreateFile(u"\\Windows\\TestAgent.dll", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                            CREATE_NEW, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ASSERT_TRUE(CeWriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
    ASSERT_TRUE(CeCloseHandle(h));
    EXPECT_EQ(who(), "B");
    EXPECT_EQ(Word(Invoke(u"testagent", u"CountCalls")), 1u);  // the new module's own state
    EXPECT_EQ(Word(Invoke(u"testagent", u"CountCalls")), 2u);
    // The loaded copies leave nothing behind in the state folder.
    EXPECT_TRUE(std::filesystem::is_empty(hh_.StateDir() / "run" / "modules"));
}

TEST_F(HandheldTest, UnplugDuringAHangingExportEndsTheCall) {
    PutAgent();
    std::thread unplug([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        hh_.Control().Unplug();
    });
    auto start = std::chrono::steady_clock::now();
    auto r = Invoke(u"testagent", u"Hang");
    unplug.join();
    EXPECT_TRUE(FAILED(r.hr));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_TRUE(hh_.Running());
    hh_.Control().Replug();
    ASSERT_EQ(CeRapiInit(), S_OK);
    EXPECT_EQ(Invoke(u"testagent", u"Echo", {1}).hr, S_OK);
}

TEST_F(HandheldTest, AnAbandonedCallerLeavesTheLinkUsableForTheNextInit) {
    PutAgent();
    HANDLE t =
        platform::StartThread([] { return static_cast<DWORD>(Invoke(u"testagent", u"Hang").hr); });
    EXPECT_EQ(WaitForSingleObject(t, 100), WAIT_TIMEOUT);
    TerminateThread(t, 0);
    CloseHandle(t);
    // The abandoned call gives the link up; other threads fail rather than hang, and a new
    // CeRapiInit connects again.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (platform::rapi::Connected() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(platform::rapi::Connected());
    ASSERT_EQ(CeRapiInit(), S_OK);
    EXPECT_EQ(Invoke(u"testagent", u"Echo", {1}).hr, S_OK);
}

TEST_F(HandheldTest, ARebootDropsTheLinkAndReadsTheRomAgain) {
    PutAgent();
    // A new ROM identity in the flash shows only after the restart.
    RomIdentity id;
    id.romName = u"ZK62GE";
    id.romVersion = u"2.05";
    id.osMajor = 3;
    id.osBuild = 12345;
    id.langId = 0x0407;
    std::uint8_t block[kRomIdentitySize];
    EncodeRomIdentity(id, std::span<std::uint8_t, kRomIdentitySize>(block, kRomIdentitySize));
    {
        std::fstream f(hh_.StateDir() / "flash.bin",
                       std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(kRomIdentityFlashOffset);
        f.write(reinterpret_cast<const char*>(block), sizeof block);
    }
    EXPECT_EQ(hh_.Control().Status().romName, "ZK62EN");

    // The agent asks for the reboot; its own call dies with the OS, which went down before the
    // link did (how soon it is up again depends on the machine's load, so the test looks only at
    // the boot it ends in).
    EXPECT_TRUE(FAILED(Invoke(u"testagent", u"Reboot").hr));
    ASSERT_TRUE(hh_.WaitBooted());
    auto s = hh_.Control().Status();
    EXPECT_EQ(s.boots, 2);
    EXPECT_EQ(s.romName, "ZK62GE");
    ASSERT_EQ(CeRapiInit(), S_OK);
    CEOSVERSIONINFO v{};
    ASSERT_TRUE(CeGetVersionEx(&v));
    EXPECT_EQ(v.dwMajorVersion, 3u);
    EXPECT_EQ(v.dwBuildNumber, 12345u);
}

TEST_F(HandheldTest, AHeldRestartWaitsUntilTheHoldEnds) {
    ASSERT_TRUE(hh_.Control().Ok("hold-restarts on"));
    EXPECT_EQ(hh_.Control().Command("reboot"), "ok held");
    EXPECT_EQ(hh_.Control().Command("reboot"), "ok held");
    // Nothing restarts while held: the OS stays up, on its first boot, with the link open.
    auto s = hh_.Control().Status();
    EXPECT_TRUE(s.booted);
    EXPECT_EQ(s.boots, 1);
    EXPECT_EQ(s.links, 1);
    // The end of the hold carries out the restart asked for, once.
    ASSERT_TRUE(hh_.Control().Ok("hold-restarts off"));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (hh_.Control().Status().boots < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(hh_.WaitBooted());
    EXPECT_EQ(hh_.Control().Status().boots, 2);
    // Without a restart asked for, the end of a hold does nothing.
    ASSERT_TRUE(hh_.Control().Ok("hold-restarts on"));
    ASSERT_TRUE(hh_.Control().Ok("hold-restarts off"));
    EXPECT_EQ(hh_.Control().Status().boots, 2);
    EXPECT_TRUE(hh_.Control().Status().booted);
    EXPECT_EQ(hh_.Control().Command("hold-restarts"),
              "error hold-restarts: missing on|off (usage: hold-restarts on|off)");
}

TEST_F(HandheldTest, CallsFromSeveralThreadsAreSerialised) {
    PutAgent();
    // A UI thread and a backup thread call at once; no answer reaches the wrong caller.
    std::atomic<int> wrong{0};
    auto echoer = [&](std::uint8_t tag) {
        for (int i = 0; i < 200; ++i) {
            std::vector<std::uint8_t> in(1 + (i * 37) % 3000, tag);
            auto r = Invoke(u"testagent", u"Echo", in);
            if (r.hr != S_OK || r.output != in) ++wrong;
        }
    };
    std::thread a(echoer, 0xA1), b(echoer, 0xB2);
    for (int i = 0; i < 200; ++i) {
        CEOSVERSIONINFO v{};
        if (!CeGetVersionEx(&v) || v.dwBuildNumber != 14053) ++wrong;
    }
    a.join();
    b.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(HandheldTest, UninitWhileAnotherThreadCallsEndsThatCallCleanly) {
    PutAgent();
    HRESULT hr = S_OK;
    std::thread caller([&] { hr = Invoke(u"testagent", u"Hang").hr; });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(CeRapiUninit(), S_OK);
    caller.join();
    EXPECT_TRUE(FAILED(hr));
    ASSERT_EQ(CeRapiInit(), S_OK);
    EXPECT_EQ(Invoke(u"testagent", u"Echo", {3}).hr, S_OK);
}

// A peer that does not speak the link's wire form is dropped, and the handheld goes on.
TEST_F(HandheldTest, APeerOutOfStepIsDropped) {
    auto connect = [&] {
        int fd = platform::ConnectUnixSocket(hh_.RapiSocket());
        EXPECT_GE(fd, 0);
        return fd;
    };
    auto closedByHandheld = [](int fd) {
        char c;
        timeval tv{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        bool closed = ::recv(fd, &c, 1, 0) == 0;
        ::close(fd);
        return closed;
    };
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
    };
    const Case cases[] = {
        // A version request without the greeting first.
        {"no greeting", {4, 0, 0, 0, 14, 0, 0, 0}},
        // A greeting of another wire version.
        {"other version", {12, 0, 0, 0, 1, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0}},
        // A frame claiming 2 GB.
        {"huge frame", {0, 0, 0, 0x80}},
    };
    for (const auto& c : cases) {
        int fd = connect();
        ASSERT_EQ(::send(fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(c.bytes.size()));
        EXPECT_TRUE(closedByHandheld(fd)) << c.what;
    }
    CEOSVERSIONINFO v{};
    EXPECT_TRUE(CeGetVersionEx(&v));  // the desktop's own link is untouched
}

TEST_F(HandheldTest, ControlRefusesBadCommands) {
    EXPECT_EQ(hh_.Control().Command("format"), "error unknown command: format");
    EXPECT_FALSE(hh_.Control().Set("flash_size", "7"));
    EXPECT_FALSE(hh_.Control().Set("no_such_key", "1"));
    EXPECT_FALSE(hh_.Control().Ok("fail CeGetVersionEx lots"));
    EXPECT_TRUE(hh_.Control().FailIoctl("0x01010054"));
    EXPECT_FALSE(hh_.Control().FailIoctl("bogus"));
    emulator::Profile p;
    ASSERT_TRUE(emulator::StateFolder(hh_.StateDir()).LoadProfile(&p, nullptr));
    EXPECT_EQ(p.failIoctls, std::vector<std::string>{"0x01010054"});
    EXPECT_TRUE(hh_.Control().FailIoctl("0x01010054", false));
    ASSERT_TRUE(emulator::StateFolder(hh_.StateDir()).LoadProfile(&p, nullptr));
    EXPECT_TRUE(p.failIoctls.empty());
}

TEST(HandheldStopTest, SigtermStopsTheHandheldCleanly) {
    HandheldProcess hh;
    hh.SetProfile("flash_size", "0x100000");
    ASSERT_TRUE(hh.Start());
    pid_t pid = hh.Pid();
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (hh.Running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(hh.Running());
    EXPECT_FALSE(std::filesystem::exists(hh.StateDir() / "rapi.sock"));
    // The state survives and the next start keeps it.
    ASSERT_TRUE(hh.Start());
    EXPECT_EQ(hh.Control().Status().boots, 2);
}

TEST(HandheldStopTest, SigtermStopsTheHandheldCleanlyEveryTime) {
    // The signal's thread and the main thread's ending must not race (a sanitizer build of the
    // handheld would end with a report and a failed status).
    HandheldProcess hh;
    hh.SetProfile("flash_size", "0x100000");
    for (int round = 0; round < 10; ++round) {
        ASSERT_TRUE(hh.Start()) << "round " << round;
        const auto ended = hh.Stop();
        ASSERT_EQ(ended.signal, 0) << "round " << round << ": " << ended.err;
        EXPECT_EQ(ended.exitCode, 0) << "round " << round << ": " << ended.err;
    }
}

TEST(HandheldRebootTest, ARebootInTheBootLoaderRestartsTheHandheld) {
    // Parked in the boot loader's download mode with no download coming, the handheld restarts
    // as a device does on a reset: the download mode ends and the OS starts with the flash as
    // it was.
    HandheldProcess hh;
    const auto ports = hh.StateDir() / "ports";
    std::filesystem::create_directories(ports);
    ::setenv("ZELK_SERIAL_DIR", ports.c_str(), 1);
    hh.SetProfile("flash_size", "0x100000");
    hh.SetProfile("boot_time_ms", "500");
    ASSERT_TRUE(hh.Start(false));
    ::unsetenv("ZELK_SERIAL_DIR");
    const auto flash = ReadHostFile(hh.StateDir() / "flash.bin");
    {
        std::fstream f(hh.StateDir() / "mem" / "bootshared.bin",
                       std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(kBootModeBlockOffset);
        const char block[4] = {5, 0, static_cast<char>(0xA5), static_cast<char>(0xA5)};
        f.write(block, 4);
    }
    ASSERT_EQ(hh.Control().Command("reboot"), "ok");
    const auto port = ports / "wceusbsh001.port";
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!std::filesystem::exists(port) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(std::filesystem::exists(port)) << "the boot loader never took the port";
    EXPECT_FALSE(hh.Control().Status().booted);

    EXPECT_EQ(hh.Control().Command("reboot"), "ok");
    ASSERT_TRUE(hh.WaitBooted());
    EXPECT_EQ(hh.Control().Status().boots, 2);
    EXPECT_FALSE(std::filesystem::exists(port));
    EXPECT_EQ(ReadHostFile(hh.StateDir() / "flash.bin"), flash);
    // The next restart is an ordinary one.
    std::ifstream shared(hh.StateDir() / "mem" / "bootshared.bin", std::ios::binary);
    shared.seekg(kBootModeBlockOffset);
    char after[4] = {1, 1, 1, 1};
    shared.read(after, 4);
    EXPECT_EQ(std::vector<char>(after, after + 4), std::vector<char>(4, 0));
}

TEST(HandheldStartTest, ABadProfileIsReportedAndNothingStarts) {
    HandheldProcess hh;
    hh.SetProfile("battery_percent", "seventy");
    EXPECT_FALSE(hh.Start());
    EXPECT_FALSE(std::filesystem::exists(hh.StateDir() / "flash.bin"));
}

std::array<std::uint8_t, 4> BootBlock(const HandheldProcess& hh) {
    std::array<std::uint8_t, 4> block{1, 1, 1, 1};
    std::ifstream shared(hh.StateDir() / "mem" / "bootshared.bin", std::ios::binary);
    shared.seekg(kBootModeBlockOffset);
    shared.read(reinterpret_cast<char*>(block.data()), 4);
    return block;
}

// A handheld with its own port folder (the boot loader's port appears there).
class HandheldPowerOnTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(ports_);
        ::setenv("ZELK_SERIAL_DIR", ports_.c_str(), 1);
        platform::serial::SetPortDirectory(ports_.string());
        hh_.SetProfile("flash_size", "0x100000");
        hh_.SetProfile("boot_time_ms", "500");
    }
    void TearDown() override {
        hh_.Stop();
        platform::serial::SetPortDirectory("");
        ::unsetenv("ZELK_SERIAL_DIR");
    }
    bool PortAnswers() const { return platform::serial::PortPresent("\\\\.\\wceusbsh001"); }
    // What Flashgate writes before it asks for the restart.
    void AskForTheBootLoader() {
        std::fstream f(hh_.StateDir() / "mem" / "bootshared.bin",
                       std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(kBootModeBlockOffset);
        const char block[4] = {5, 0, static_cast<char>(0xA5), static_cast<char>(0xA5)};
        f.write(block, 4);
    }

    HandheldProcess hh_;
    const std::filesystem::path ports_ = hh_.StateDir() / "ports";
    const std::filesystem::path port_ = ports_ / "wceusbsh001.port";
};

TEST_F(HandheldPowerOnTest, AHandheldKilledInItsBootLoaderComesBackToItAndAResetLeavesIt) {
    ASSERT_TRUE(hh_.Start(false));
    const auto flash = ReadHostFile(hh_.StateDir() / "flash.bin");
    AskForTheBootLoader();
    // The OS asks for the restart (as Flashgate does), and asks again while it goes down and
    // while the boot loader waits: the later requests reset nothing.
    ASSERT_EQ(hh_.Control().Command("os-reboot"), "ok");
    ASSERT_TRUE(platform::testing::WaitReal([&] { return PortAnswers(); }));
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(hh_.Control().Command("os-reboot"), "ok already restarting");
    EXPECT_TRUE(PortAnswers());
    EXPECT_FALSE(hh_.Control().Status().booted);

    // The power goes in the middle (as a kill does): the port's file stays, with nobody behind.
    hh_.Kill();
    ASSERT_TRUE(std::filesystem::exists(port_));
    EXPECT_FALSE(PortAnswers());

    // The next power-on honours the boot-mode block as every restart does: the boot loader
    // again, its port live, no OS (waiting for a host as long as it takes).
    hh_.SetProfile("power_on_download_wait_ms", "0");
    ASSERT_TRUE(hh_.Start(false, false));
    ASSERT_TRUE(platform::testing::WaitReal([&] { return PortAnswers(); }));
    EXPECT_FALSE(hh_.Control().Status().booted);
    EXPECT_EQ(BootBlock(hh_), (std::array<std::uint8_t, 4>{5, 0, 0xA5, 0xA5}));

    // A reset leaves it: the OS starts with the flash as it was, the block is cleared and the
    // port has gone.
    EXPECT_EQ(hh_.Control().Command("reboot"), "ok");
    ASSERT_TRUE(hh_.WaitBooted());
    EXPECT_FALSE(std::filesystem::exists(port_));
    EXPECT_EQ(BootBlock(hh_), (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
    EXPECT_EQ(ReadHostFile(hh_.StateDir() / "flash.bin"), flash);
    // And a plain restart now is an ordinary one.
    EXPECT_EQ(hh_.Control().Command("reboot"), "ok");
    ASSERT_TRUE(platform::testing::WaitReal([&] { return hh_.Control().Status().boots == 3; }));
    ASSERT_TRUE(hh_.WaitBooted());
    EXPECT_FALSE(std::filesystem::exists(port_));
}

// Nobody is left to finish a download the power cut short: a power-on gives a host a while to
// come, then starts the ROM the flash still holds, and the block no longer asks for the boot loader.
TEST_F(HandheldPowerOnTest, APowerOnInTheDownloadModeWithNoHostComingStartsTheRomItHad) {
    hh_.SetProfile("power_on_download_wait_ms", "3000");
    ASSERT_TRUE(hh_.Start(false));
    const auto flash = ReadHostFile(hh_.StateDir() / "flash.bin");
    AskForTheBootLoader();
    ASSERT_EQ(hh_.Control().Command("os-reboot"), "ok");
    ASSERT_TRUE(platform::testing::WaitReal([&] { return PortAnswers(); }));
    hh_.Kill();

    ASSERT_TRUE(hh_.Start(false, false));
    ASSERT_TRUE(hh_.WaitBooted());
    EXPECT_EQ(BootBlock(hh_), (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
    EXPECT_EQ(ReadHostFile(hh_.StateDir() / "flash.bin"), flash);
    EXPECT_FALSE(std::filesystem::exists(port_));
    // A restart the OS asks for later is an ordinary one.
    ASSERT_EQ(hh_.Control().Command("os-reboot"), "ok");
    ASSERT_TRUE(platform::testing::WaitReal([&] { return hh_.Control().Status().boots >= 2; }));
    ASSERT_TRUE(hh_.WaitBooted());
    EXPECT_FALSE(std::filesystem::exists(port_));
}

TEST_F(HandheldPowerOnTest, ThePortFileOfAKilledHandheldGoesAtTheNextStart) {
    // What a killed handheld's boot loader left behind.
    int fd = platform::ListenUnixSocket(port_.string(), 1);
    ASSERT_GE(fd, 0);
    ::close(fd);
    platform::serial::DeviceNotices notices;
    ASSERT_TRUE(hh_.Start(false));
    EXPECT_FALSE(std::filesystem::exists(port_));
    auto seen = notices.Poll();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_FALSE(seen[0].arrival);
    EXPECT_EQ(seen[0].key, "wceusbsh001");
}

// Run only as the helper of the test below: a test process that starts a handheld, says which,
// and is then killed before it could stop it.
TEST(HandheldLifetimeTest, DISABLED_StarterThatIsKilled) {
    const char* report = std::getenv("ZELK_STARTER_REPORT");
    ASSERT_NE(report, nullptr);
    auto* hh = new HandheldProcess;  // never stopped: the process is killed first
    hh->SetProfile("flash_size", "0x100000");
    ASSERT_TRUE(hh->Start(false));
    std::ofstream(std::string(report) + ".new") << hh->Pid() << "\n"
                                                << hh->StateDir().string() << "\n";
    std::filesystem::rename(std::string(report) + ".new", report);
    std::this_thread::sleep_for(std::chrono::seconds(120));
}

bool ProcessGone(pid_t pid) {
    // Gone, or a zombie nobody reaps yet (in a container without an init that reaps).
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

TEST(HandheldLifetimeTest, AHandheldEndsWithTheTestProcessThatStartedIt) {
    // A test process that ends without stopping its handheld (an exit from deep inside, a crash,
    // ctest's time limit) must not leave the handheld behind.
    platform::testing::TempFolder temp("starter");
    const std::string report = (temp.Path() / "report").string();
    platform::testing::ChildProcess starter(
        {"/proc/self/exe", "--gtest_also_run_disabled_tests",
         "--gtest_filter=HandheldLifetimeTest.DISABLED_StarterThatIsKilled"},
        {{"ZELK_STARTER_REPORT", report}});
    ASSERT_TRUE(starter.Started());
    ASSERT_TRUE(platform::testing::WaitForFile(report, 20));
    std::istringstream in(platform::testing::ReadWholeFile(report));
    pid_t pid = 0;
    std::string stateDir;
    in >> pid >> stateDir;
    ASSERT_GT(pid, 0);
    EXPECT_FALSE(ProcessGone(pid));
    ::kill(starter.Pid(), SIGKILL);
    EXPECT_TRUE(platform::testing::WaitReal([&] { return ProcessGone(pid); }))
        << "the handheld outlived the test that started it";
    // It went as at a test's end: its sockets are gone with it.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(stateDir) / "rapi.sock"));
    if (!ProcessGone(pid)) ::kill(pid, SIGKILL);
    std::error_code ec;
    if (stateDir.starts_with("/tmp/zelk-hh-")) std::filesystem::remove_all(stateDir, ec);
}

}  // namespace
