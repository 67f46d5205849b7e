// The host link end to end: the test build of Veta runs on the emulated handheld with "COM1:" on
// its command line, and the desktop's hoststation, on the peer of that port, drives it as a test
// station: greeting, list, single tests (the real Button with its keys pressed), framing,
// station number and verdict screen, and the device profile from the Profdump stand-in.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "device/tests/common/result_store.h"
#include "platform/testing/child_process.h"
#include "platform/ui/screen_frontend.h"
#include "tests/screen_text/screen_text.h"
#include "tests/suite/suite_handheld.h"

namespace fs = std::filesystem;

namespace {

using platform::testing::ChildProcess;
using platform::testing::ProcessResult;

class HostLinkOnTheHandheld : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(hh_.Start());
        ASSERT_TRUE(hh_.PutFile(VETA_ENG_PROGRAM, "Veta/Veta.exe"));
        ASSERT_TRUE(hh_.PutFile(BUTTON_PROGRAM, "Veta/Button.exe"));
        ASSERT_TRUE(hh_.PutFile(RESULT_WRITER, "Veta/Buildcheck.exe"));
        std::ofstream(hh_.HostFile("Veta/Buildcheck.cfg")) << "item=OS Version\ncode=0x80030000\n";
        ASSERT_TRUE(hh_.PutFile(PROFDUMP_PROGRAM, "Veta/Profdump.exe"));
        ASSERT_TRUE(SetItemString(u"Main", u"VersionString", u"1.03.11"));
        ASSERT_EQ(hh_.Control().Command("run /Veta/Veta.exe COM1:").rfind("ok pid=", 0), 0u);
        // The link's greeting dialog waits for the station.
        ASSERT_TRUE(hh_.FindOnScreen("Connecting to Host ..."));
    }
    void TearDown() override { hh_.Stop(); }

    std::vector<std::string> Args(std::vector<std::string> words) const {
        std::vector<std::string> argv{HOSTSTATION_PROGRAM, "--state", hh_.StateDir().string(),
                                      "--timeout",
                                      std::to_string(60 * platform::testing::RealTimeScale())};
        argv.insert(argv.end(), words.begin(), words.end());
        return argv;
    }
    // hoststation run to its end: its printed answers.
    std::string Station(std::vector<std::string> words) {
        const ProcessResult r = platform::testing::RunProcess(
            Args(std::move(words)), {}, 120.0 * platform::testing::RealTimeScale());
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return r.out;
    }

    suite_e2e::SuiteHandheld hh_;
};

TEST_F(HostLinkOnTheHandheld, AStationGreetsListsAndRunsTestsByName) {
    // The port's peer sees the link's line settings: 38400 baud, 8 data bits, no parity, 1 stop.
    const std::string port = hh_.Control().Command("port COM1");
    EXPECT_NE(port.find(" opened=1 line=38400,8,N,1"), std::string::npos) << port;
    EXPECT_EQ(Station({"H0001", "H1"}), "D0001\nD0001\n");
    EXPECT_EQ(Station({"H0002"}), "D0002,2\nD0003,Button \nD0003,OS Version \nD0003,!\n");

    // Button runs with "/S" while the station waits; its keys are pressed as a person does.
    ChildProcess station(Args({"H0004,Button /S"}));
    ASSERT_TRUE(hh_.WaitFor([&] { return hh_.HasProgram("\\Veta\\Button.exe|/S"); }))
        << hh_.Control().Command("ps");
    ASSERT_TRUE(hh_.FindOnScreen("Press all buttons on the PDA"));
    for (const char* key :
         {"pad-centre", "side-press", "pad-up", "side-up", "pad-down", "side-down", "pad-left",
          "pad-right", "app1", "app2", "app3", "app4", "app5", "app6"})
        ASSERT_EQ(hh_.Control().Command(std::string("press ") + key), "ok") << key;
    const ProcessResult r = station.Wait(60.0 * platform::testing::RealTimeScale());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "D0004,Button /S\nD0005,Button 80010000\n");

    // The name ends at its first blank, and "OS" names no test; a name not in the table adds no
    // row.
    EXPECT_EQ(Station({"H0004,OS Version"}), "D0004,OS Version\nD0005,OS 820000C0\n");
    EXPECT_EQ(Station({"H0004,Nothing"}), "D0004,Nothing\nD0005,Nothing 820000C0\n");
    EXPECT_EQ(Station({"H0002"}),
              "D0002,3\nD0003,Button \nD0003,OS Version \nD0003,Button /S\nD0003,!\n");
}

