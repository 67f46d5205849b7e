// Serial ports over local stream sockets.
//
// Both directions carry frames: u8 kind, u32 payload length (little-endian), payload. Kinds:
// data (one write), lines (one byte: bit 0 DTR, bit 1 RTS) and accepted (the peer's greeting that
// completes an open). One socket keeps data and line changes in the order they were made.
#include "platform/serial/serial.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <mutex>

#include "platform/core/clock.h"
#include "platform/core/le.h"
#include "platform/core/sync.h"
#include "platform/core/unix_socket.h"
#include "platform/core/warm_pages.h"

namespace {

constexpr std::uint8_t kFrameData = 1;
constexpr std::uint8_t kFrameLines = 2;
constexpr std::uint8_t kFrameAccepted = 3;
constexpr std::uint8_t kFrameBusy = 4;  // the port serves another opener
constexpr std::size_t kFrameHeader = 5;
// A frame longer than this is a broken peer, not a write.
constexpr std::uint32_t kMaxFramePayload = 64u << 20;
// How long an opener waits for the peer's greeting, in real time: this is the host's own latency
// (the peer's thread being scheduled), not a wait of the programs, so the clock speed must not
// shorten it.
constexpr auto kOpenGreetingWait = std::chrono::seconds(5);
constexpr auto kPollSlice = std::chrono::milliseconds(10);
// How often a peer busy with a stream still looks for openers to turn away (real time).
constexpr auto kNewcomerLook = std::chrono::milliseconds(20);

using Clock = std::chrono::steady_clock;

std::mutex g_dirLock;
std::string g_dir;  // set by SetPortDirectory; else the environment decides

// A deadline on the platform clock, expressed in real time.
struct Deadline {
    bool infinite = false;
    Clock::time_point at;
    static Deadline Real(Clock::duration d) {
        Deadline r;
        r.at = Clock::now() + d;
        return r;
    }
    static Deadline After(DWORD platformMs) {
        Deadline d;
        if (platformMs == INFINITE) {
            d.infinite = true;
        } else {
            d.at = Clock::now() + platform::RealDuration(platformMs);
        }
        return d;
    }
    bool Passed() const { return !infinite && Clock::now() >= at; }
    // Milliseconds to wait in one poll: at most a slice, so stop requests are seen quickly.
    int Slice() const {
        if (infinite) return static_cast<int>(kPollSlice.count());
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(at - Clock::now());
        return static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, kPollSlice.count()));
    }
};

// Waits until fd is ready for `events`; false at the deadline or on a stop request.
bool WaitFd(int fd, short events, const Deadline& deadline) {
    for (;;) {
        if (platform::ThreadStopRequested()) return false;
        pollfd p{fd, events, 0};
        int r = ::poll(&p, 1, deadline.Slice());
        if (r > 0) return true;
        if (r < 0 && errno != EINTR) return true;  // let the caller's I/O report the error
        if (deadline.Passed()) return false;
    }
}

// Where the frames a link receives go, as their bytes come. A data frame's payload is put straight
// into the room the sink gives (a reader's own buffer, a peer's event), so a byte is copied once
// on its way from the socket.
class FrameSink {
  public:
    virtual ~FrameSink() = default;
    // A data frame of `length` payload bytes begins.
    virtual void DataBegin(std::uint32_t length) { (void)length; }
    // Room for at most `left` more payload bytes of the data frame; empty while it takes no more.
    virtual std::span<std::uint8_t> DataRoom(std::size_t left) = 0;
    // `n` bytes were put at the start of the room given last.
    virtual void DataPut(std::size_t n) = 0;
    // The data frame is whole. False: the sink has what it waited for, taking apart stops here.
    virtual bool DataEnd() { return true; }
    // Any other frame, whole; false stops as DataEnd does.
    virtual bool Control(std::uint8_t kind, std::span<const std::uint8_t> payload) {
        (void)kind;
        (void)payload;
        return true;
    }
};

