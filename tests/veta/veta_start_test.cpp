// Veta's start on a running handheld, as a person starts it ("handheld ctl run \Veta\Veta.exe"):
// a second start while one runs ends at once; on a landscape screen (screen_width 320) it asks to
// turn the screen, Yes turns it portrait and runs, No ends without a window. A script handed to
// Veta's next start answers for the person.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "emulator/screenshot.h"
#include "emulator/testing/handheld_fixture.h"
#include "platform/testing/child_process.h"
#include "tests/screen_text/screen_text.h"

namespace fs = std::filesystem;

namespace {

using platform::testing::ReadWholeFile;
using platform::testing::WaitReal;

constexpr screen_text::Rgb kBlack{0, 0, 0};
constexpr screen_text::Rgb kWhite{255, 255, 255};
constexpr char kPortraitQuestion[] =
    "The version of Self-Diagnostic does not support landscape mode. Would you like to switch to "
    "portrait mode?";
// The head of the Component page's list: Veta's window is on the screen.
constexpr char kVetaOnScreen[] = "Test Item";

int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class VetaStart : public ::testing::Test {
  protected:
    // Starts a handheld with the screen width given and Veta installed; a script for Veta's next
    // start when one is given.
    void Boot(const char* screenWidth, const std::string& script = "") {
        hh_.SetProfile("flash_size", "0x100000");
        hh_.SetProfile("screen_width", screenWidth);
        transcript_ = hh_.StateDir() / "veta.transcript";
        ::setenv("PLATFORM_UI_TRANSCRIPT", transcript_.c_str(), 1);
        ASSERT_TRUE(hh_.Start(false));
        ::unsetenv("PLATFORM_UI_TRANSCRIPT");
        ASSERT_TRUE(hh_.PutFile(VETA_PROGRAM, "Veta/Veta.exe"));
        ASSERT_TRUE(hh_.PutFile(LINKPROBE_LIBRARY, "Veta/Linkprobe.dll"));  // Veta imports it
        if (!script.empty()) {
            const fs::path file = hh_.StateDir() / "veta.script";
            std::ofstream(file) << script;
            ASSERT_TRUE(hh_.Control().Ok("script \\Veta\\Veta.exe " + file.string()));
        }
    }
    // "ok pid=N": the pid as text, empty when it did not start.
    std::string Run() {
        const std::string answer = hh_.Control().Command("run \\Veta\\Veta.exe");
        const auto at = answer.find("pid=");
        return answer.rfind("ok", 0) == 0 && at != std::string::npos ? answer.substr(at + 4) : "";
    }
    std::string Ps() { return hh_.Control().Command("ps"); }
    // Listed, marked "*" or not as the program in front.
    static bool Lists(const std::string& ps, const std::string& pid) {
        return ps.find("\t" + pid + " \\Veta\\Veta.exe|") != std::string::npos ||
               ps.find("\t*" + pid + " \\Veta\\Veta.exe|") != std::string::npos;
    }
    bool Listed(const std::string& pid) { return Lists(Ps(), pid); }
    std::string Log() { return ReadWholeFile(hh_.HostFile("Veta/VetaLog.txt")); }
    bool WaitStarted() {
        return WaitReal([&] { return Log().ends_with("Veta started.\r\n"); },
                        std::chrono::seconds(20));
    }
    emulator::RgbImage Screenshot() {
        const fs::path png =
            hh_.StateDir().parent_path() / (hh_.StateDir().filename().string() + "-screen.png");
        emulator::RgbImage image;
        std::string why;
        EXPECT_TRUE(hh_.Control().Ok("screenshot " + png.string()));
        EXPECT_TRUE(emulator::ReadPng(png, &image, &why)) << why;
        fs::remove(png);
        return image;
    }
    bool WaitForScreen(const std::function<bool(const emulator::RgbImage&)>& shows) {
        return WaitReal([&] { return shows(Screenshot()); }, std::chrono::seconds(20),
                        std::chrono::milliseconds(50));
    }

    emulator::testing::HandheldProcess hh_;
    fs::path transcript_;
};

TEST_F(VetaStart, ASecondVetaWhileOneRunsEndsAtOnce) {
    Boot("240");
    const std::string first = Run();
    ASSERT_FALSE(first.empty());
    ASSERT_TRUE(WaitStarted()) << Ps();

    const std::string second = Run();
    ASSERT_FALSE(second.empty());
    ASSERT_NE(second, first);
    // Gone from a whole listing: one that still lists the first (an answer lost under load
    // lists nothing at all).
    EXPECT_TRUE(WaitReal(
        [&] {
            const std::string ps = Ps();
            return Lists(ps, first) && !Lists(ps, second);
        },
        std::chrono::seconds(20)))
        << Ps();
    const std::string ps = Ps();
    EXPECT_EQ(Count(ps, "\\Veta\\Veta.exe"), 1) << ps;
    EXPECT_TRUE(Listed(first)) << ps;
    // It ended before its start-up: no second start in the log.
    EXPECT_EQ(Count(Log(), "Veta started."), 1) << Log();
}

TEST_F(VetaStart, OnALandscapeScreenYesTurnsItPortraitAndVetaRuns) {
    Boot("320", std::string("wait-box \"Self-Diagnostic\"\n") + "expect 65535 text \"" +
                    kPortraitQuestion + "\"\n" + "answer yes\n" + "wait-dialog 129\n");
    const emulator::RgbImage before = Screenshot();
    EXPECT_EQ(before.width, 320);
    EXPECT_EQ(before.height, 240);

    ASSERT_FALSE(Run().empty());
    ASSERT_TRUE(WaitStarted()) << Ps() << ReadWholeFile(transcript_);
    // The screen is portrait and shows Veta.
    EXPECT_TRUE(WaitForScreen([](const emulator::RgbImage& img) {
        return img.width == 240 && img.height == 320 &&
               screen_text::FindText(img, kVetaOnScreen, kBlack, kWhite);
    })) << ReadWholeFile(transcript_);
    const std::string said = ReadWholeFile(transcript_);
    EXPECT_EQ(said.find("FAILED"), std::string::npos) << said;
    EXPECT_NE(said.find("ok answer yes"), std::string::npos) << said;
    EXPECT_NE(Ps().find("\\Veta\\Veta.exe"), std::string::npos);
}

TEST_F(VetaStart, OnALandscapeScreenNoEndsVetaWithoutAWindow) {
    Boot("320", std::string("wait-box \"Self-Diagnostic\"\n") + "expect 65535 text \"" +
                    kPortraitQuestion + "\"\n" + "answer no\n");
    ASSERT_FALSE(Run().empty());
    // The script has answered (or failed); only then is Veta's end what the test looks for (a
    // listing taken before Veta's own start was recorded would not show it either).
    ASSERT_TRUE(WaitReal(
        [&] {
            const std::string said = ReadWholeFile(transcript_);
            return said.find("ok answer no") != std::string::npos ||
                   said.find("FAILED") != std::string::npos;
        },
        std::chrono::seconds(30)))
        << ReadWholeFile(transcript_);
    ASSERT_TRUE(
        WaitReal([&] { return hh_.LacksProgram("\\Veta\\Veta.exe|"); }, std::chrono::seconds(30)))
        << Ps() << ReadWholeFile(transcript_);
    const std::string said = ReadWholeFile(transcript_);
    EXPECT_EQ(said.find("FAILED"), std::string::npos) << said;
    EXPECT_NE(said.find("ok answer no"), std::string::npos) << said;
    // No main window was made: no start in the log, the screen stays landscape without Veta.
    EXPECT_FALSE(fs::exists(hh_.HostFile("Veta/VetaLog.txt")));
    const emulator::RgbImage after = Screenshot();
    EXPECT_EQ(after.width, 320);
    EXPECT_EQ(after.height, 240);
    EXPECT_FALSE(screen_text::FindText(after, kVetaOnScreen, kBlack, kWhite));
    EXPECT_TRUE(hh_.Running());
}

}  // namespace
