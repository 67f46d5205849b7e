// The handheld's hardware and programs through its control commands, against a running handheld:
// each button press raises its GPIO line while the full-screen program handles the key that GAPI
// routes to it, the card slot mounts a host folder and the shell runs the card's autorun program,
// the radio tool toggles the card-detect value, and programs are started, listed and scripted.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "emulator/screenshot.h"
#include "emulator/testing/handheld_fixture.h"
#include "platform/ce/ce.h"
#include "platform/ce/device_file.h"
#include "platform/ce/device_state.h"
#include "platform/core/clock.h"
#include "platform/core/text.h"
#include "platform/rapi/rapi.h"
#include "platform/registry/registry.h"
#include "platform/serial/serial.h"
#include "platform/testing/child_process.h"
#include "platform/testing/host_clock_window.h"
#include "shared/device_records.h"

namespace {

using emulator::testing::HandheldProcess;

std::string ReadText(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Waits (real time) until the file holds `what`.
bool WaitForText(const std::filesystem::path& p, const std::string& what) {
    return platform::testing::WaitReal([&] { return ReadText(p).find(what) != std::string::npos; },
                                       std::chrono::seconds(10), std::chrono::milliseconds(10));
}

class HandheldIoTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(hh_.Start(false));
        ASSERT_TRUE(hh_.PutFile(KEY_RECORDER, "Windows/keyrec.exe"));
        ASSERT_TRUE(hh_.PutFile(KEY_RECORDER, "Windows/plain.exe"));
        ce::SetStateDir(hh_.StateDir());
        ce::ResetForTesting();
    }
    void TearDown() override { ce::ResetForTesting(); }

    std::string Ctl(const std::string& line) { return hh_.Control().Command(line); }
    std::filesystem::path Log(const std::string& program) {
        return hh_.HostFile("Temp/" + program + ".log");
    }
    // Starts the key recorder and waits until it has taken the keys.
    void StartRecorder(const std::string& program, const std::string& args = "") {
        ASSERT_EQ(
            Ctl("run \\Windows\\" + program + (args.empty() ? "" : " " + args)).rfind("ok", 0), 0u);
        ASSERT_TRUE(WaitForText(Log(program), "ready"));
    }
    DWORD Register(DWORD address) {
        DWORD v = 0xDEADBEEF;
        EXPECT_TRUE(ce::Read32(address, &v));
        return v;
    }
    DWORD CardDetect() {
        platform::registry::UseHive(hh_.StateDir() / "registry.db");
        HKEY k;
        DWORD v = 0xFFFF, size = sizeof v, type = 0;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Drivers\\BuiltIn\\PCMCIA", 0, KEY_READ, &k) ==
            ERROR_SUCCESS) {
            RegQueryValueExW(k, u"nCF_CD", nullptr, &type, reinterpret_cast<BYTE*>(&v), &size);
            RegCloseKey(k);
        }
        return v;
    }

    HandheldProcess hh_;
};

TEST_F(HandheldIoTest, EachButtonRaisesItsLineWhileItsKeyIsHandledThroughGapi) {
    StartRecorder("keyrec.exe");
    // Full screen: the display and the keys were taken, the shell's bar hidden and disabled.
    EXPECT_NE(ReadText(Log("keyrec.exe")).find("ready 1 1 1 1"), std::string::npos)
        << ReadText(Log("keyrec.exe"));
    // A newer window does not take the keys from the GAPI window.
    StartRecorder("plain.exe", "plain");

    struct Case {
        const char* key;
        unsigned vk;
        DWORD gplr0, gplr1, gplr3;  // the levels while the key is handled
    };
    const Case cases[] = {
        {"pad-centre", 0x0D, 0, 0, 1u << 10},
        {"side-press", 0x0D, 1u << 21, 0, 0},
        {"pad-up", 0x26, 0, 0, 1u << 7},
        {"side-up", 0x26, 1u << 18, 0, 0},
        {"pad-down", 0x28, 0, 0, 1u << 11},
        {"side-down", 0x28, 0, 1u << 16, 0},
        {"pad-left", 0x25, 0, 0, 0},
        {"pad-right", 0x27, 0, 0, 0},
        {"app1", 0xC1, 0, 0, 0},
        {"app2", 0xC2, 0, 0, 0},
        {"app3", 0xC3, 0, 0, 0},
        {"app4", 0xC4, 0, 0, 0},
        {"app5", 0xC5, 0, 0, 0},
        {"app6", 0xC6, 0, 0, 0},
    };
    std::string expected;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        ASSERT_EQ(Ctl(std::string("press ") + c.key), "ok");
        char line[160];
        std::snprintf(line, sizeof line,
                      "down 0x%02X 0x%08X 0x%08X 0x%08X\nup 0x%02X 0x%08X 0x%08X 0x%08X\n", c.vk,
                      c.gplr0, c.gplr1, c.gplr3, c.vk, c.gplr0, c.gplr1, c.gplr3);
        expected += line;
        // The line is low again once the press is over.
        EXPECT_EQ(Register(kRegGPLR0) | Register(kRegGPLR1) | Register(kRegGPLR3), 0u);
    }
    EXPECT_EQ(ReadText(Log("keyrec.exe")), "ready 1 1 1 1\n" + expected);
    EXPECT_EQ(ReadText(Log("plain.exe")), "ready 0 0 0 0\n");

    // A plain key code goes the same way.
    ASSERT_EQ(Ctl("key 0x1B"), "ok");
    EXPECT_TRUE(WaitForText(Log("keyrec.exe"), "down 0x1B 0x00000000"));
}