// One end of a framed link. The sending side (Send) and the receiving side (Fill, Decode) share
// nothing but the socket, so one thread may send while another receives; each side is used by
// one thread at a time.
class Channel {
  public:
    explicit Channel(int fd) : fd_(fd), stage_(kStageSize) {}
    ~Channel() { Close(); }
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    void Close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        broken_ = true;
    }
    bool Broken() const { return broken_; }
    int Fd() const { return fd_; }
    // Ends the link without giving up the socket: a read or write in flight on another thread
    // returns at once. Safe to call while other threads use the channel.
    void Shutdown() {
        if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
    }

    // Takes what has arrived off the socket without waiting: when nothing is staged, the payload
    // of the data frame under way goes straight into the sink's room, and what follows it into
    // the stage. True when bytes came; marks the link broken at its end. The stage is small, so
    // the link keeps its back-pressure: a writer far ahead of its reader waits, as on a real line.
    // Decode takes the bytes apart (and ends a frame filled here).
    bool Fill(FrameSink& sink) {
        if (broken_) return false;
        if (stageBegin_ == stageEnd_) {
            stageBegin_ = stageEnd_ = 0;
        } else if (stageBegin_ * 2 >= stage_.size()) {
            std::memmove(stage_.data(), stage_.data() + stageBegin_, stageEnd_ - stageBegin_);
            stageEnd_ -= stageBegin_;
            stageBegin_ = 0;
        }
        iovec v[2];
        int nv = 0;
        std::span<std::uint8_t> room;
        if (stageBegin_ == stageEnd_ && InData() && left_ > 0) {
            room = sink.DataRoom(left_);
            if (room.size() > left_) room = room.first(left_);
            if (!room.empty()) v[nv++] = {room.data(), room.size()};
        }
        if (stageEnd_ < stage_.size())
            v[nv++] = {stage_.data() + stageEnd_, stage_.size() - stageEnd_};
        if (nv == 0) return false;  // the stage is full: Decode first
        for (;;) {
            msghdr m{};
            m.msg_iov = v;
            m.msg_iovlen = static_cast<decltype(m.msg_iovlen)>(nv);
            const ssize_t n = ::recvmsg(fd_, &m, MSG_DONTWAIT);
            if (n > 0) {
                const std::size_t direct = std::min(static_cast<std::size_t>(n), room.size());
                if (direct) {
                    left_ -= direct;
                    sink.DataPut(direct);
                }
                stageEnd_ += static_cast<std::size_t>(n) - direct;
                return true;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) broken_ = true;
            if (!room.empty()) sink.DataPut(0);
            return false;
        }
    }

    // Takes the staged bytes apart into the sink, frame by frame. True when the sink stopped it
    // (it has what it waited for, or has no room left); false when every staged byte is taken
    // (or the link proved broken).
    bool Decode(FrameSink& sink) {
        for (;;) {
            if (headHave_ < kFrameHeader) {
                const std::size_t take =
                    std::min(kFrameHeader - headHave_, stageEnd_ - stageBegin_);
                std::memcpy(head_ + headHave_, stage_.data() + stageBegin_, take);
                headHave_ += take;
                stageBegin_ += take;
                if (headHave_ < kFrameHeader) return false;
                left_ = le::Get32(head_ + 1);
                if (left_ > kMaxFramePayload) {  // a broken peer, not a write
                    broken_ = true;
                    stageBegin_ = stageEnd_ = 0;
                    return false;
                }
                if (InData()) {
                    sink.DataBegin(static_cast<std::uint32_t>(left_));
                } else {
                    control_.clear();
                }
            }
            if (InData()) {
                while (left_ > 0) {
                    const std::size_t staged = stageEnd_ - stageBegin_;
                    if (staged == 0) return false;
                    std::span<std::uint8_t> room = sink.DataRoom(std::min(left_, staged));
                    if (room.empty()) return true;
                    const std::size_t n = std::min({room.size(), left_, staged});
                    std::memcpy(room.data(), stage_.data() + stageBegin_, n);
                    stageBegin_ += n;
                    left_ -= n;
                    sink.DataPut(n);
                }
                headHave_ = 0;
                if (!sink.DataEnd()) return true;
            } else {
                const std::size_t take = std::min(left_, stageEnd_ - stageBegin_);
                control_.insert(control_.end(), stage_.data() + stageBegin_,
                                stage_.data() + stageBegin_ + take);
                stageBegin_ += take;
                left_ -= take;
                if (left_ > 0) return false;
                headHave_ = 0;
                if (!sink.Control(head_[0], control_)) return true;
            }
        }
    }

    // Hands what comes to the sink until it stops, waiting until the deadline. False on time-out
    // or a broken link.
    bool Receive(FrameSink& sink, const Deadline& deadline) {
        for (;;) {
            if (Decode(sink)) return true;
            if (Fill(sink)) continue;
            if (broken_) return false;
            if (!WaitFd(fd_, POLLIN, deadline)) return false;
        }
    }

    // Sends one frame. *sent counts the payload bytes that went out. Fails when the link broke, or
    // when the other end took nothing for `stallMs` platform milliseconds; a failed send leaves
    // the link broken, since a partial frame cannot be taken back.
    //
    // The bytes go out from the channel's own buffer, which stays with it from send to send: the
    // kernel's first copy from pages a program has only just written costs several times a copy
    // from pages it has copied from before (so on virtual machines), and a program's buffer is
    // often new; our copy into the warm buffer runs at memory speed.
    bool Send(std::uint8_t kind, std::span<const std::uint8_t> payload, DWORD stallMs,
              std::size_t* sent = nullptr) {
        if (sent) *sent = 0;
        if (broken_) return false;
        if (out_.empty()) {
            out_.resize(kOutSize);
            platform::WarmPagesForKernel(out_);
        }
        out_[0] = kind;
        le::Put32(out_.data() + 1, static_cast<std::uint32_t>(payload.size()));
        // out_[outBegin, outEnd) is what is still to go of the piece in the buffer; `copied`
        // counts the payload bytes put into it so far.
        std::size_t outBegin = 0, outEnd = kFrameHeader, copied = 0, done = 0;
        Deadline stall = Deadline::After(stallMs);
        for (;;) {
            if (outBegin == outEnd) {
                if (copied == payload.size()) break;
                outBegin = outEnd = 0;
            }
            if (outEnd < out_.size() && copied < payload.size()) {
                const std::size_t n = std::min(out_.size() - outEnd, payload.size() - copied);
                std::memcpy(out_.data() + outEnd, payload.data() + copied, n);
                outEnd += n;
                copied += n;
            }
            ssize_t n = ::send(fd_, out_.data() + outBegin, outEnd - outBegin,
                               MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0) {
                outBegin += static_cast<std::size_t>(n);
                done += static_cast<std::size_t>(n);
                if (sent) *sent = done > kFrameHeader ? done - kFrameHeader : 0;
                stall = Deadline::After(stallMs);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (WaitFd(fd_, POLLOUT, stall)) continue;
            }
            broken_ = true;
            return false;
        }
        return true;
    }

  private:
    // What one Fill takes in at most beyond a data frame's own room.
    static constexpr std::size_t kStageSize = 64 * 1024;
    // The piece of a frame one send hands the kernel at most.
    static constexpr std::size_t kOutSize = 64 * 1024;

    bool InData() const { return headHave_ == kFrameHeader && head_[0] == kFrameData; }

    int fd_;
    std::atomic<bool> broken_{false};
    std::vector<std::uint8_t> stage_;  // bytes taken in and not yet taken apart
    std::size_t stageBegin_ = 0;
    std::size_t stageEnd_ = 0;
    std::uint8_t head_[kFrameHeader] = {};  // the header of the frame under way
    std::size_t headHave_ = 0;              // how much of it came (all: the frame is under way)
    std::size_t left_ = 0;                  // its payload bytes still to come
    std::vector<std::uint8_t> control_;     // a control frame's payload so far
    std::vector<std::uint8_t> out_;         // the frame's piece being sent (the sending side's)
};

