/*
 * Emulates a handheld media player over clip files that hold only a fixed-size header, and records
 * event connections and releases in a counts file shared under flock. A MediaPlayer keeps its
 * state, position and played time under one mutex. While playing, the position is the base
 * position plus the time since play started, and AdvanceLocked applies the clip's end whenever a
 * getter or the background thread looks. That thread, started by Create, checks every 50 ms and
 * delivers queued state changes to advised sinks outside the lock. Unadvise waits for a delivery
 * in progress, and the destructor joins the thread.
 */
#include "platform/ce/media_player.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/ce/ce.h"
#include "platform/ce/device_model.h"
#include "platform/ce/device_state.h"
#include "platform/core/clock.h"
#include "platform/core/le.h"

namespace ce::media {
namespace {

constexpr char kMagic[8] = {'Z', 'K', 'C', 'L', 'I', 'P', '0', '1'};
// How often the player's thread looks whether the clip has come to its end (platform ms).
constexpr DWORD kTickMs = 50;

// A plain byte sum that wraps modulo 2^32. The header checksum covers bytes 0 to 27.
std::uint32_t SumOf(std::span<const std::uint8_t> bytes) {
    std::uint32_t sum = 0;
    for (std::uint8_t b : bytes) sum += b;
    return sum;
}

// The counts file of the handheld, changed under its lock.
std::filesystem::path CountsFile() {
    const auto dir = ce::StateDir();
    // An empty path when there is no state directory. Count then does nothing.
    return dir.empty() ? std::filesystem::path() : ce::DeviceState(dir).RunDir() / "player.txt";
}

// Whether the device's player is set to refuse `what`.
bool Refuses(DeviceModel::PlayerFault what) {
    const DeviceModel* model = InstalledDeviceModel();
    return model && model->MediaPlayerFault() == what;
}

// A connection made, or one released after `playedMs` of the clip were played.
void Count(bool connection, std::uint64_t playedMs = 0) {
    const auto file = CountsFile();
    if (file.empty()) return;
    // The file holds "connections releases played". It is read, bumped and rewritten under an
    // exclusive flock, so updates from several processes are not lost. The played value is
    // replaced rather than added to, and any I/O error is ignored.
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    char text[96] = {};
    const ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
    unsigned connections = 0, releases = 0;
    unsigned long long played = 0;
    if (got > 0) std::sscanf(text, "%u %u %llu", &connections, &releases, &played);
    if (connection) {
        ++connections;
    } else {
        ++releases;
        played = playedMs;
    }
    const std::string out = std::to_string(connections) + " " + std::to_string(releases) + " " +
                            std::to_string(played) + "\n";
    if (::ftruncate(fd, 0) == 0) (void)!::pwrite(fd, out.data(), out.size(), 0);
    ::close(fd);
}

}  // namespace

// Produces a header-only clip: little-endian fields at offsets 8 to 20, the header size at 24, and
// at 28 the sum of bytes 0 to 27.
std::vector<std::uint8_t> EncodeClip(const Clip& clip) {
    std::vector<std::uint8_t> out(kClipHeaderSize, 0);
    std::memcpy(out.data(), kMagic, 8);
    le::Put32(&out[8], clip.durationMs);
    le::Put32(&out[12], clip.frameRateMilli);
    le::Put32(&out[16], clip.width);
    le::Put32(&out[20], clip.height);
    le::Put32(&out[24], static_cast<std::uint32_t>(kClipHeaderSize));
    le::Put32(&out[28], SumOf(std::span(out).first(28)));
    return out;
}

std::optional<Clip> DecodeClip(std::span<const std::uint8_t> bytes) {
    // Rejects a wrong length, magic, size field or checksum, and a zero duration or frame rate.
    if (bytes.size() != kClipHeaderSize || std::memcmp(bytes.data(), kMagic, 8) != 0)
        return std::nullopt;
    if (le::Get32(&bytes[24]) != bytes.size() || le::Get32(&bytes[28]) != SumOf(bytes.first(28)))
        return std::nullopt;
    Clip c{le::Get32(&bytes[8]), le::Get32(&bytes[12]), le::Get32(&bytes[16]), le::Get32(&bytes[20])};
    if (c.durationMs == 0 || c.frameRateMilli == 0) return std::nullopt;
    return c;
}

PlayerCounts ReadPlayerCounts() {
    PlayerCounts c;
    std::ifstream in(CountsFile());
    in >> c.connections >> c.releases >> c.playedAtReleaseMs;
    return c;
}

HRESULT MediaPlayer::Create(std::shared_ptr<MediaPlayer>* player) {
    if (!player) return kPointer;
    // The output is cleared first, so any failure leaves it null. The thread holds a raw pointer,
    // which stays valid because the destructor joins the thread.
    player->reset();
    const DeviceModel* model = InstalledDeviceModel();
    if (!model || !model->HasMediaPlayer()) return kClassNotRegistered;
    std::shared_ptr<MediaPlayer> made(new MediaPlayer);
    made->thread_ = std::thread([p = made.get()] { p->Run(); });
    *player = std::move(made);
    return S_OK;
}

MediaPlayer::~MediaPlayer() {
    {
        std::lock_guard<std::mutex> g(lock_);
        // The thread sleeps between ticks instead of waiting on the condition, so destruction can
        // wait up to one 50 ms tick.
        ending_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

double MediaPlayer::PositionLocked() const {
    if (state_ != kStatePlaying) return basePosition_;
    // Seconds as a double: base 2.0 with 1500 ms of playing gives 3.5.
    return basePosition_ + static_cast<double>(platform::PlatformMilliseconds() - playStartMs_) / 1000.0;
}

void MediaPlayer::SetStateLocked(LONG state) {
    if (state_ == state) return;
    // Leaving Playing folds the stretch just played into playedBefore_ and freezes the base.
    // Entering Playing stamps the start time. A change is queued for sinks only when events are on
    // and the player is not closed.
    if (state_ == kStatePlaying) {
        const double now = PositionLocked();
        playedBefore_ += now - basePosition_;
        basePosition_ = now;
    }
    state_ = state;
    if (state == kStatePlaying) playStartMs_ = platform::PlatformMilliseconds();
    if (sendEvents_ && !closed_) pending_.push_back(state);
    changed_.notify_all();
}

// The clip's end: the position stops at the duration and the player stops.
void MediaPlayer::AdvanceLocked() {
    if (state_ != kStatePlaying || !clip_) return;
    const double duration = clip_->durationMs / 1000.0;
    if (PositionLocked() < duration) return;
    // Duration 10 s, base 4, checked 7 s after play began: playedBefore_ gains 6, and the player
    // is stopped at position 0.
    playedBefore_ += duration - basePosition_;
    basePosition_ = duration;
    state_ = kStatePaused;  // so SetStateLocked does not count the stretch twice
    SetStateLocked(kStateStopped);
    basePosition_ = 0;
}

void MediaPlayer::Run() {
    std::unique_lock<std::mutex> g(lock_);
    while (!ending_) {
        AdvanceLocked();
        // Reports the states in order, outside the lock: an event object may call the player.
        while (!pending_.empty() && !ending_) {
            const LONG state = pending_.front();
            pending_.erase(pending_.begin());
            // The sinks are copied so Advise or Unadvise during a delivery cannot disturb the
            // loop. dispatching_ lets Unadvise wait for the delivery to finish.
            auto sinks = sinks_;
            dispatching_ = true;
            g.unlock();
            for (auto& [cookie, sink] : sinks) {
                EventArgs args{&state, 1, 0};
                sink->Invoke(kEventPlayStateChange, &args);
            }
            g.lock();
            dispatching_ = false;
            changed_.notify_all();
        }
        g.unlock();
        Sleep(kTickMs);
        g.lock();
    }
}

HRESULT MediaPlayer::put_URL(const std::u16string& file) {
    DWORD error = 0;
    // The file is read and decoded before the lock is taken. A missing or invalid file still stops
    // and rewinds the player, clears the clip and returns E_FAIL.
    const auto host = ce::HostPath(file, &error);
    std::optional<Clip> clip;
    if (host) {
        std::ifstream in(*host, std::ios::binary);
        const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                              std::istreambuf_iterator<char>());
        if (in.good() || in.eof()) clip = DecodeClip(bytes);
    }
    std::lock_guard<std::mutex> g(lock_);
    SetStateLocked(kStateStopped);
    basePosition_ = 0;
    playedBefore_ = 0;
    clip_ = clip;
    return clip ? S_OK : E_FAIL;
}

HRESULT MediaPlayer::put_AutoStart(LONG) { return S_OK; }

HRESULT MediaPlayer::put_DisplayOption(int, LONG) {
    return Refuses(DeviceModel::PlayerFault::DisplayOption) ? E_FAIL : S_OK;
}

HRESULT MediaPlayer::put_SendPlayStateChangeEvents(LONG value) {
    std::lock_guard<std::mutex> g(lock_);
    sendEvents_ = value != 0;
    return S_OK;
}

HRESULT MediaPlayer::close() {
    std::lock_guard<std::mutex> g(lock_);
    // The stop queued here is cleared at once, so it is never reported. Once closed_ is set, play
    // fails.
    SetStateLocked(kStateStopped);
    closed_ = true;
    pending_.clear();
    return S_OK;
}

double MediaPlayer::PlayedLocked() {
    AdvanceLocked();
    // Adds the current stretch only while playing, after AdvanceLocked has applied any end of the
    // clip.
    return playedBefore_ + (state_ == kStatePlaying ? PositionLocked() - basePosition_ : 0.0);
}

HRESULT MediaPlayer::get_TimePlayed(double* seconds) {
    if (!seconds) return kPointer;
    std::lock_guard<std::mutex> g(lock_);
    *seconds = PlayedLocked();
    return S_OK;
}

HRESULT MediaPlayer::get_CurrentPosition(double* seconds) {
    if (!seconds) return kPointer;
    std::lock_guard<std::mutex> g(lock_);
    AdvanceLocked();
    *seconds = PositionLocked();
    return S_OK;
}

HRESULT MediaPlayer::put_CurrentPosition(double seconds) {
    std::lock_guard<std::mutex> g(lock_);
    // Negative, infinite or NaN seconds, or no clip, gives E_FAIL. While playing, the time played
    // so far is folded in and the stamp restarted so the new base counts from now. The position is
    // clamped to the duration.
    if (!clip_ || seconds < 0 || !std::isfinite(seconds)) return E_FAIL;
    if (state_ == kStatePlaying) {
        playedBefore_ += PositionLocked() - basePosition_;
        playStartMs_ = platform::PlatformMilliseconds();
    }
    basePosition_ = std::min(seconds, clip_->durationMs / 1000.0);
    return S_OK;
}

HRESULT MediaPlayer::get_Duration(double* seconds) {
    if (!seconds) return kPointer;
    std::lock_guard<std::mutex> g(lock_);
    *seconds = clip_ ? clip_->durationMs / 1000.0 : 0.0;
    return S_OK;
}

HRESULT MediaPlayer::get_ImageSourceHeight(LONG* pixels) {
    if (!pixels) return kPointer;
    std::lock_guard<std::mutex> g(lock_);
    *pixels = clip_ ? static_cast<LONG>(clip_->height) : 0;
    return S_OK;
}

HRESULT MediaPlayer::get_FramesShown(LONG* frames) {
    if (!frames) return kPointer;
    double played = 0;
    get_TimePlayed(&played);
    std::lock_guard<std::mutex> g(lock_);
    *frames = clip_ ? static_cast<LONG>(played * clip_->frameRateMilli / 1000.0) : 0;
    return S_OK;
}

HRESULT MediaPlayer::play() {
    std::lock_guard<std::mutex> g(lock_);
    if (!clip_ || closed_) return E_FAIL;
    // Play at or past the end starts again from 0.
    if (basePosition_ >= clip_->durationMs / 1000.0) basePosition_ = 0;
    SetStateLocked(kStatePlaying);
    return S_OK;
}

HRESULT MediaPlayer::pause() {
    std::lock_guard<std::mutex> g(lock_);
    AdvanceLocked();
    // Only a playing player pauses, so a stopped one stays stopped.
    if (state_ == kStatePlaying) SetStateLocked(kStatePaused);
    return S_OK;
}

HRESULT MediaPlayer::stop() {
    std::lock_guard<std::mutex> g(lock_);
    AdvanceLocked();
    SetStateLocked(kStateStopped);
    basePosition_ = 0;
    return S_OK;
}

HRESULT MediaPlayer::Advise(PlayerEvents* events, DWORD* cookie) {
    if (!events || !cookie) return kPointer;
    // A refusing device returns kAdviseLimit before anything changes. Cookies come from a counter
    // that only grows, and each Advise counts one connection.
    if (Refuses(DeviceModel::PlayerFault::Advise)) return kAdviseLimit;
    std::lock_guard<std::mutex> g(lock_);
    *cookie = nextCookie_++;
    sinks_.emplace_back(*cookie, events);
    Count(true);
    return S_OK;
}

HRESULT MediaPlayer::Unadvise(DWORD cookie) {
    std::unique_lock<std::mutex> g(lock_);
    // Once it returns, the object is called no more (an event object may go right after), unless
    // it is asked from inside an event, on the player's own thread.
    if (std::this_thread::get_id() != thread_.get_id())
        changed_.wait(g, [&] { return !dispatching_; });
    auto it = std::find_if(sinks_.begin(), sinks_.end(),
                           [&](const auto& s) { return s.first == cookie; });
    // An unknown cookie gives kNoConnection. A release records the time played in rounded
    // milliseconds, so 3.4567 s becomes 3457.
    if (it == sinks_.end()) return kNoConnection;
    sinks_.erase(it);
    Count(false, static_cast<std::uint64_t>(std::llround(PlayedLocked() * 1000.0)));
    return S_OK;
}

}  // namespace ce::media
