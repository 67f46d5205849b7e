// The media player component: its clip form, byte for byte; damaged clips; playing on the
// platform clock with its play-state events; the connections the handheld counts.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <vector>

#include "platform/ce/device_model.h"
#include "platform/ce/media_player.h"
#include "platform/ce/testing/temp_state.h"
#include "platform/testing/child_process.h"

namespace {

using ce::media::Clip;
using ce::media::MediaPlayer;

// A device whose only answer that matters here is whether it has the player.
class PlayerDevice : public ce::DeviceModel {
  public:
    // Drives HasMediaPlayer. Setting it to false makes Create answer kClassNotRegistered.
    bool hasPlayer = true;
    // Drives MediaPlayerFault. The tests change it after Create and expect the next call to follow
    // it.
    PlayerFault fault = PlayerFault::None;
    // None of the other device answers matter to the player tests, so each is empty or false.
    std::span<const ce::MemoryArea> MemoryMap() const override { return {}; }
    BOOL IoControl(DWORD, void*, DWORD, void*, DWORD, DWORD*) const override { return FALSE; }
    bool Version(OSVERSIONINFO*) const override { return false; }
    std::optional<LANGID> Language() const override { return std::nullopt; }
    bool PowerStatus(SYSTEM_POWER_STATUS_EX2*) const override { return false; }
    std::optional<ce::ScreenSize> Screen() const override { return std::nullopt; }
    bool TurnScreen(int) const override { return false; }
    std::u16string AutorunFolder() const override { return u""; }
    bool HasMediaPlayer() const override { return hasPlayer; }
    PlayerFault MediaPlayerFault() const override { return fault; }
};

// Records the events it gets, as the player's thread delivers them.
class Recorder : public ce::media::PlayerEvents {
  public:
    HRESULT GetTypeInfoCount(UINT*) override { return ce::media::kNotImplemented; }
    HRESULT GetIDsOfNames() override { return ce::media::kNotImplemented; }
    // Called from the player's thread. Only play-state events with exactly one argument are kept;
    // any other event is still answered with S_OK.
    HRESULT Invoke(LONG id, const ce::media::EventArgs* args) override {
        std::lock_guard<std::mutex> g(lock);
        if (id == ce::media::kEventPlayStateChange && args && args->count == 1)
            states.push_back(args->values[0]);
        return S_OK;
    }
    // Returns a copy taken under the lock, so the test compares a snapshot while the player's
    // thread may still append.
    std::vector<LONG> States() {
        std::lock_guard<std::mutex> g(lock);
        return states;
    }
    std::mutex lock;
    std::vector<LONG> states;
};

class MediaPlayerTest : public ::testing::Test {
  protected:
    // Boots a temporary handheld state, then installs the device so that Create and the player
    // consult it.
    void SetUp() override {
        ASSERT_TRUE(hh_.Boot());
        ce::InstallDeviceModel(&device_);
    }
    // Uninstalls the device before it is destroyed with the fixture.
    void TearDown() override { ce::InstallDeviceModel(nullptr); }
    // Writes into the state folder's Temp directory, which the handheld path \Temp\clip.wmv names.
    void PutClip(const std::vector<std::uint8_t>& bytes) {
        std::ofstream out(hh_.State().FsRoot() / "Temp" / "clip.wmv", std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    ce::testing::TempState hh_;
    PlayerDevice device_;
};

TEST(ClipForm, GoldenBytes) {
    const std::vector<std::uint8_t> expected = {
        'Z', 'K', 'C', 'L', 'I', 'P', '0', '1',  // magic
        0x20, 0x4E, 0x00, 0x00,                  // 20000 ms
        0x98, 0x3A, 0x00, 0x00,                  // 15000: 15 frames a second
        0xB0, 0x00, 0x00, 0x00,                  // 176 pixels wide
        0x90, 0x00, 0x00, 0x00,                  // 144 high
        0x20, 0x00, 0x00, 0x00,                  // 32 bytes in all
        0xCE, 0x04, 0x00, 0x00,                  // the sum of bytes 0-27
    };
    EXPECT_EQ(ce::media::EncodeClip(Clip{20000, 15000, 176, 144}), expected);
    // Decoding the same bytes gives back the clip field for field.
    EXPECT_EQ(ce::media::DecodeClip(expected), (Clip{20000, 15000, 176, 144}));
}

TEST(ClipForm, ADamagedClipDoesNotDecode) {
    const auto good = ce::media::EncodeClip(Clip{20000, 15000, 176, 144});
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Case> cases;
    // A copy of the good clip with one byte replaced. The stored sum no longer matches the changed
    // bytes.
    auto changed = [&](std::size_t at, std::uint8_t value) {
        auto b = good;
        b[at] = value;
        return b;
    };
    cases.push_back({"empty", {}});
    // A 31-byte file and a 33-byte file both fail, since the length must be exactly the header's
    // 32.
    cases.push_back({"cut short", std::vector<std::uint8_t>(good.begin(), good.begin() + 31)});
    auto longer = good;
    longer.push_back(0);
    cases.push_back({"one byte more", longer});
    cases.push_back({"magic", changed(0, 'X')});
    // Byte 9 goes from 0x4E to 0x4F, so the duration reads 20256 while the sum stays that of
    // 20000.
    cases.push_back({"a byte of the duration", changed(9, 0x4F)});
    cases.push_back({"the sum", changed(28, 0xF8)});
    // EncodeClip writes a correct sum and length here, so only the at-least-1 rule can reject
    // these two.
    cases.push_back({"no duration", ce::media::EncodeClip(Clip{0, 15000, 176, 144})});
    cases.push_back({"no frame rate", ce::media::EncodeClip(Clip{20000, 0, 176, 144})});
    // The case's name appears with any case that decodes.
    for (const auto& c : cases) EXPECT_FALSE(ce::media::DecodeClip(c.bytes)) << c.what;
}

TEST_F(MediaPlayerTest, WithoutThePlayerCreationFails) {
    device_.hasPlayer = false;
    std::shared_ptr<MediaPlayer> player;
    EXPECT_EQ(MediaPlayer::Create(&player), ce::media::kClassNotRegistered);
    // On failure the pointer stays empty.
    EXPECT_FALSE(player);
}

TEST_F(MediaPlayerTest, PlaysOnThePlatformClockAndReportsItsStates) {
    // A frame rate of 10000 thousandths is 10 frames a second, so 2 s shows 20 frames.
    PutClip(ce::media::EncodeClip(Clip{2000, 10000, 176, 144}));  // 2 s at 10 frames a second
    std::shared_ptr<MediaPlayer> player;
    ASSERT_EQ(MediaPlayer::Create(&player), S_OK);
    Recorder events;
    DWORD cookie = 0;
    ASSERT_EQ(player->Advise(&events, &cookie), S_OK);
    // The connection is counted as soon as Advise succeeds.
    EXPECT_EQ(ce::media::ReadPlayerCounts().connections, 1u);
    // Play needs a loaded clip.
    EXPECT_EQ(player->play(), E_FAIL);  // nothing loaded
    ASSERT_EQ(player->put_URL(u"\\Temp\\clip.wmv"), S_OK);
    double duration = 0;
    LONG height = 0;
    ASSERT_EQ(player->get_Duration(&duration), S_OK);
    EXPECT_DOUBLE_EQ(duration, 2.0);
    ASSERT_EQ(player->get_ImageSourceHeight(&height), S_OK);
    EXPECT_EQ(height, 144);
    ASSERT_EQ(player->play(), S_OK);
    // It plays to its end and stops by itself.
    ASSERT_TRUE(platform::testing::WaitReal([&] {
        return events.States() == std::vector<LONG>{ce::media::kStatePlaying, ce::media::kStateStopped};
    })) << events.States().size();
    double played = 0;
    LONG frames = 0;
    ASSERT_EQ(player->get_TimePlayed(&played), S_OK);
    // At the clip's end, the time played is exactly the duration.
    EXPECT_DOUBLE_EQ(played, 2.0);
    ASSERT_EQ(player->get_FramesShown(&frames), S_OK);
    EXPECT_EQ(frames, 20);
    // Paused, the time played stands still.
    ASSERT_EQ(player->play(), S_OK);
    ASSERT_EQ(player->pause(), S_OK);
    double atPause = 0, later = 0;
    player->get_TimePlayed(&atPause);
    ASSERT_TRUE(platform::testing::WaitReal([&] { return events.States().size() == 4; }));
    player->get_TimePlayed(&later);
    // Both readings are taken while paused, so they are equal.
    EXPECT_DOUBLE_EQ(atPause, later);
    EXPECT_EQ(events.States()[3], ce::media::kStatePaused);
    ASSERT_EQ(player->Unadvise(cookie), S_OK);
    // A cookie already released is unknown to Unadvise.
    EXPECT_EQ(player->Unadvise(cookie), ce::media::kNoConnection);
    const auto counts = ce::media::ReadPlayerCounts();
    EXPECT_EQ(counts.connections, 1u);
    EXPECT_EQ(counts.releases, 1u);
    // Released after the whole clip and the start of a second play.
    EXPECT_GE(counts.playedAtReleaseMs, 2000u);
}

TEST_F(MediaPlayerTest, APlayerSetToRefuseAnOperationRefusesThatOneAlone) {
    using Fault = ce::DeviceModel::PlayerFault;
    Recorder events;
    DWORD cookie = 0;
    std::shared_ptr<MediaPlayer> player;
    ASSERT_EQ(MediaPlayer::Create(&player), S_OK);

    // Only Advise is refused: no connection is counted, and a display option is still accepted.
    device_.fault = Fault::Advise;
    EXPECT_EQ(player->Advise(&events, &cookie), ce::media::kAdviseLimit);
    EXPECT_EQ(ce::media::ReadPlayerCounts().connections, 0u);
    EXPECT_EQ(player->put_DisplayOption(30, 0), S_OK);

    device_.fault = Fault::DisplayOption;
    // Each display option is now refused, while Advise, no longer set to fail, connects.
    for (int option : {30, 36, 26, 38}) EXPECT_EQ(player->put_DisplayOption(option, 0), E_FAIL);
    ASSERT_EQ(player->Advise(&events, &cookie), S_OK);
    EXPECT_EQ(ce::media::ReadPlayerCounts().connections, 1u);
    EXPECT_EQ(player->Unadvise(cookie), S_OK);
}

TEST_F(MediaPlayerTest, ADamagedOrMissingClipDoesNotLoad) {
    auto bytes = ce::media::EncodeClip(Clip{2000, 10000, 176, 144});
    // Flipping the low bit of byte 12 makes the frame rate 10001 while the sum stays that of
    // 10000.
    bytes[12] ^= 1;
    PutClip(bytes);
    std::shared_ptr<MediaPlayer> player;
    ASSERT_EQ(MediaPlayer::Create(&player), S_OK);
    EXPECT_EQ(player->put_URL(u"\\Temp\\clip.wmv"), E_FAIL);
    // A path that names no file fails the same way.
    EXPECT_EQ(player->put_URL(u"\\Temp\\none.wmv"), E_FAIL);
    // Neither failed put_URL left a clip loaded.
    EXPECT_EQ(player->play(), E_FAIL);
    // Starts at 1 so the check shows that get_Duration wrote 0 without a clip.
    double duration = 1;
    player->get_Duration(&duration);
    EXPECT_EQ(duration, 0.0);
}

}  // namespace