// A sink that takes data into a reader's buffer and drops every other frame.
class BufferSink : public FrameSink {
  public:
    BufferSink(std::uint8_t* out, std::size_t size, std::size_t got)
        : out_(out), size_(size), got_(got) {}
    std::span<std::uint8_t> DataRoom(std::size_t left) override {
        return {out_ + got_, std::min(left, size_ - got_)};
    }
    void DataPut(std::size_t n) override { got_ += n; }
    std::size_t Got() const { return got_; }

  private:
    std::uint8_t* out_;
    std::size_t size_;
    std::size_t got_;
};

// A sink that keeps data at the end of a queue (the bytes that came and were not read yet).
class QueueSink : public FrameSink {
  public:
    explicit QueueSink(std::vector<std::uint8_t>* queue) : queue_(queue) {}
    std::span<std::uint8_t> DataRoom(std::size_t left) override {
        const std::size_t at = queue_->size();
        const std::size_t n = std::min<std::size_t>(left, 64 * 1024);
        queue_->resize(at + n);
        pending_ = n;
        return {queue_->data() + at, n};
    }
    void DataPut(std::size_t n) override {
        queue_->resize(queue_->size() - pending_ + n);
        pending_ = 0;
    }

  private:
    std::vector<std::uint8_t>* queue_;
    std::size_t pending_ = 0;  // room given and not filled yet
};

