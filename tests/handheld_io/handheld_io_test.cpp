// The handheld's hardware and programs through its control commands, against a running handheld:
// each button press raises its GPIO line while the full-screen program handles the key that GAPI
// routes to it, the card slot mounts a host folder and the shell runs the card's autorun program,
// the radio tool toggles the card-detect value, and programs are started, listed and scripted.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "emulator/screenshot.h"
#include "emulator/testing/handheld_fixture.h"
#include "platform/ce/ce.h"
#include "platform/ce/device_state.h"
#include "platform/registry/registry.h"
#include "platform/testing/child_process.h"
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
        {"card remove", "no card in the slot"},
        {"run \\Windows\\none.exe", "cannot start"},
        {"script keyrec.exe /no/such/script", "no such file"},
        {"ps now", "usage: ps"},
        {"wlan on", "usage: wlan toggle"},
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
    EXPECT_EQ(Ctl("card insert sd " + card.string()).rfind("error a card is in the slot", 0), 0u);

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

}  // namespace

namespace {

TEST_F(HandheldIoTest, AProgramThatHangsOnAKeyKeepsTheHandheldWaitingNoLonger) {
    StartRecorder("keyrec.exe");
    const std::string answer = Ctl("key 0x7B");  // the recorder hangs on F12
    EXPECT_EQ(answer.rfind("error key: the window that takes the keys did not handle", 0), 0u)
        << answer;
    EXPECT_EQ(Ctl("status").rfind("ok", 0), 0u);  // the handheld still answers
}

TEST_F(HandheldIoTest, AProgramThatClosesOnTheKeyTookIt) {
    StartRecorder("keyrec.exe");
    EXPECT_EQ(Ctl("key 0x7A"), "ok");  // the recorder closes on F11: its key up finds no window
    EXPECT_TRUE(WaitForText(Log("keyrec.exe"), "down 0x7A"));
}

}  // namespace
