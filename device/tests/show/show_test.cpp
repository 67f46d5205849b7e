// show in this process on a handheld of its own: its event object's answers, and whole runs that
// end at the clip's end (pass) or at a set-up failure (fail), each writing item "Video Play".
#include <gtest/gtest.h>

#include <fstream>

#include "device/tests/common/result_store.h"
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
// before the failure is released once.
TEST_F(ShowTest, ASetUpFailureEndsWithTheFailCode) {
    const struct {
        const char* key;
        const char* value;
        unsigned connections;
    } cases[] = {
        {"media_player", "0", 0},                       // no player
        {"media_player_refuses", "advise", 0},          // no event connection
        {"media_player_refuses", "display_option", 1},  // a display setting refused
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + c.value);
        emulator::testing::TempHandheld hh;
        hh.Set(c.key, c.value);
        ASSERT_TRUE(hh.Boot());
        ASSERT_TRUE(platform::registry::UseHive((hh.Dir() / "registry.db").string()));
        PutClip(hh, ce::media::Clip{3000, 15000, 176, 144});
        EXPECT_EQ(ShowMain(), 0);
        EXPECT_EQ(Result(), 0x80060001u);
        const auto counts = ce::media::ReadPlayerCounts();
        EXPECT_EQ(counts.connections, c.connections);
        EXPECT_EQ(counts.releases, c.connections);
    }
}

}  // namespace