// The first control frame (the peer's answer to an opener).
class GreetingSink : public FrameSink {
  public:
    std::span<std::uint8_t> DataRoom(std::size_t) override { return {}; }
    void DataPut(std::size_t) override {}
    bool Control(std::uint8_t kind, std::span<const std::uint8_t>) override {
        kind_ = kind;
        return false;
    }
    std::uint8_t Kind() const { return kind_; }

  private:
    std::uint8_t kind_ = 0;
};

std::string EnsureDirectory(std::string dir = platform::serial::PortDirectory()) {
    ::mkdir(dir.c_str(), 0700);
    return dir;
}

std::string PortPath(const std::string& dir, const std::string& key) {
    return dir + "/" + key + ".port";
}

// The notices log starts afresh past this size: the full one becomes "devices.log.old", which a
// reader still behind finishes first (DeviceNotices::Poll), so the two files stay bounded and no
// notice is lost.
constexpr off_t kNoticeLogLimit = 16 * 1024;

std::string NoticeLogPath(const std::string& dir) {
    return dir + "/devices.log";
}

std::string OldNoticeLogPath(const std::string& dir) {
    return dir + "/devices.log.old";
}

void Announce(const std::string& portDir, const std::string& line) {
    const std::string dir = EnsureDirectory(portDir);
    const std::string path = NoticeLogPath(dir);
    const std::string text = line + "\n";
    // Writers take the log's lock; one that finds the log moved on meanwhile writes to the new.
    for (int attempt = 0; attempt < 8; ++attempt) {
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0) return;
        if (::flock(fd, LOCK_EX) != 0) {
            ::close(fd);
            return;
        }
        struct stat mine {
        }, named{};
        if (::fstat(fd, &mine) != 0 || ::stat(path.c_str(), &named) != 0 ||
            mine.st_ino != named.st_ino || mine.st_dev != named.st_dev) {
            ::close(fd);  // moved to the old name by another writer: try the new log
            continue;
        }
        if (mine.st_size + static_cast<off_t>(text.size()) > kNoticeLogLimit &&
            ::rename(path.c_str(), OldNoticeLogPath(dir).c_str()) == 0) {
            ::close(fd);
            continue;
        }
        // One write with O_APPEND under the lock: notices never interleave.
        [[maybe_unused]] ssize_t n = ::write(fd, text.data(), text.size());
        ::close(fd);
        return;
    }
}

// Whether a live peer listens on the socket file: a stale file (its peer ended without taking it
// away) refuses the connection. A full queue of openers still means a peer is there. The probe
// closes at once; the peer sees an opener that went away and waits for the next.
bool PeerAnswers(const std::string& path) {
    sockaddr_un addr;
    if (!platform::UnixSocketAddress(path, &addr)) return false;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    int r = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    bool answers = r == 0 || errno == EAGAIN || errno == EINPROGRESS;
    ::close(fd);
    return answers;
}

std::uint8_t LineBits(const platform::serial::LineState& s) {
    return static_cast<std::uint8_t>((s.dtr ? 1 : 0) | (s.rts ? 2 : 0));
}

}  // namespace

// An opened port. Reads, writes and the looks at what came each take their own lock, so a write
// never waits for a read that waits for bytes (nor the other way round):
//   readLock   one read at a time, held for its whole wait (its bytes come in one run);
//   inLock     the receiving side (the channel's and `data`), held only while bytes are taken in
//              and never across a wait;
//   writeLock  the sending side: one frame at a time, and the line states.
struct SerialPort {
    std::mutex readLock;
    std::mutex inLock;
    std::mutex writeLock;
    Channel channel;
    std::vector<std::uint8_t> data;  // received and not yet read (inLock)
    std::size_t dataPos = 0;
    std::atomic<DWORD> readTimeout{1000};
    std::atomic<DWORD> writeTimeout{30000};
    platform::serial::LineState lines;  // writeLock
    explicit SerialPort(int fd) : channel(fd) {}

    // Moves what came and was queued into `out` (inLock held); the bytes it moved.
    std::size_t TakeQueued(std::uint8_t* out, std::size_t room) {
        const std::size_t take = std::min(data.size() - dataPos, room);
        if (take) std::memcpy(out, data.data() + dataPos, take);
        dataPos += take;
        if (dataPos == data.size()) {
            data.clear();
            dataPos = 0;
        }
        return take;
    }
    // Queues everything that has arrived (inLock held).
    void QueueArrived() {
        QueueSink sink(&data);
        for (;;) {
            channel.Decode(sink);
            if (!channel.Fill(sink)) break;
        }
        channel.Decode(sink);
    }
};

