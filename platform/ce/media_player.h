// The handheld's media player component: what a program embeds to play a clip. It plays clips of
// our own small form (below) on the platform clock and reports its play state to the event
// objects connected to it, from a thread of its own.
//
//   std::shared_ptr<ce::media::MediaPlayer> player;
//   if (FAILED(ce::media::MediaPlayer::Create(&player))) ...   // the device has none
//   DWORD cookie = 0;
//   player->Advise(&events, &cookie);       // events.Invoke(kEventPlayStateChange, {state})
//   player->put_URL(u"\\VETA\\SHOW.WMV");   // fails for a damaged clip
//   player->play();
//   ...
//   player->Unadvise(cookie);
//
// The clip file: a 32-byte header, little-endian, then nothing the player needs:
//   0  char[8]  "ZKCLIP01"
//   8  u32      duration in milliseconds (at least 1)
//   12 u32      frame rate in thousandths of a frame per second (at least 1)
//   16 u32      picture width in pixels
//   20 u32      picture height in pixels
//   24 u32      the file's length in bytes (the header included)
//   28 u32      ByteSum of bytes 0-27 from 0
// A file that is shorter, longer, or differs in any of these is damaged and does not load.
//
// The handheld counts the event connections made and released (`status`: player_connections,
// player_releases), so a test sees a connection released once, and keeps how much of the clip had
// been played when the last one was released (player_played_ms): a program that ends at the
// clip's end shows there how far it played.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/types.h"

namespace ce::media {

struct Clip {
    DWORD durationMs = 0;
    DWORD frameRateMilli = 0;
    DWORD width = 0;
    DWORD height = 0;
    bool operator==(const Clip&) const = default;
};
inline constexpr std::size_t kClipHeaderSize = 32;
std::vector<std::uint8_t> EncodeClip(const Clip& clip);
// None for a damaged clip.
std::optional<Clip> DecodeClip(std::span<const std::uint8_t> bytes);

// Play states as the events report them.
inline constexpr LONG kStateStopped = 0;
inline constexpr LONG kStatePaused = 1;
inline constexpr LONG kStatePlaying = 2;
// The event that carries a new play state as its one argument.
inline constexpr LONG kEventPlayStateChange = 17;

inline constexpr HRESULT kClassNotRegistered = static_cast<HRESULT>(0x80040154);
inline constexpr HRESULT kNoNamedArgs = static_cast<HRESULT>(0x80020007);     // DISP_E_NONAMEDARGS
inline constexpr HRESULT kMemberNotFound = static_cast<HRESULT>(0x80020003);  // DISP_E_MEMBERNOTFOUND
inline constexpr HRESULT kNotImplemented = static_cast<HRESULT>(0x80004001);  // E_NOTIMPL
inline constexpr HRESULT kPointer = static_cast<HRESULT>(0x80004003);         // E_POINTER
inline constexpr HRESULT kNoConnection = static_cast<HRESULT>(0x80040200);    // CONNECT_E_NOCONNECTION
inline constexpr HRESULT kAdviseLimit = static_cast<HRESULT>(0x80040201);  // CONNECT_E_ADVISELIMIT

// An event's arguments: `count` 32-bit values, of which the last `named` are named ones.
struct EventArgs {
    const LONG* values = nullptr;
    UINT count = 0;
    UINT named = 0;
};

// What a program connects to the player: an automation object whose events come through Invoke.
class PlayerEvents {
  public:
    virtual ~PlayerEvents() = default;
    virtual HRESULT GetTypeInfoCount(UINT* count) = 0;
    virtual HRESULT GetIDsOfNames() = 0;
    // `args` null: no argument record.
    virtual HRESULT Invoke(LONG eventId, const EventArgs* args) = 0;
};

class MediaPlayer : public std::enable_shared_from_this<MediaPlayer> {
  public:
    // The device's player; kClassNotRegistered when the device has none (profile media_player 0).
    static HRESULT Create(std::shared_ptr<MediaPlayer>* player);
    ~MediaPlayer();
    MediaPlayer(const MediaPlayer&) = delete;
    MediaPlayer& operator=(const MediaPlayer&) = delete;

    // The media file (a handheld path): stops what plays and loads it; E_FAIL for a file that
    // cannot be read or is damaged (nothing is loaded then).
    HRESULT put_URL(const std::u16string& file);
    HRESULT put_AutoStart(LONG value);
    // The display options of the control (status bar, controls, ...): kept, nothing else; E_FAIL
    // from a player set to refuse them (DeviceModel::MediaPlayerFault).
    HRESULT put_DisplayOption(int which, LONG value);
    HRESULT put_SendPlayStateChangeEvents(LONG value);
    // Ends the player's work (called before the window goes): stops, no more events.
    HRESULT close();
    HRESULT get_TimePlayed(double* seconds);
    HRESULT get_CurrentPosition(double* seconds);
    // E_FAIL without a clip, or a position below 0.
    HRESULT put_CurrentPosition(double seconds);
    HRESULT get_Duration(double* seconds);
    HRESULT get_ImageSourceHeight(LONG* pixels);
    HRESULT get_FramesShown(LONG* frames);
    // E_FAIL without a clip.
    HRESULT play();
    HRESULT pause();
    HRESULT stop();

    // The event connection: a cookie per connected object; Unadvise of an unknown cookie gives
    // kNoConnection. After Unadvise the object is called no more. A player set to refuse the
    // connection answers Advise with kAdviseLimit and connects nothing.
    HRESULT Advise(PlayerEvents* events, DWORD* cookie);
    HRESULT Unadvise(DWORD cookie);

  private:
    MediaPlayer() = default;
    void Run();
    double PositionLocked() const;
    // Seconds played so far (the clip's end taken into account).
    double PlayedLocked();
    void SetStateLocked(LONG state);
    void AdvanceLocked();

    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::thread thread_;
    bool ending_ = false;
    std::optional<Clip> clip_;
    LONG state_ = kStateStopped;
    double basePosition_ = 0;     // seconds, at playStartMs_
    std::uint64_t playStartMs_ = 0;  // platform clock, while playing
    double playedBefore_ = 0;     // seconds played before the current stretch
    bool sendEvents_ = true;
    bool closed_ = false;
    bool dispatching_ = false;  // the player's thread is calling event objects
    std::vector<LONG> pending_;   // states still to be reported
    std::vector<std::pair<DWORD, PlayerEvents*>> sinks_;
    DWORD nextCookie_ = 1;
};

// What the handheld counts (run/player.txt): connections made and released, and the time played
// (platform milliseconds) by the player whose connection was released last.
struct PlayerCounts {
    unsigned connections = 0;
    unsigned releases = 0;
    std::uint64_t playedAtReleaseMs = 0;
};
PlayerCounts ReadPlayerCounts();

}  // namespace ce::media
