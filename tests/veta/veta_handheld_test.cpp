// Veta on a running handheld, as a person starts it: "handheld ctl run \Veta\Veta.exe" with the
// stand-in test program installed as "\Veta\Button.exe". A script answers for the person: the
// Component tab lists Button ticked, Start runs it, the verdict is shown, the row shows its code
// with the pass image, and the close asks "System will Reboot" (No).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "emulator/screenshot.h"
#include "emulator/testing/handheld_fixture.h"
#include "platform/testing/child_process.h"
#include "platform/ui/screen_frontend.h"
#include "tests/screen_text/screen_text.h"

namespace fs = std::filesystem;

namespace {

using platform::testing::ReadWholeFile;
using platform::testing::WaitReal;

TEST(VetaOnTheHandheld, StartRunsTheTickedProgramAndTheCloseAsksBeforeRebooting) {
    emulator::testing::HandheldProcess hh;
    hh.SetProfile("flash_size", "0x100000");
    const fs::path transcript = hh.StateDir() / "veta.transcript";
    ::setenv("PLATFORM_UI_TRANSCRIPT", transcript.c_str(), 1);
    ASSERT_TRUE(hh.Start(false));
    ::unsetenv("PLATFORM_UI_TRANSCRIPT");
    ASSERT_TRUE(hh.PutFile(VETA_PROGRAM, "Veta/Veta.exe"));
    ASSERT_TRUE(hh.PutFile(LINKPROBE_LIBRARY, "Veta/Linkprobe.dll"));  // Veta imports it
    ASSERT_TRUE(hh.PutFile(RESULT_WRITER, "Veta/Button.exe"));
    std::ofstream(hh.HostFile("Veta/Button.cfg")) << "item=Button\ncode=0x80010000\n";

    const fs::path script = hh.StateDir() / "veta.script";
    std::ofstream(script) << "wait-dialog 129\n"
                             "expect 1000 rows 1\n"
                             "expect 1000 cell 0 0 \"Button\"\n"
                             "expect 1000 ticked 0\n"
                             "press 1003\n"
                             "wait-dialog 182\n"
                             "press 1\n"
                             "wait-dialog 129\n"
                             "expect 1000 cell 0 2 \"80010000\"\n"
                             "expect 1000 image 0 2 \"#146\"\n"
                             "escape\n"
                             "wait-box \"Finish Test\"\n"
                             "expect 65535 text \"System will Reboot\"\n"
                             "answer no\n";
    ASSERT_TRUE(hh.Control().Ok("script \\Veta\\Veta.exe " + script.string()));
    ASSERT_TRUE(hh.Control().Ok("run \\Veta\\Veta.exe"));

    // It runs, once: a second start ends at once.
    ASSERT_TRUE(WaitReal(
        [&] {
            return ReadWholeFile(hh.HostFile("Veta/VetaLog.txt")).ends_with("Veta started.\r\n");
        },
        std::chrono::seconds(20)));
    // The script ends it; the transcript tells how far it got.
    ASSERT_TRUE(
        WaitReal([&] { return hh.LacksProgram("\\Veta\\Veta.exe|"); }, std::chrono::seconds(60)))
        << hh.Control().Command("ps") << ReadWholeFile(transcript);
    const std::string said = ReadWholeFile(transcript);
    EXPECT_EQ(said.find("FAILED"), std::string::npos) << said;
    EXPECT_NE(said.find("ok answer no"), std::string::npos) << said;
    EXPECT_EQ(ReadWholeFile(hh.HostFile("VETA/Result.TXT")), "");
    EXPECT_TRUE(hh.Running());
}

}  // namespace

namespace {

// Veta's screen after a run, as a person sees it: its tab below the task bar, whole; "Start"
// inside its frame; the result column showing the whole code.
TEST(VetaOnTheHandheld, TheScreenShowsTheTabTheStartButtonAndTheWholeCode) {
    emulator::testing::HandheldProcess hh;
    hh.SetProfile("flash_size", "0x100000");
    ASSERT_TRUE(hh.Start(false));
    ASSERT_TRUE(hh.PutFile(VETA_PROGRAM, "Veta/Veta.exe"));
    ASSERT_TRUE(hh.PutFile(LINKPROBE_LIBRARY, "Veta/Linkprobe.dll"));  // Veta imports it
    ASSERT_TRUE(hh.PutFile(RESULT_WRITER, "Veta/Button.exe"));
    std::ofstream(hh.HostFile("Veta/Button.cfg")) << "item=Button\ncode=0x80010000\n";
    const fs::path script = hh.StateDir() / "veta.script";
    std::ofstream(script) << "wait-dialog 129\npress 1003\nwait-dialog 182\npress 1\n"
                             "wait-dialog 129\nexpect 1000 cell 0 2 \"80010000\"\n";
    ASSERT_TRUE(hh.Control().Ok("script /Veta/Veta.exe " + script.string()));
    ASSERT_TRUE(hh.Control().Ok("run /Veta/Veta.exe"));
    const std::string transcript = (hh.StateDir() / "run/scripts/VETA.EXE.transcript").string();
    ASSERT_TRUE(WaitReal([&] { return ReadWholeFile(transcript).find("done") != std::string::npos; },
                         std::chrono::seconds(30)))
        << ReadWholeFile(transcript);

    const screen_text::Rgb black{0, 0, 0}, white{255, 255, 255};
    const screen_text::Rgb band = emulator::Rgb565ToRgb(ui::screen::kCaptionBand);
    emulator::RgbImage img;
    std::optional<std::pair<int, int>> code;
    ASSERT_TRUE(WaitReal([&] {
        const fs::path png = hh.StateDir() / "veta.png";
        std::string why;
        if (!hh.Control().Ok("screenshot " + png.string()) || !emulator::ReadPng(png, &img, &why))
            return false;
        code = screen_text::FindText(img, "80010000", black, white);
        return code.has_value();
    })) << "the result column cuts the code";
    const auto tab = screen_text::FindText(img, "Component", white, band);
    ASSERT_TRUE(tab) << "the tab's text is not whole on the screen";
    EXPECT_GE(tab->second, ui::screen::kTaskBarHeight);
    const auto start = screen_text::FindText(img, "Start", black, white);
    ASSERT_TRUE(start);
    // Two white columns on each side of the text inside the button's frame.
    for (int y = start->second; y < start->second + 8; ++y)
        for (int x : {start->first - 2, start->first - 1, start->first + 40, start->first + 41})
            EXPECT_EQ(img.At(x, y), white) << x << "," << y;
}

}  // namespace