namespace platform::serial {

std::string PortDirectory() {
    {
        std::lock_guard<std::mutex> g(g_dirLock);
        if (!g_dir.empty()) return g_dir;
    }
    if (const char* env = std::getenv("ZELK_SERIAL_DIR"); env && *env) return env;
    return "/tmp/zelk-serial-" + std::to_string(::getuid());
}

void SetPortDirectory(const std::string& dir) {
    std::lock_guard<std::mutex> g(g_dirLock);
    g_dir = dir;
}

std::optional<std::string> PortKey(std::string_view name) {
    constexpr std::string_view kDevicePrefix = "\\\\.\\";
    if (name.starts_with(kDevicePrefix)) name.remove_prefix(kDevicePrefix.size());
    if (name.ends_with(':')) name.remove_suffix(1);
    if (name.empty() || name.size() > 32) return std::nullopt;
    std::string key;
    for (char c : name) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return std::nullopt;
        key.push_back(c);
    }
    return key;
}

// --- The peer ---------------------------------------------------------------------------------

// What the opener did, one event at a time: a data frame's payload is received straight into its
// event.
class PeerSink : public FrameSink {
  public:
    void DataBegin(std::uint32_t length) override {
        building_ = PeerEvent{};
        building_.data.reserve(std::min<std::uint32_t>(length, kReserveAtMost));
    }
    std::span<std::uint8_t> DataRoom(std::size_t left) override {
        auto& data = building_.data;
        const std::size_t at = data.size();
        const std::size_t n = std::min(left, kRoomAtMost);
        data.resize(at + n);
        pending_ = n;
        return {data.data() + at, n};
    }
    void DataPut(std::size_t n) override {
        building_.data.resize(building_.data.size() - pending_ + n);
        pending_ = 0;
    }
    bool DataEnd() override {
        ready_ = std::move(building_);
        building_ = PeerEvent{};
        return false;
    }
    bool Control(std::uint8_t kind, std::span<const std::uint8_t> payload) override {
        if (kind != kFrameLines || payload.size() != 1) return true;  // not ours to act on
        PeerEvent e;
        e.kind = PeerEvent::Kind::Lines;
        e.lines.dtr = (payload[0] & 1) != 0;
        e.lines.rts = (payload[0] & 2) != 0;
        ready_ = std::move(e);
        return false;
    }
    // The event taken apart last.
    PeerEvent Take() {
        PeerEvent e = std::move(*ready_);
        ready_.reset();
        return e;
    }

  private:
    // A long write's buffer grows as its bytes come, not all at once for what its header claims.
    static constexpr std::uint32_t kReserveAtMost = 1u << 20;
    static constexpr std::size_t kRoomAtMost = 256 * 1024;
    PeerEvent building_;
    std::size_t pending_ = 0;
    std::optional<PeerEvent> ready_;
};

struct PortPeer::Link {
    explicit Link(int fd) : channel(fd) {}
    Channel channel;
    PeerSink sink;
    Clock::time_point newcomerLook = Clock::now() + kNewcomerLook;
};

bool PortPresent(std::string_view name) {
    auto key = PortKey(name);
    if (!key) return false;
    const std::string path = PortPath(PortDirectory(), *key);
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && PeerAnswers(path);
}

bool ClearStalePort(std::string_view name) {
    auto key = PortKey(name);
    if (!key) return false;
    const std::string path = PortPath(PortDirectory(), *key);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || PeerAnswers(path)) return false;
    if (::unlink(path.c_str()) != 0) return false;
    // Its peer never said it left: the port leaves now.
    Announce(PortDirectory(), "removal " + *key);
    return true;
}

std::unique_ptr<PortPeer> PortPeer::Create(std::string_view name, std::string* error) {
    return CreateIn(PortDirectory(), name, error);
}

