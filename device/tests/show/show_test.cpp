// show in this process on a handheld of its own: its event object's answers, and whole runs that
// end at the clip's end (pass) or at a set-up failure (fail), each writing item "Video Play".
#include <gtest/gtest.h>

#include <fstream>

#include "device/tests/common/result_store.h"
#include "device/tests/show/player_host.h"
#include "device/tests/show/player_window.h"
#include "emulator/testing/temp_handheld.h"
#include "platform/registry/registry.h"
#include "platform/testing/private_ui_dir.h"

namespace {

class ShowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::testing::UsePrivateUiDirectory();  // no other test's "Video Player"
        ASSERT_TRUE(hh_.Boot());
        ASSERT_TRUE(platform::registry::UseHive((hh_.Dir() / "registry.db").string()));
    }
    void PutClip(const ce::media::Clip& clip) { PutClip(hh_, clip); }
    static void PutClip(const emulator::testing::TempHandheld& hh, const ce::media::Clip& clip) {
        const auto dir = hh.State().FsRoot() / "VETA";
        std::filesystem::create_directories(dir);
        const auto bytes = ce::media::EncodeClip(clip);
        std::ofstream(dir / "SHOW.WMV", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }
    std::optional<DWORD> Result() {
        TestResultCode code = 0;
        if (!ReadResult(kVideoPlayItem, &code)) return std::nullopt;
        return code;
    }
    emulator::testing::TempHandheld hh_;
};

TEST(ShowFigures, TheFramesPerSecondFigureByWhetherTheFramesAdvance) {
    const struct {
        LONG frames, last;
        double duration, played, figure;
    } cases[] = {
        {60, 30, 20.0, 8.0, 5.0},   // advancing: 60 / (8 + 4)
        {60, 0, 20.0, 0.0, 15.0},   // advancing from none: 60 / 4
        {84, 84, 20.0, 8.0, 6.0},   // standing on a long clip: 84 / (20 - 6)
        {30, 30, 10.0, 6.0, 5.0},   // standing on a clip of 10 s, not longer: 30 / 6
        {45, 45, 10.5, 6.0, 10.0},  // 10.5 s is longer: 45 / 4.5
        {0, 0, 8.0, 0.0, 8.0},      // nothing played yet: the duration itself
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(FramesPerSecondFigure(c.frames, c.last, c.duration, c.played), c.figure)
            << c.frames << " after " << c.last << ", " << c.played << " of " << c.duration;
}

TEST(ShowFigures, TheClipsEndIsMoreThanItsDurationLessOneSecondPlayed) {
    EXPECT_FALSE(ClipAtItsEnd(20.0, 19.0));
    EXPECT_TRUE(ClipAtItsEnd(20.0, 19.01));
    EXPECT_TRUE(ClipAtItsEnd(0.5, 0.0));   // a clip under a second ends at its first tick
    EXPECT_FALSE(ClipAtItsEnd(0.0, 5.0));  // no clip: no end
}

TEST(ShowPicture, TheTestCardMovesTwoPixelsAFrameRoundTheHost) {
    EXPECT_EQ(TestCardOffset(0, 240), 0);
    EXPECT_EQ(TestCardOffset(1, 240), 2);
    EXPECT_EQ(TestCardOffset(119, 240), 238);
    EXPECT_EQ(TestCardOffset(120, 240), 0);
    EXPECT_EQ(TestCardOffset(5, 0), 0);  // no host to move in
}

TEST(ShowEvents, TheEventObjectAnswersAsAnAutomationObjectDoes) {
    CPlayerWindow window;
    CPlayerWindow::Events events(window);
    const LONG state = 2;
    const ce::media::EventArgs one{&state, 1, 0}, named{&state, 1, 1};
    UINT count = 0;
    EXPECT_EQ(events.GetTypeInfoCount(&count), ce::media::kNotImplemented);
    EXPECT_EQ(events.GetIDsOfNames(), ce::media::kNotImplemented);
    EXPECT_EQ(events.Invoke(17, nullptr), ce::media::kPointer);
    EXPECT_EQ(events.Invoke(17, &named), ce::media::kNoNamedArgs);
    EXPECT_EQ(events.Invoke(5, &one), ce::media::kMemberNotFound);
    EXPECT_EQ(events.Invoke(8, &one), S_OK);  // pauses the player: none here
}

TEST_F(ShowTest, TheClipPlaysToItsEndThePassCodeAndOneConnectionReleasedOnce) {
    PutClip(ce::media::Clip{3000, 15000, 176, 144});
    EXPECT_EQ(ShowMain(), 0);
    EXPECT_EQ(Result(), 0x80060000u);
    const auto counts = ce::media::ReadPlayerCounts();
    EXPECT_EQ(counts.connections, 1u);
    EXPECT_EQ(counts.releases, 1u);
    // It ended at the clip's end, on the platform clock: more than 2 of its 3 seconds played.
    EXPECT_GT(counts.playedAtReleaseMs, 2000u);
    EXPECT_LE(counts.playedAtReleaseMs, 3000u);
}

// Each way the set-up can fail ends the program at once with the fail code; a connection made
// before the failure is released once. A refused event connection is no failure: the clip plays
// to its end (seen by the refresh timer) and the pass code is written.
TEST_F(ShowTest, ASetUpFailureEndsWithTheFailCodeARefusedConnectionDoesNot) {
    const struct {
        const char* key;
        const char* value;
        unsigned connections;
        DWORD code;
    } cases[] = {
        {"media_player", "0", 0, 0x80060001u},                       // no player
        {"media_player_refuses", "display_option", 1, 0x80060001u},  // a display setting refused
        {"media_player_refuses", "advise", 0, 0x80060000u},          // no event connection
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + c.value);
        emulator::testing::TempHandheld hh;
        hh.Set(c.key, c.value);
        ASSERT_TRUE(hh.Boot());
        ASSERT_TRUE(platform::registry::UseHive((hh.Dir() / "registry.db").string()));
        PutClip(hh, ce::media::Clip{3000, 15000, 176, 144});
        EXPECT_EQ(ShowMain(), 0);
        EXPECT_EQ(Result(), c.code);
        const auto counts = ce::media::ReadPlayerCounts();
        EXPECT_EQ(counts.connections, c.connections);
        EXPECT_EQ(counts.releases, c.connections);
    }
}

}  // namespace