TEST_F(HandheldIoTest, WithoutGapiTheNewestProgramTakesTheKeys) {
    EXPECT_EQ(Ctl("press app1").rfind("error", 0), std::string::npos)
        << "the shell's bar takes them";
    StartRecorder("plain.exe", "plain");
    ASSERT_EQ(Ctl("key 13"), "ok");
    EXPECT_TRUE(WaitForText(Log("plain.exe"), "down 0x0D"));
}

TEST_F(HandheldIoTest, GpioLevelsAreSetByTheHandheldAndReadOnlyToPrograms) {
    ASSERT_EQ(Ctl("gpio 106 1"), "ok");
    ASSERT_EQ(Ctl("gpio 48 1"), "ok");
    ASSERT_EQ(Ctl("gpio 21 1"), "ok");
    EXPECT_EQ(Register(kRegGPLR3), 1u << 10);
    EXPECT_EQ(Register(kRegGPLR1), 1u << 16);
    EXPECT_EQ(Register(kRegGPLR0), 1u << 21);
    EXPECT_FALSE(ce::Write32(kRegGPLR3, 0));
    EXPECT_EQ(GetLastError(), ERROR_NOACCESS);
    EXPECT_EQ(Register(kRegGPLR3), 1u << 10);
    ASSERT_EQ(Ctl("gpio 106 0"), "ok");
    EXPECT_EQ(Register(kRegGPLR3), 0u);
}

TEST_F(HandheldIoTest, BadCommandsAreRefusedWithTheirReason) {
    const std::pair<const char*, const char*> cases[] = {
        {"press enter", "no key enter"},
        {"press", "usage: press KEY"},
        {"key 0", "usage: key VK"},
        {"key 300", "usage: key VK"},
        {"gpio 70 1", "no level register"},
        {"gpio 121 1", "usage: gpio"},
        {"gpio 5 2", "usage: gpio"},
        {"card insert xd /tmp", "usage: card"},
        {"card insert cf /no/such/folder", "not a folder"},
        {"card insert cf relative", "not a folder"},
        {"card insert cf /tmp free=", "free=BYTES takes a number"},
        {"card insert cf /tmp free=4k", "free=BYTES takes a number"},
        {"card remove", "no card in the slot"},
        {"run \\Windows\\none.exe", "cannot start"},
        {"script keyrec.exe /no/such/script", "no such file"},
        {"ps now", "usage: ps"},
        {"wlan on", "usage: wlan"},
    };
    for (const auto& [line, why] : cases) {
        SCOPED_TRACE(line);
        const std::string answer = Ctl(line);
        EXPECT_EQ(answer.rfind("error", 0), 0u) << answer;
        EXPECT_NE(answer.find(why), std::string::npos) << answer;
    }
}