std::unique_ptr<PortPeer> PortPeer::CreateIn(const std::string& dir, std::string_view name,
                                             std::string* error) {
    auto key = PortKey(name);
    if (!key) {
        if (error) *error = "bad port name";
        return nullptr;
    }
    std::unique_ptr<PortPeer> peer(new PortPeer);
    peer->key_ = *key;
    peer->dir_ = EnsureDirectory(dir);
    peer->path_ = PortPath(peer->dir_, *key);
    // A live port of that name belongs to someone else; a stale socket file is replaced.
    sockaddr_un addr;
    if (!platform::UnixSocketAddress(peer->path_ + ".new", &addr)) {
        if (error) *error = "port directory path too long";
        return nullptr;
    }
    if (PeerAnswers(peer->path_)) {
        if (error) *error = "port in use";
        return nullptr;
    }
    ::unlink(peer->path_.c_str());
    if (!peer->Listen(error)) return nullptr;
    peer->vanished_ = false;
    Announce(peer->dir_, "arrival " + peer->key_);
    return peer;
}

bool PortPeer::Listen(std::string* error) {
    // Bind to a private name and move it into place, so an opener never finds a socket file
    // that does not listen yet.
    std::string tmp = path_ + ".new";
    ::unlink(tmp.c_str());
    int fd = platform::ListenUnixSocket(tmp, 4);
    if (fd < 0 || ::rename(tmp.c_str(), path_.c_str()) != 0) {
        if (error) *error = std::strerror(errno);
        if (fd >= 0) ::close(fd);
        ::unlink(tmp.c_str());
        return false;
    }
    listenFd_ = fd;
    return true;
}

PortPeer::~PortPeer() {
    Vanish();
}

bool PortPeer::Accept(DWORD milliseconds) {
    if (vanished_) return false;
    if (link_ && !link_->channel.Broken()) return true;
    link_.reset();
    Deadline deadline = Deadline::After(milliseconds);
    for (;;) {
        if (!WaitFd(listenFd_, POLLIN, deadline)) return false;
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED) continue;
            return false;
        }
        auto link = std::make_unique<Link>(fd);
        if (!link->channel.Send(kFrameAccepted, {}, 1000)) continue;  // that opener gave up
        link_ = std::move(link);
        return true;
    }
}

// An opener knocks while another is served. When the served one has already closed (its end of
// the link shows it), the newcomer waits for the next Accept; otherwise it is turned away at once.
void PortPeer::TurnAwayNewcomer() {
    pollfd p{link_->channel.Fd(), POLLRDHUP, 0};
    if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR))) return;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    Channel newcomer(fd);
    newcomer.Send(kFrameBusy, {}, 1000);
}

bool PortPeer::Connected() const {
    return link_ && !link_->channel.Broken();
}

std::optional<PeerEvent> PortPeer::Next(DWORD milliseconds) {
    if (!link_) return std::nullopt;
    Deadline deadline = Deadline::After(milliseconds);
    for (;;) {
        Channel& channel = link_->channel;
        if (channel.Decode(link_->sink)) return link_->sink.Take();
        if (channel.Fill(link_->sink)) {
            // A stream keeps the link busy: openers knocking meanwhile are still answered.
            if (const auto now = Clock::now(); now >= link_->newcomerLook) {
                link_->newcomerLook = now + kNewcomerLook;
                pollfd p{listenFd_, POLLIN, 0};
                if (listenFd_ >= 0 && ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN))
                    TurnAwayNewcomer();
            }
            continue;
        }
        if (channel.Broken()) {
            link_.reset();
            PeerEvent closed;
            closed.kind = PeerEvent::Kind::Closed;
            return closed;
        }
        if (platform::ThreadStopRequested()) return std::nullopt;
        pollfd p[2] = {{channel.Fd(), POLLIN, 0}, {listenFd_, POLLIN, 0}};
        int r = ::poll(p, listenFd_ >= 0 ? 2 : 1, deadline.Slice());
        if (r > 0 && (p[1].revents & POLLIN)) TurnAwayNewcomer();
        if (r == 0 && deadline.Passed()) return std::nullopt;
    }
}

bool PortPeer::Write(std::span<const std::uint8_t> bytes) {
    if (!link_) return false;
    if (link_->channel.Send(kFrameData, bytes, 30000)) return true;
    link_.reset();
    return false;
}

void PortPeer::Disconnect() {
    link_.reset();
}

void PortPeer::Vanish() {
    if (vanished_) return;
    vanished_ = true;
    link_.reset();
    if (listenFd_ >= 0) ::close(listenFd_);
    listenFd_ = -1;
    ::unlink(path_.c_str());
    Announce(dir_, "removal " + key_);
}

// --- Notices ----------------------------------------------------------------------------------

