// show on a running handheld, played on the platform clock, driven by taps and handheld ctl:
// checked on item "Video Play", the screen and the player's connections in `status`.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/testing/child_process.h"
#include "tests/suite/suite_handheld.h"

namespace {

constexpr char16_t kItemKey[] = u"Software\\Kambrel\\VETA\\Video Play";

class ShowE2e : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(hh_.Start());
        ASSERT_TRUE(hh_.PutFile(SHOW_PROGRAM, "Veta/show.exe"));
        ASSERT_TRUE(hh_.PutFile(SHOW_CLIP, "Veta/Show.WMV"));
    }
    void TearDown() override { hh_.Stop(); }

    // A clip of `seconds` in place of the suite's.
    void LongClip(int seconds) {
        const auto r = platform::testing::RunProcess(
            {MAKE_CLIP_PROGRAM, hh_.HostFile("Veta/Show.WMV").string(),
             std::to_string(seconds * 1000), "15000", "176", "144"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }
    std::optional<DWORD> Result() const { return hh_.Dword(HKEY_CURRENT_USER, kItemKey, u"RESULT"); }
    bool Ended() const { return hh_.LacksProgram("\\Veta\\show.exe|"); }
    bool Shows(const std::string& text) const {
        return screen_text::FindInk(hh_.Screenshot(), text, {0, 0, 0}).has_value();
    }
    std::string Counts() const {
        const std::string s = hh_.Control().Command("status");
        const auto at = s.find("player_connections=");
        return at == std::string::npos ? s : s.substr(at, s.find(" player_played_ms=") - at);
    }
    // How much of the clip had been played, on the platform clock, when its connection was
    // released (the program's end).
    std::optional<unsigned long> PlayedMs() const {
        const std::string s = hh_.Control().Command("status");
        const auto at = s.find(" player_played_ms=");
        if (at == std::string::npos) return std::nullopt;
        return std::stoul(s.substr(at + 18));
    }

    // Whether a figure stands in the label on the right of "FPS:" (its letters' ink on the
    // line of "FPS:", beyond that label's button).
    bool FpsFigureShown() const {
        const emulator::RgbImage img = hh_.Screenshot();
        const auto label = screen_text::FindInk(img, "FPS:", {0, 0, 0});
        if (!label) return false;
        int ink = 0;
        for (int y = label->second + 1; y < label->second + 7 && y < img.height; ++y)
            for (int x = 184; x < 236; ++x)
                ink += img.At(x, y) == std::array<std::uint8_t, 3>{0, 0, 0};
        return ink > 10;
    }
    // Whether the lower part of the window shows the picture's yellow and cyan bars.
    bool PictureShown() const {
        const emulator::RgbImage img = hh_.Screenshot();
        int yellow = 0, cyan = 0;
        for (int y = 200; y < 290 && y < img.height; ++y)
            for (int x = 0; x < img.width; ++x) {
                yellow += img.At(x, y) == suite_e2e::ScreenRgb(255, 255, 0);
                cyan += img.At(x, y) == suite_e2e::ScreenRgb(0, 255, 255);
            }
        return yellow > 500 && cyan > 500;
    }

    suite_e2e::SuiteHandheld hh_;
};

TEST_F(ShowE2e, TheSuitesClipPlaysToItsEndAndPasses) {
    ASSERT_TRUE(hh_.Control().Ok("run /Veta/show.exe"));
    ASSERT_TRUE(hh_.WaitFor([&] { return Ended(); }));
    EXPECT_EQ(Result(), 0x80060000u);
    EXPECT_EQ(Counts(), "player_connections=1 player_releases=1");
    // It ended at the clip's end: more than 19 of its 20 seconds played.
    const auto played = PlayedMs();
    ASSERT_TRUE(played);
    EXPECT_GT(*played, 19000u);
    EXPECT_LE(*played, 20000u);
}

TEST_F(ShowE2e, PauseEmptiesTheLabelsPlayResumesExitPasses) {
    LongClip(2000);
    ASSERT_TRUE(hh_.Control().Ok("run /Veta/show.exe"));
    ASSERT_TRUE(hh_.WaitFor([&] { return Shows("PlayTim") && Shows("2000.0") && Shows("FPS:"); }));
    std::filesystem::copy_file(hh_.StateDir() / "screen.png", hh_.StateDir() / "show-playing.png");
    // The picture: the player's test card fills the bottom of the window and moves on.
    ASSERT_TRUE(hh_.WaitFor([&] { return PictureShown(); }));
    ASSERT_TRUE(hh_.TapLabel("Pause"));
    ASSERT_TRUE(hh_.WaitFor([&] { return !Shows("PlayTim") && !Shows("FPS:") && !Shows("2000.0"); }));
    ASSERT_TRUE(hh_.TapLabel("Play"));
    // Every label is back: the play time, the clip's length, "FPS:" and a figure beside it.
    ASSERT_TRUE(hh_.WaitFor([&] { return Shows("PlayTim") && Shows("2000.0") && Shows("FPS:"); }));
    EXPECT_TRUE(hh_.WaitFor([&] { return FpsFigureShown(); }));
    // A second instance brings the first to the front and writes nothing.
    ASSERT_TRUE(hh_.SetDword(HKEY_CURRENT_USER, kItemKey, u"RESULT", 0x1234));
    // (`run` tells the exit code when the program ended within its 3 s of real time.)
    const std::string second = hh_.Control().Command("run /Veta/show.exe");
    ASSERT_EQ(second.rfind("ok pid=", 0), 0u) << second;
    if (second.find(" ended=") != std::string::npos) {
        EXPECT_NE(second.find(" ended=0"), std::string::npos) << second;
    }
    ASSERT_TRUE(hh_.WaitFor([&] { return hh_.CountPrograms("\\Veta\\show.exe|") == 1; }));
    EXPECT_EQ(Result(), 0x1234u);
    ASSERT_TRUE(hh_.TapLabel("Exit"));
    ASSERT_TRUE(hh_.WaitFor([&] { return Ended(); }));
    EXPECT_EQ(Result(), 0x80060000u);
    EXPECT_EQ(Counts(), "player_connections=1 player_releases=1");
}

// Enter is the window's OK: the window closes and the pass code is written.
TEST_F(ShowE2e, EnterEndsItAsOkDoesAndPasses) {
    LongClip(2000);
    ASSERT_TRUE(hh_.Control().Ok("run /Veta/show.exe"));
    ASSERT_TRUE(hh_.WaitFor([&] { return Shows("PlayTim"); }));
    ASSERT_TRUE(hh_.TapLabel("Pause"));  // a button has the focus now
    ASSERT_TRUE(hh_.Control().Ok("key 0x0D"));
    ASSERT_TRUE(hh_.WaitFor([&] { return Ended(); }));
    EXPECT_EQ(Result(), 0x80060000u);
    EXPECT_EQ(Counts(), "player_connections=1 player_releases=1");
}

TEST_F(ShowE2e, ADamagedClipSaysPlayFailedAndExitFails) {
    std::ofstream(hh_.HostFile("Veta/Show.WMV"), std::ios::trunc) << "not a clip";
    ASSERT_TRUE(hh_.Control().Ok("run /Veta/show.exe"));
    ASSERT_TRUE(hh_.FindOnScreen("Play failed"));
    ASSERT_TRUE(hh_.TapText("OK"));
    ASSERT_TRUE(hh_.TapLabel("Exit"));
    ASSERT_TRUE(hh_.WaitFor([&] { return Ended(); }));
    EXPECT_EQ(Result(), 0x80060001u);
    EXPECT_EQ(Counts(), "player_connections=1 player_releases=1");
}

// Each set-up failure ends it at once with the fail code; the connection made before a refused
// display setting is released once. A refused event connection is no failure: the clip plays to
// its end and passes.
TEST_F(ShowE2e, ASetUpFailureEndsItAtOnceWithTheFailCodeARefusedConnectionDoesNot) {
    const struct {
        const char* player;
        const char* refuses;
        const char* counts;
        DWORD code;
    } cases[] = {
        {"0", "none", "player_connections=0 player_releases=0", 0x80060001u},
        {"1", "advise", "player_connections=0 player_releases=0", 0x80060000u},
        {"1", "display_option", "player_connections=1 player_releases=1", 0x80060001u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("media_player ") + c.player + ", refuses " + c.refuses);
        ASSERT_TRUE(hh_.Control().Ok(std::string("set media_player ") + c.player));
        ASSERT_TRUE(hh_.Control().Ok(std::string("set media_player_refuses ") + c.refuses));
        ASSERT_TRUE(hh_.SetDword(HKEY_CURRENT_USER, kItemKey, u"RESULT", 0x1234));
        ASSERT_TRUE(hh_.Control().Ok("run /Veta/show.exe"));
        ASSERT_TRUE(hh_.WaitFor([&] { return Ended(); }));
        EXPECT_EQ(Result(), c.code);
        EXPECT_EQ(Counts(), c.counts);
    }
}

}  // namespace