TEST_F(HandheldIoTest, ACardRunsItsAutorunAndStaysInsideItsFolder) {
    const auto card = hh_.StateDir().parent_path() / (hh_.StateDir().filename().string() + "-card");
    std::filesystem::create_directories(card / "2577");
    std::filesystem::copy_file(RESULT_WRITER, card / "2577" / "Autorun.exe");
    { std::ofstream(card / "2577" / "VETA.exe") << "suite"; }
    const auto log = hh_.HostFile("Temp/result_writer.log");

    EXPECT_EQ(CardDetect(), 0u);  // the WLAN module is powered
    ASSERT_EQ(Ctl("card insert cf " + card.string()), "ok name=\\CF Card autorun=1");
    EXPECT_TRUE(WaitForText(log, "\\CF Card\\2577\\Autorun.exe|\n"));
    EXPECT_EQ(Ctl("card insert cf " + card.string()).rfind("error a card is in the slot", 0), 0u);

    // The programs see the card's files, and no path leaves the card.
    WIN32_FIND_DATAW data{};
    HANDLE found = FindFirstFileW(u"\\cf card\\2577\\veta.EXE", &data);
    ASSERT_NE(found, INVALID_HANDLE_VALUE);
    EXPECT_EQ(std::u16string(data.cFileName), u"VETA.exe");
    FindClose(found);
    WCHAR path[260] = {};
    ASSERT_TRUE(SHGetAutoRunPath(path));
    EXPECT_EQ(std::u16string(path), u"\\CF Card\\2577\\Autorun.exe");
    EXPECT_EQ(CreateFileW(u"\\CF Card\\..\\..\\etc\\passwd", GENERIC_READ, 0, nullptr,
                          OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_FALSE(RemoveDirectoryW(u"\\CF Card"));

    // The WLAN module off: the CF card still fills the slot.
    ASSERT_EQ(Ctl("wlan toggle"), "ok wlan_power=0");
    EXPECT_EQ(CardDetect(), 0u);

    ASSERT_EQ(Ctl("card remove"), "ok autorun=1");
    EXPECT_TRUE(WaitForText(log, "\\CF Card\\2577\\Autorun.exe|uninstall\n"));
    EXPECT_EQ(CardDetect(), 1u);  // nothing in the slot now
    EXPECT_FALSE(SHGetAutoRunPath(path));
    EXPECT_EQ(GetFileAttributesW(u"\\CF Card\\2577\\VETA.exe"), INVALID_FILE_ATTRIBUTES);
    std::filesystem::remove_all(card);
}

TEST_F(HandheldIoTest, ACfCardTakesTheNameTheDriverGivesIt) {
    platform::registry::UseHive(hh_.StateDir() / "registry.db");
    HKEY k;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Drivers\\PCMCIA\\ATADisk", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    const std::u16string name = u"Memory Card";
    RegSetValueExW(k, u"Folder0", 0, REG_SZ, reinterpret_cast<const BYTE*>(name.c_str()),
                   static_cast<DWORD>((name.size() + 1) * 2));
    RegCloseKey(k);
    const auto card = hh_.StateDir().parent_path() / (hh_.StateDir().filename().string() + "-mc");
    std::filesystem::create_directories(card);
    { std::ofstream(card / "a.txt") << "x"; }
    ASSERT_EQ(Ctl("card insert cf " + card.string()), "ok name=\\Memory Card autorun=0");
    EXPECT_NE(GetFileAttributesW(u"\\Memory Card\\a.txt"), INVALID_FILE_ATTRIBUTES);
    ASSERT_EQ(Ctl("card remove"), "ok autorun=0");
    ASSERT_EQ(Ctl("card insert sd " + card.string()), "ok name=\\Storage Card autorun=0");
    EXPECT_NE(GetFileAttributesW(u"\\Storage Card\\a.txt"), INVALID_FILE_ATTRIBUTES);
    std::filesystem::remove_all(card);
}

// A card with little room left: the programs' writes take what fits and fail with the disk full.
TEST_F(HandheldIoTest, ACardInsertedWithItsFreeBytesFillsUp) {
    const auto card = hh_.StateDir().parent_path() / (hh_.StateDir().filename().string() + "-full");
    std::filesystem::create_directories(card);
    { std::ofstream(card / "a.txt") << "x"; }
    ASSERT_EQ(Ctl("card insert sd " + card.string() + " free=4"),
              "ok name=\\Storage Card free=4 autorun=0");
    HANDLE h = CreateFileW(u"\\Storage Card\\b.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0,
                           nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    EXPECT_FALSE(WriteFile(h, "123456", 6, &written, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
    EXPECT_EQ(written, 4u);
    CloseHandle(h);
    EXPECT_EQ(std::filesystem::file_size(card / "b.txt"), 4u);
    ASSERT_EQ(Ctl("card remove"), "ok autorun=0");
    std::filesystem::remove_all(card);
}

TEST_F(HandheldIoTest, TheRadioToolTogglesTheWlanModule) {
    EXPECT_EQ(CardDetect(), 0u);
    ASSERT_EQ(Ctl("run \\Windows\\Wlanswitch.exe").rfind("ok", 0), 0u);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (CardDetect() != 1u && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(CardDetect(), 1u);
}

TEST_F(HandheldIoTest, ProgramsAreListedWithTheirCommandLinesAndTakeTheirScript) {
    const auto script =
        hh_.StateDir().parent_path() / (hh_.StateDir().filename().string() + ".txt");
    { std::ofstream(script) << "# nothing to answer\n"; }
    ASSERT_EQ(Ctl("script \\Windows\\KEYREC.EXE " + script.string()), "ok");
    StartRecorder("keyrec.exe", "QOX Skipintro ");
    StartRecorder("plain.exe", "plain");
    const std::string ps = Ctl("ps");
    EXPECT_NE(ps.find("\\Windows\\keyrec.exe|QOX Skipintro \t"), std::string::npos) << ps;
    EXPECT_TRUE(ps.ends_with(" \\Windows\\plain.exe|plain")) << ps;
    // The script went to the next start of that program only.
    EXPECT_NE(ReadText(Log("keyrec.exe")).find("script\n"), std::string::npos);
    EXPECT_EQ(ReadText(Log("plain.exe")).find("script"), std::string::npos);
    std::filesystem::remove(script);
}

}  // namespace

namespace {

TEST_F(HandheldIoTest, TheScreenshotFollowsTheScreenWidth) {
    const auto png = hh_.StateDir().parent_path() / (hh_.StateDir().filename().string() + ".png");
    for (const auto& [width, height] : {std::pair{320, 240}, std::pair{240, 320}}) {
        SCOPED_TRACE(width);
        ASSERT_EQ(Ctl("set screen_width " + std::to_string(width)), "ok");
        ASSERT_EQ(Ctl("screenshot " + png.string()), "ok");
        emulator::RgbImage image;
        std::string why;
        ASSERT_TRUE(emulator::ReadPng(png, &image, &why)) << why;
        EXPECT_EQ(image.width, width);
        EXPECT_EQ(image.height, height);
    }
    EXPECT_EQ(Ctl("set screen_width 480").rfind("error", 0), 0u);
    std::filesystem::remove(png);
}

// A clock given to a running handheld reads its time from then on; "host" gives the host's back.
TEST_F(HandheldIoTest, TheClockCanBeSetOnARunningHandheld) {
    ASSERT_EQ(Ctl("set clock 2004-01-05 09:07:03"), "ok");
    SYSTEMTIME now{};
    GetLocalTime(&now);
    EXPECT_EQ(now.wYear, 2004);
    EXPECT_EQ(now.wMonth, 1);
    EXPECT_EQ(now.wDay, 5);
    EXPECT_EQ(now.wHour, 9);
    EXPECT_EQ(now.wMinute, 7);
    EXPECT_EQ(Ctl("set clock 2004-02-30 09:07:03").rfind("error", 0), 0u);
    ASSERT_EQ(Ctl("set clock host"), "ok");
    // The handheld follows the host's clock again.
    const auto r = platform::testing::LocalTimeBetweenHostReadings();
    EXPECT_LE(r.before, r.handheld);
    EXPECT_LE(r.handheld, r.after);
}

}  // namespace

namespace {

TEST_F(HandheldIoTest, AProgramThatHangsOnAKeyKeepsTheHandheldWaitingNoLonger) {
    StartRecorder("keyrec.exe");
    const std::string answer = Ctl("key 0x7B");  // the recorder hangs on F12
    EXPECT_EQ(answer.rfind("error key: the program in front (pid ", 0), 0u) << answer;
    // The handheld's 5 s, stretched as every limit of a test run is.
    const std::string limit = std::to_string(5 * platform::testing::RealTimeScale()) + " s";
    EXPECT_NE(answer.find(") took the key and did not finish handling it within " + limit),
              std::string::npos)
        << answer;
    EXPECT_EQ(Ctl("status").rfind("ok", 0), 0u);  // the handheld still answers
}

TEST_F(HandheldIoTest, AProgramThatClosesOnTheKeyTookIt) {
    StartRecorder("keyrec.exe");
    EXPECT_EQ(Ctl("key 0x7A"), "ok");  // the recorder closes on F11: its key up finds no window
    EXPECT_TRUE(WaitForText(Log("keyrec.exe"), "down 0x7A"));
}

}  // namespace

namespace {

// Two handheld programs meet on a named event; a desktop program of the same name does not, and
// the handheld's control commands see and change the event as a program would.
TEST_F(HandheldIoTest, NamedEventsAreSharedByTheHandheldsProgramsOnly) {
    ASSERT_TRUE(hh_.PutFile(EVENT_PEER, "Windows/evwait.exe"));
    ASSERT_TRUE(hh_.PutFile(EVENT_PEER, "Windows/evmsg.exe"));
    ASSERT_TRUE(hh_.PutFile(EVENT_PEER, "Windows/evset.exe"));
    EXPECT_EQ(Ctl("event Ready"), "error event: no event named Ready on the handheld");

    ASSERT_EQ(Ctl("run \\Windows\\evwait.exe wait Ready").rfind("ok", 0), 0u);
    ASSERT_TRUE(WaitForText(Log("evwait.exe"), "created 0\n"));
    const auto waiting = [&](const std::string& state) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (Ctl("event Ready") != state && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return Ctl("event Ready");
    };
    EXPECT_EQ(waiting("ok signalled=0 manual=0 sets=0 pulses=0 handles=1 waiting=1"),
              "ok signalled=0 manual=0 sets=0 pulses=0 handles=1 waiting=1");

    // A desktop program makes an event of that name: its own, which no handheld program sees.
    platform::testing::ChildProcess::Options desktop;
    desktop.removed = {"ZELK_DEVICE_STATE"};
    platform::testing::ChildProcess own({EVENT_PEER, "set Ready"}, desktop);
    const auto result = own.Wait(30);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "created 0\nset\n");
    EXPECT_EQ(Ctl("event Ready"), "ok signalled=0 manual=0 sets=0 pulses=0 handles=1 waiting=1");

    // Another handheld program opens the same event (the second creator is told) and sets it.
    ASSERT_EQ(Ctl("run \\Windows\\evset.exe set Ready").rfind("ok", 0), 0u);
    EXPECT_TRUE(WaitForText(Log("evset.exe"), "created 183\nset\n"));
    EXPECT_TRUE(WaitForText(Log("evwait.exe"), "signalled 1\n"));
    EXPECT_EQ(waiting("ok signalled=0 manual=0 sets=1 pulses=0 handles=1 waiting=1"),
              "ok signalled=0 manual=0 sets=1 pulses=0 handles=1 waiting=1");

    // The control commands act as programs do: a pulse releases the waiter, a set with nobody
    // waiting stays until reset.
    // (Whether the released waiter waits again yet when the answer is made is its own affair.)
    EXPECT_EQ(Ctl("event Ready pulse").rfind("ok signalled=0 manual=0 sets=1 pulses=1 handles=1 ",
                                             0),
              0u);
    EXPECT_TRUE(WaitForText(Log("evwait.exe"), "signalled 2\n"));
    EXPECT_EQ(Ctl("event Ready set").rfind("ok", 0), 0u);
    EXPECT_TRUE(WaitForText(Log("evwait.exe"), "signalled 3\n"));
    EXPECT_EQ(Ctl("event Ready bump").rfind("error usage: event NAME", 0), 0u);

    // This test process runs as one of the handheld's programs too.
    SetLastError(0);
    HANDLE mine = OpenEventW(EVENT_ALL_ACCESS, FALSE, u"Ready");
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(waiting("ok signalled=0 manual=0 sets=2 pulses=1 handles=2 waiting=1"),
              "ok signalled=0 manual=0 sets=2 pulses=1 handles=2 waiting=1");
    EXPECT_TRUE(SetEvent(mine));
    EXPECT_TRUE(WaitForText(Log("evwait.exe"), "signalled 4\n"));
    CloseHandle(mine);

    // MsgWaitForMultipleObjects takes such a handle too.
    ASSERT_EQ(Ctl("run \\Windows\\evmsg.exe msgwait Go Now").rfind("ok", 0), 0u);
    ASSERT_TRUE(WaitForText(Log("evmsg.exe"), "created 0\n"));
    HANDLE go = CreateEventW(nullptr, FALSE, FALSE, u"Go Now");
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ReadText(Log("evmsg.exe")).find("signalled 1") == std::string::npos &&
           std::chrono::steady_clock::now() < until) {
        SetEvent(go);  // auto reset: set again until the waiter took it
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(WaitForText(Log("evmsg.exe"), "signalled 1\n"));
    CloseHandle(go);

    // A name with a backslash is none; a slash is a character of the name, as the Power
    // Manager's "PowerManager/ReloadActivityTimeouts" has it.
    SetLastError(0);
    EXPECT_EQ(CreateEventW(nullptr, FALSE, FALSE, u"..\\Ready"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
    EXPECT_EQ(Ctl("event a\\b set").rfind("error event: not an event name", 0), 0u);
    HANDLE slash = CreateEventW(nullptr, FALSE, FALSE, u"a/b");
    ASSERT_NE(slash, nullptr);
    EXPECT_EQ(Ctl("event a/b set").rfind("ok signalled=1", 0), 0u);
    CloseHandle(slash);
}

}  // namespace

namespace {

// A running handheld follows its profile's processor settings at once, not at its next start.
TEST_F(HandheldIoTest, ProcessorSettingsReachTheBootSharedPageAtOnce) {
    std::uint8_t cls = 0;
    ASSERT_TRUE(ce::PhysWrite(kBootSharedPageAddress + kCpuSpeedClassOffset,
                              std::span<const std::uint8_t>(&(cls = 0xA4), 1)));
    ASSERT_EQ(Ctl("set cpu_mode 33"), "ok");
    ASSERT_EQ(Ctl("set cpu_speed_class 7"), "ok");
    EXPECT_EQ(Register(kBootSharedPageAddress + kCpuModeCodeOffset), 33u);
    DWORD mode = 0, returned = 0;
    ASSERT_TRUE(KernelIoControl(IOCTL_OEM_GET_CPU_MODE, nullptr, 0, &mode, sizeof mode, &returned));
    EXPECT_EQ(mode, 33u);
    std::uint8_t page = 0;
    ASSERT_TRUE(ce::PhysRead(kBootSharedPageAddress + kCpuSpeedClassOffset,
                             std::span<std::uint8_t>(&page, 1)));
    EXPECT_EQ(page, 7);  // the class is the whole byte
}

}  // namespace

namespace {

std::vector<std::u16string> FlashCards() {
    std::vector<std::u16string> names;
    WIN32_FIND_DATAW data{};
    HANDLE search = FindFirstFlashCard(&data);
    if (search == INVALID_HANDLE_VALUE) {
        EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
        return names;
    }
    do {
        EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_TEMPORARY);
        names.emplace_back(data.cFileName);
    } while (FindNextFlashCard(search, &data));
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    FindClose(search);
    return names;
}

// A CF card and an SD card at once, each with its folder and its autorun program; removing one
// leaves the other.
TEST_F(HandheldIoTest, BothCardSlotsHoldACardAtOnce) {
    const auto base = hh_.StateDir().parent_path() / (hh_.StateDir().filename().string() + "-2");
    for (const char* card : {"cf", "sd"}) {
        std::filesystem::create_directories(base / card / "2577");
        std::filesystem::copy_file(RESULT_WRITER, base / card / "2577" / "Autorun.exe");
        std::ofstream(base / card / (std::string(card) + ".txt")) << card;
    }
    const auto log = hh_.HostFile("Temp/result_writer.log");
    EXPECT_TRUE(FlashCards().empty());

    ASSERT_EQ(Ctl("card insert cf " + (base / "cf").string()), "ok name=\\CF Card autorun=1");
    ASSERT_EQ(Ctl("card insert sd " + (base / "sd").string()), "ok name=\\Storage Card autorun=1");
    EXPECT_TRUE(WaitForText(log, "\\CF Card\\2577\\Autorun.exe|\n"));
    EXPECT_TRUE(WaitForText(log, "\\Storage Card\\2577\\Autorun.exe|\n"));
    EXPECT_EQ(FlashCards(), (std::vector<std::u16string>{u"CF Card", u"Storage Card"}));
    EXPECT_NE(GetFileAttributesW(u"\\CF Card\\cf.txt"), INVALID_FILE_ATTRIBUTES);
    EXPECT_NE(GetFileAttributesW(u"\\Storage Card\\sd.txt"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(
        Ctl("card insert sd " + (base / "cf").string()).rfind("error a card is in the slot: SD", 0),
        0u);
    EXPECT_EQ(Ctl("card remove").rfind("error card remove: both slots hold a card", 0), 0u);

    ASSERT_EQ(Ctl("card remove cf"), "ok autorun=1");
    EXPECT_TRUE(WaitForText(log, "\\CF Card\\2577\\Autorun.exe|uninstall\n"));
    EXPECT_EQ(ReadText(log).find("\\Storage Card\\2577\\Autorun.exe|uninstall"), std::string::npos);
    EXPECT_EQ(FlashCards(), (std::vector<std::u16string>{u"Storage Card"}));
    EXPECT_EQ(GetFileAttributesW(u"\\CF Card\\cf.txt"), INVALID_FILE_ATTRIBUTES);
    EXPECT_NE(GetFileAttributesW(u"\\Storage Card\\sd.txt"), INVALID_FILE_ATTRIBUTES);
    WCHAR path[260] = {};
    ASSERT_TRUE(SHGetAutoRunPath(path));
    EXPECT_EQ(std::u16string(path), u"\\Storage Card\\2577\\Autorun.exe");
    EXPECT_EQ(Ctl("card remove cf"), "error no card in the CF slot");

    // A CF card that the driver names as the SD card's folder takes the name with a 2.
    platform::registry::UseHive(hh_.StateDir() / "registry.db");
    HKEY k;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Drivers\\PCMCIA\\ATADisk", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    const std::u16string same = u"Storage Card";
    RegSetValueExW(k, u"Folder0", 0, REG_SZ, reinterpret_cast<const BYTE*>(same.c_str()),
                   static_cast<DWORD>((same.size() + 1) * 2));
    RegCloseKey(k);
    ASSERT_EQ(Ctl("card insert cf " + (base / "cf").string()), "ok name=\\Storage Card2 autorun=1");
    EXPECT_NE(GetFileAttributesW(u"\\Storage Card2\\cf.txt"), INVALID_FILE_ATTRIBUTES);
    EXPECT_NE(GetFileAttributesW(u"\\Storage Card\\sd.txt"), INVALID_FILE_ATTRIBUTES);
    ASSERT_EQ(Ctl("card remove sd"), "ok autorun=1");
    ASSERT_EQ(Ctl("card remove"), "ok autorun=1");  // the one card left
    EXPECT_TRUE(FlashCards().empty());
    std::filesystem::remove_all(base);
}

}  // namespace

namespace {

// Waits (real time) until the port holds `count` bytes to read.
bool WaitQueued(HANDLE port, DWORD count) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    COMSTAT stat{};
    DWORD errors = 0;
    while (std::chrono::steady_clock::now() < until) {
        if (ClearCommError(port, &errors, &stat) && stat.cbInQue >= count) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

std::string PeerData(platform::serial::PortPeer& peer) {
    auto e = peer.Next(30000);
    if (!e || e->kind != platform::serial::PeerEvent::Kind::Data) return "<no data>";
    return std::string(e->data.begin(), e->data.end());
}

// A program's serial port "COM1:" reaches the port's peer and back, with the communication calls
// and the read time-out the program sets.
TEST_F(HandheldIoTest, AComPortReachesItsPeerBothWays) {
    const std::string dir = ce::PortFolder(hh_.StateDir()).string();
    EXPECT_EQ(Ctl("port COM1"),
              "ok dir=" + dir + " socket=" + dir + "/com1.port peer=0 opened=0 line=none");
    auto peer = platform::serial::PortPeer::CreateIn(dir, "COM1");
    ASSERT_TRUE(peer);
    // The peer serves on a thread of its own, as a peer process does.
    auto accepted = std::async(std::launch::async, [&] { return peer->Accept(30000); });
    HANDLE port =
        CreateFileW(u"COM1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(port, INVALID_HANDLE_VALUE) << GetLastError();
    ASSERT_TRUE(accepted.get());
    // The peer sees the line settings of the opener: the driver's until the program sets its own.
    EXPECT_EQ(Ctl("port COM1"),
              "ok dir=" + dir + " socket=" + dir + "/com1.port peer=1 opened=1 line=9600,8,N,1");
    EXPECT_EQ(CreateFileW(u"com1:", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);  // one opener at a time
    EXPECT_NE(Ctl("port COM1").find(" line=9600,8,N,1"), std::string::npos);

    DCB dcb{};
    ASSERT_TRUE(GetCommState(port, &dcb));
    EXPECT_EQ(dcb.BaudRate, CBR_9600);
    dcb.BaudRate = CBR_115200;
    ASSERT_TRUE(SetCommState(port, &dcb));
    DCB back{};
    ASSERT_TRUE(GetCommState(port, &back));
    EXPECT_EQ(back.BaudRate, CBR_115200);
    dcb.ByteSize = 7;
    dcb.Parity = EVENPARITY;
    dcb.StopBits = TWOSTOPBITS;
    ASSERT_TRUE(SetCommState(port, &dcb));
    EXPECT_NE(Ctl("port COM1").find(" line=115200,7,E,2"), std::string::npos) << Ctl("port COM1");
    dcb.ByteSize = 9;
    EXPECT_FALSE(SetCommState(port, &dcb));
    EXPECT_NE(Ctl("port COM1").find(" line=115200,7,E,2"), std::string::npos) << Ctl("port COM1");
    EXPECT_TRUE(SetupComm(port, 8192, 8192));
    DWORD modem = 0;
    ASSERT_TRUE(GetCommModemStatus(port, &modem));
    EXPECT_EQ(modem & (MS_DSR_ON | MS_CTS_ON), MS_DSR_ON | MS_CTS_ON);

    // Out to the peer, with the lines in order.
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(port, "hello", 5, &n, nullptr));
    EXPECT_EQ(n, 5u);
    EXPECT_EQ(PeerData(*peer), "hello");
    ASSERT_TRUE(EscapeCommFunction(port, SETDTR));
    auto lines = peer->Next(30000);
    ASSERT_TRUE(lines);
    EXPECT_EQ(lines->kind, platform::serial::PeerEvent::Kind::Lines);
    EXPECT_TRUE(lines->lines.dtr);
    EXPECT_FALSE(EscapeCommFunction(port, 77));

    // Back from the peer: queue length, a waiting WaitCommEvent, the read.
    ASSERT_TRUE(SetCommMask(port, EV_RXCHAR));
    DWORD events = 0;
    std::thread waiter([&] { WaitCommEvent(port, &events, nullptr); });
    const std::string reply = "world!";
    ASSERT_TRUE(peer->Write({reinterpret_cast<const std::uint8_t*>(reply.data()), reply.size()}));
    waiter.join();
    EXPECT_EQ(events, EV_RXCHAR);
    ASSERT_TRUE(WaitQueued(port, 6));
    COMMTIMEOUTS t{0, 0, 2000, 0, 0};
    ASSERT_TRUE(SetCommTimeouts(port, &t));
    char buf[16] = {};
    ASSERT_TRUE(ReadFile(port, buf, 6, &n, nullptr));
    EXPECT_EQ(std::string(buf, n), "world!");

    // The read time-out holds: nothing comes, the read ends with nothing after its time.
    t = {0, 10, 200, 0, 0};  // 10 ms a byte and 200: 300 ms for 10 bytes
    ASSERT_TRUE(SetCommTimeouts(port, &t));
    const auto started = platform::PlatformMilliseconds();
    ASSERT_TRUE(ReadFile(port, buf, 10, &n, nullptr));
    EXPECT_EQ(n, 0u);
    EXPECT_GE(platform::PlatformMilliseconds() - started, 300u);
    // MAXDWORD alone: what has come, at once; a purge drops what came.
    t = {MAXDWORD, 0, 0, 0, 0};
    ASSERT_TRUE(SetCommTimeouts(port, &t));
    ASSERT_TRUE(peer->Write({reinterpret_cast<const std::uint8_t*>("abc"), 3}));
    ASSERT_TRUE(WaitQueued(port, 3));
    ASSERT_TRUE(ReadFile(port, buf, 10, &n, nullptr));
    EXPECT_EQ(std::string(buf, n), "abc");
    ASSERT_TRUE(peer->Write({reinterpret_cast<const std::uint8_t*>("xyz"), 3}));
    ASSERT_TRUE(WaitQueued(port, 3));
    ASSERT_TRUE(PurgeComm(port, PURGE_RXCLEAR));
    COMSTAT stat{};
    ASSERT_TRUE(ClearCommError(port, nullptr, &stat));
    EXPECT_EQ(stat.cbInQue, 0u);
    DWORD returned = 0;
    EXPECT_FALSE(DeviceIoControl(port, 0x12345678, nullptr, 0, nullptr, 0, &returned, nullptr));
    EXPECT_TRUE(CloseHandle(port));
    EXPECT_TRUE(peer->Next(30000)->kind == platform::serial::PeerEvent::Kind::Closed);
    // Its settings went with the opener.
    EXPECT_NE(Ctl("port COM1").find(" opened=0 line=none"), std::string::npos) << Ctl("port COM1");
    EXPECT_FALSE(std::filesystem::exists(ce::PortLineFile(hh_.StateDir(), "com1")));
}

// Device names open the handheld's devices, never files, and the port of the number written.
TEST_F(HandheldIoTest, DeviceNamesOpenTheirDeviceOrFailAsTheHandheldAnswers) {
    const std::string dir = ce::PortFolder(hh_.StateDir()).string();
    auto com4 = platform::serial::PortPeer::CreateIn(dir, "COM4");
    auto com260 = platform::serial::PortPeer::CreateIn(dir, "COM260");
    ASSERT_TRUE(com4 && com260);
    auto accepted = std::async(std::launch::async, [&] { return com260->Accept(30000); });
    HANDLE port = CreateFileW(u"COM260:", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(port, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(accepted.get());
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(port, "260", 3, &n, nullptr));
    EXPECT_EQ(PeerData(*com260), "260");
    EXPECT_FALSE(com4->Accept(0));
    EXPECT_NE(Ctl("port COM4").find(" opened=0"), std::string::npos);
    EXPECT_NE(Ctl("port COM260").find(" opened=1"), std::string::npos);
    CloseHandle(port);
    EXPECT_FALSE(std::filesystem::exists(hh_.HostFile("COM260:")));

    // A port without a peer opens as a port with no cable: writes go nowhere, reads time out.
    port =
        CreateFileW(u"COM9:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(port, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(WriteFile(port, "x", 1, &n, nullptr));
    COMMTIMEOUTS t{MAXDWORD, 0, 0, 0, 0};
    SetCommTimeouts(port, &t);
    char c;
    ASSERT_TRUE(ReadFile(port, &c, 1, &n, nullptr));
    EXPECT_EQ(n, 0u);
    DWORD modem = 1;
    ASSERT_TRUE(GetCommModemStatus(port, &modem));
    EXPECT_EQ(modem, 0u);
    CloseHandle(port);

    const std::pair<const char16_t*, DWORD> refused[] = {
        {u"XYZ1:", ERROR_FILE_NOT_FOUND},  // no device of the handheld has those letters
        {u"SCQ1:", ERROR_FILE_NOT_FOUND},  // one letter from the WLAN adapter's "SCP1:"
        {u"COM0:", ERROR_DEV_NOT_EXIST},
        {u"COM02:", ERROR_DEV_NOT_EXIST},
    };
    for (const auto& [name, error] : refused) {
        SCOPED_TRACE(platform::WideToUtf8(name));
        SetLastError(0);
        EXPECT_EQ(CreateFileW(name, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
                  INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), error);
    }
    EXPECT_EQ(Ctl("port LPT1").rfind("error usage: port COMn", 0), 0u);
}

// COM2 is the cradle's sync port: the desktop's link holds it while it is up.
TEST_F(HandheldIoTest, TheSyncPortIsTheLinksWhileTheLinkIsUp) {
    platform::rapi::SetEndpoint(hh_.RapiSocket());
    ASSERT_EQ(CeRapiInit(), S_OK);
    SetLastError(0);
    EXPECT_EQ(CreateFileW(u"COM2:", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_DEV_NOT_EXIST);
    EXPECT_NE(Ctl("port COM2").find(" sync_link=1"), std::string::npos);
    ASSERT_EQ(CeRapiUninit(), S_OK);
    // The link goes down as the handheld sees the desktop hang up.
    HANDLE port = INVALID_HANDLE_VALUE;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (port == INVALID_HANDLE_VALUE && std::chrono::steady_clock::now() < until) {
        port = CreateFileW(u"COM2:", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (port == INVALID_HANDLE_VALUE) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_NE(port, INVALID_HANDLE_VALUE);
    EXPECT_EQ(Ctl("port COM2").find("sync_link"), std::string::npos);
    CloseHandle(port);
}

}  // namespace