DeviceNotices::DeviceNotices(bool fromStart) : dir_(EnsureDirectory()) {
    struct stat st;
    if (::stat(NoticeLogPath(dir_).c_str(), &st) == 0) {
        inode_ = static_cast<std::uint64_t>(st.st_ino);
        if (!fromStart) offset_ = static_cast<std::uint64_t>(st.st_size);
    }
}

namespace {

// Reads what `fd` holds from *offset on into `into`.
void ReadFrom(int fd, std::uint64_t* offset, std::string* into) {
    char buf[4096];
    for (;;) {
        ssize_t n = ::pread(fd, buf, sizeof buf, static_cast<off_t>(*offset));
        if (n <= 0) break;
        *offset += static_cast<std::uint64_t>(n);
        into->append(buf, static_cast<std::size_t>(n));
    }
}

}  // namespace

std::vector<DeviceNotice> DeviceNotices::Poll() {
    std::vector<DeviceNotice> out;
    int fd = ::open(NoticeLogPath(dir_).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return out;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return out;
    }
    const auto inode = static_cast<std::uint64_t>(st.st_ino);
    if (inode != inode_) {
        // The log started afresh: the rest of the one read so far is under the old name now.
        if (inode_ != 0) {
            int old = ::open(OldNoticeLogPath(dir_).c_str(), O_RDONLY | O_CLOEXEC);
            struct stat ost {};
            if (old >= 0 && ::fstat(old, &ost) == 0 &&
                static_cast<std::uint64_t>(ost.st_ino) == inode_)
                ReadFrom(old, &offset_, &partial_);
            if (old >= 0) ::close(old);
        }
        inode_ = inode;
        offset_ = 0;
    }
    ReadFrom(fd, &offset_, &partial_);
    ::close(fd);
    std::size_t start = 0;
    for (std::size_t nl; (nl = partial_.find('\n', start)) != std::string::npos; start = nl + 1) {
        std::string_view line(partial_.data() + start, nl - start);
        DeviceNotice notice;
        if (line.starts_with("arrival ")) {
            notice.arrival = true;
            notice.key = std::string(line.substr(8));
        } else if (line.starts_with("removal ")) {
            notice.key = std::string(line.substr(8));
        } else {
            continue;
        }
        out.push_back(std::move(notice));
    }
    partial_.erase(0, start);
    return out;
}

}  // namespace platform::serial

// --- The opener
// -----------------------------------------------------------------------------------

HSERIAL SerialOpen(LPCSTR name) {
    return platform::serial::OpenIn(platform::serial::PortDirectory(), name);
}