TEST_F(HostLinkOnTheHandheld, MessagesAreFramedWhateverTheWritesAndTheVerdictShowsTheBadge) {
    EXPECT_EQ(Station({"H0001"}), "D0001\n");
    // Three commands in one write (two answered, the list emptied between), each split over two
    // writes, an over-long message first.
    EXPECT_EQ(Station({"--one-write", "H1", "H0006", "H0002"}), "D0001\nD0002,0\nD0003,!\n");
    EXPECT_EQ(Station({"--split", "H0002", "H1"}), "D0002,0\nD0003,!\nD0001\n");
    EXPECT_EQ(Station({"--flood", "5000", "H10000", "H1"}), "D0001\n");

    // Station number 7 ("H0008" alone leaves it); the verdict FAIL with its badge.
    EXPECT_EQ(Station({"H0008,x", "H0008,7", "H0008", "H0009,1"}), "");
    const screen_text::Rgb magenta{255, 0, 255}, white{255, 255, 255};
    ASSERT_TRUE(hh_.WaitFor([&] {
        return screen_text::FindText(hh_.Screenshot(), "FAIL", magenta, white, 3).has_value();
    })) << "no FAIL verdict";
    const int top = ui::screen::kCaptionHeight + 40;  // the badge at 4,40 of the dialog
    const int left = ui::screen::kFrameLeft + 4;
    emulator::RgbImage screen;
    int yellow = 0, outside = 0;
    ASSERT_TRUE(hh_.WaitFor([&] {
        screen = hh_.Screenshot();
        yellow = outside = 0;
        for (int y = 0; y < screen.height; ++y)
            for (int x = 0; x < screen.width; ++x) {
                const auto p = screen.At(x, y);
                if (p[0] != 255 || p[1] != 255 || p[2] != 0) continue;
                const bool inBadge = x >= left && x < left + 48 && y >= top && y < top + 48;
                (inBadge ? yellow : outside)++;
            }
        return yellow > 800;
    })) << "no badge: "
        << yellow;
    EXPECT_EQ(outside, 0);
    // The badge's number: one 7 in blue on the yellow disc, in the middle of its 48 x 48 box (the
    // 36-pixel font draws the screen font's 8 x 15 glyphs twice as large).
    const screen_text::Rgb blue{0, 0, 255}, disc{255, 255, 0};
    EXPECT_TRUE(screen_text::TextAt(screen, left + 24 - 8, top + 24 - 15, "7", blue, disc, 2))
        << "the badge does not show 7 alone";
    // The action key presses its OK; the verdict goes and the link answers again.
    ASSERT_EQ(hh_.Control().Command("press pad-centre"), "ok");
    ASSERT_TRUE(hh_.WaitFor([&] {
        return !screen_text::FindText(hh_.Screenshot(), "FAIL", magenta, white, 3).has_value();
    }));
    EXPECT_EQ(Station({"H1"}), "D0001\n");
}

// The profile tool gets five seconds of the handheld's clock, which at the tests' speed are a
// tenth of a second, less than a program takes to start on a busy machine: this handheld keeps
// the real clock.
class HostLinkOnARealClock : public HostLinkOnTheHandheld {
  protected:
    void SetUp() override {
        const char* speed = std::getenv("PLATFORM_CLOCK_SPEED");
        const std::string before = speed ? speed : "";
        ::setenv("PLATFORM_CLOCK_SPEED", "1", 1);
        HostLinkOnTheHandheld::SetUp();
        if (before.empty())
            ::unsetenv("PLATFORM_CLOCK_SPEED");
        else
            ::setenv("PLATFORM_CLOCK_SPEED", before.c_str(), 1);
    }
};

TEST_F(HostLinkOnARealClock, TheDeviceProfileComesFieldByFieldOrItsFailure) {
    EXPECT_EQ(Station({"H0001"}), "D0001\n");
    std::ofstream(hh_.HostFile("Veta/Profdump.cfg")) << "ModelName=Zelk K62 handheld long\n";
    const std::string profile = Station({"H0011"});
    EXPECT_EQ(profile,
              "D0011,104\n"
              "  size=104 ModelId=0x1020 ModelName=\"Zelk K62 handhel\" LangId=0x0409 "
              "OsLang=\"English\"\n"
              "  OsBuildNo=\"4.20.14053\" CpuName=\"PXA270\" CpuSpeed=520 SDRAM=64 FlashRom=32\n"
              "  VersionString=\"1.03.11\"\n");
    // A tool that hangs is ended after its five seconds; the record still comes.
    std::ofstream(hh_.HostFile("Veta/Profdump.cfg"), std::ios::trunc) << "hang=1\n";
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(Station({"H0011"}).rfind("D0011,104\n  size=104 ", 0), 0u);
    EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(4900));
    const std::string running = hh_.Control().Command("ps");
    EXPECT_EQ(running.find("Profdump.exe"), std::string::npos) << running;
    fs::remove(hh_.HostFile("Veta/Profdump.exe"));
    EXPECT_EQ(Station({"H0011"}), "D0011,0,Launch Profdump.exe failed.\n");
}

TEST(HoststationCommandLine, HelpUnknownOptionsAndAMissingHandheldAreSaid) {
    auto r = platform::testing::RunProcess({HOSTSTATION_PROGRAM, "--help"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.out.find("usage: hoststation"), std::string::npos);
    r = platform::testing::RunProcess({HOSTSTATION_PROGRAM, "--bogus"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("unknown option --bogus"), std::string::npos);
    r = platform::testing::RunProcess({HOSTSTATION_PROGRAM, "H0001"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("missing --state DIR"), std::string::npos);
    r = platform::testing::RunProcess({HOSTSTATION_PROGRAM, "--timeout"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("missing value of --timeout"), std::string::npos);
    const fs::path dir = fs::temp_directory_path() / ("hoststation-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    r = platform::testing::RunProcess(
        {HOSTSTATION_PROGRAM, "--dir", dir.string(), "--timeout", "1", "H0001"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("did not open COM1"), std::string::npos) << r.err;
    fs::remove_all(dir);
}

}  // namespace