HSERIAL platform::serial::OpenIn(const std::string& dir, LPCSTR name) {
    auto key = name ? platform::serial::PortKey(name) : std::nullopt;
    if (!key) {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    int fd = platform::ConnectUnixSocket(PortPath(dir, *key));
    if (fd < 0) {
        // A path that cannot be a socket; no socket, or nobody listening (a stale file, or a port
        // busy with another opener); or no room for one more.
        SetLastError(errno == ENAMETOOLONG ? ERROR_INVALID_NAME
                     : errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM
                         ? ERROR_NOT_ENOUGH_MEMORY
                         : ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    auto port = std::make_unique<SerialPort>(fd);
    GreetingSink greeting;
    const bool answered = port->channel.Receive(greeting, Deadline::Real(kOpenGreetingWait));
    if (answered && greeting.Kind() == kFrameBusy) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    if (!answered || greeting.Kind() != kFrameAccepted) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    return port.release();
}

BOOL SerialRead(HSERIAL port, void* buffer, DWORD size, DWORD* read) {
    if (!port) {
        if (read) *read = 0;
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    platform::serial::ReadTimeouts limits;
    limits.totalMs = port->readTimeout;
    return platform::serial::ReadTimed(port, buffer, size, read, limits);
}

BOOL platform::serial::ReadTimed(HSERIAL port, void* buffer, DWORD size, DWORD* read,
                                 const ReadTimeouts& limits) {
    if (read) *read = 0;
    if (!port || (!buffer && size)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> reading(port->readLock);
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::size_t got = 0;
    const Deadline total = Deadline::After(limits.totalMs);
    Deadline gap;  // since the last byte came
    for (;;) {
        bool broken = false;
        {
            // Everything there is now, without waiting: the queue first, then the link.
            std::lock_guard<std::mutex> g(port->inLock);
            std::size_t before = got;
            got += port->TakeQueued(out + got, size - got);
            BufferSink sink(out, size, got);
            while (sink.Got() < size) {
                if (port->channel.Decode(sink)) break;
                if (!port->channel.Fill(sink)) break;
            }
            port->channel.Decode(sink);  // ends a frame the last Fill completed
            got = sink.Got();
            broken = port->channel.Broken();
            if (got > before && limits.intervalMs != 0) gap = Deadline::After(limits.intervalMs);
        }
        if (got == size) break;
        if (got > 0 && limits.firstBytes) break;
        if (broken) {
            if (got > 0) break;  // what came before the break is delivered first
            SetLastError(ERROR_DEVICE_NOT_CONNECTED);
            return FALSE;
        }
        // After the first byte, a gap longer than the interval ends the read too.
        Deadline until = total;
        if (got > 0 && limits.intervalMs != 0 && (until.infinite || gap.at < until.at))
            until = gap;
        // One slice at a time: bytes another thread took in meanwhile (Queued) are in the queue.
        if (until.Passed() || platform::ThreadStopRequested()) break;
        pollfd p{port->channel.Fd(), POLLIN, 0};
        ::poll(&p, 1, until.Slice());
    }
    if (read) *read = static_cast<DWORD>(got);
    return TRUE;
}

DWORD platform::serial::Queued(HSERIAL port) {
    if (!port) return 0;
    std::lock_guard<std::mutex> g(port->inLock);
    port->QueueArrived();
    return static_cast<DWORD>(port->data.size() - port->dataPos);
}

bool platform::serial::Connected(HSERIAL port) {
    if (!port) return false;
    std::lock_guard<std::mutex> g(port->inLock);
    if (port->data.size() > port->dataPos) return true;  // what came is read before the break
    pollfd p{port->channel.Fd(), POLLRDHUP, 0};
    if (port->channel.Fd() >= 0 && ::poll(&p, 1, 0) > 0 &&
        (p.revents & (POLLRDHUP | POLLHUP | POLLERR))) {
        // The peer hung up; bytes it sent before are still to be read.
        port->QueueArrived();
        return port->data.size() > port->dataPos;
    }
    return !port->channel.Broken();
}

void platform::serial::Interrupt(HSERIAL port) {
    if (port) port->channel.Shutdown();
}

BOOL SerialWrite(HSERIAL port, const void* buffer, DWORD size, DWORD* written) {
    if (written) *written = 0;
    if (!port || (!buffer && size)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> g(port->writeLock);
    std::size_t sent = 0;
    bool ok = port->channel.Send(kFrameData, {static_cast<const std::uint8_t*>(buffer), size},
                                 port->writeTimeout, &sent);
    if (written) *written = static_cast<DWORD>(sent);
    if (!ok) {
        SetLastError(ERROR_WRITE_FAULT);
        return FALSE;
    }
    return TRUE;
}

BOOL SerialPurge(HSERIAL port) {
    if (!port) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::lock_guard<std::mutex> g(port->inLock);
    port->QueueArrived();
    port->data.clear();
    port->dataPos = 0;
    return TRUE;
}

BOOL SerialIoControl(HSERIAL port, DWORD code) {
    if (!port) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::lock_guard<std::mutex> g(port->writeLock);
    auto lines = port->lines;
    switch (code) {
        case IOCTL_SERIAL_SET_DTR:
            lines.dtr = true;
            break;
        case IOCTL_SERIAL_CLR_DTR:
            lines.dtr = false;
            break;
        case IOCTL_SERIAL_SET_RTS:
            lines.rts = true;
            break;
        case IOCTL_SERIAL_CLR_RTS:
            lines.rts = false;
            break;
        default:
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
    }
    std::uint8_t bits = LineBits(lines);
    if (!port->channel.Send(kFrameLines, {&bits, 1}, port->writeTimeout)) {
        SetLastError(ERROR_WRITE_FAULT);
        return FALSE;
    }
    port->lines = lines;
    return TRUE;
}

void SerialSetReadTimeout(HSERIAL port, DWORD milliseconds) {
    if (!port) return;
    port->readTimeout = milliseconds;
}

void SerialSetWriteTimeout(HSERIAL port, DWORD milliseconds) {
    if (!port) return;
    port->writeTimeout = milliseconds;
}

BOOL SerialClose(HSERIAL port) {
    if (!port) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // A read or write still running on another thread (one left by a stopped thread, or one
    // waiting without end) is woken and let out before the port goes.
    port->channel.Shutdown();
    { std::scoped_lock g(port->readLock, port->writeLock, port->inLock); }
    delete port;
    return TRUE;
}
