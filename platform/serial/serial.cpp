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
#include <mutex>

#include "platform/core/clock.h"
#include "platform/core/le.h"
#include "platform/core/sync.h"
#include "platform/core/unix_socket.h"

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
// What a peer takes off the link at a time.
constexpr std::size_t kPeerDrainLimit = 64 * 1024;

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

struct Frame {
    std::uint8_t kind = 0;
    std::vector<std::uint8_t> payload;
};

// One end of a framed link.
class Channel {
  public:
    explicit Channel(int fd) : fd_(fd) {}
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
    // returns at once. Safe to call while that thread uses the channel.
    void Shutdown() {
        if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
    }

    // Takes in what has arrived (at most about `limit` bytes), without waiting; marks the link
    // broken at its end. A small limit keeps the link's back-pressure: a writer far ahead of its
    // reader waits, as on a real line, instead of having everything swallowed at once.
    void Drain(std::size_t limit = SIZE_MAX) {
        std::size_t taken = 0;
        while (!broken_ && taken < limit) {
            std::uint8_t buf[65536];
            ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) {
                in_.insert(in_.end(), buf, buf + n);
                taken += static_cast<std::size_t>(n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) broken_ = true;
                return;
            }
        }
    }

    // The next complete frame, waiting until the deadline. Nothing on time-out or a broken link.
    std::optional<Frame> Receive(const Deadline& deadline) {
        for (;;) {
            if (auto f = Parse()) return f;
            if (broken_) return std::nullopt;
            if (!WaitFd(fd_, POLLIN, deadline)) return std::nullopt;
            std::uint8_t buf[65536];
            ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) {
                in_.insert(in_.end(), buf, buf + n);
            } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                broken_ = true;
            }
        }
    }

    // Sends one frame. *sent counts the payload bytes that went out. Fails when the link broke, or
    // when the other end took nothing for `stallMs` platform milliseconds; a failed send leaves
    // the link broken, since a partial frame cannot be taken back.
    bool Send(std::uint8_t kind, std::span<const std::uint8_t> payload, DWORD stallMs,
              std::size_t* sent = nullptr) {
        if (sent) *sent = 0;
        if (broken_) return false;
        std::uint8_t head[kFrameHeader];
        head[0] = kind;
        le::Put32(head + 1, static_cast<std::uint32_t>(payload.size()));
        std::size_t total = kFrameHeader + payload.size();
        std::size_t off = 0;
        Deadline stall = Deadline::After(stallMs);
        while (off < total) {
            iovec v[2];
            int nv = 0;
            if (off < kFrameHeader) {
                v[nv++] = {head + off, kFrameHeader - off};
                if (!payload.empty())
                    v[nv++] = {const_cast<std::uint8_t*>(payload.data()), payload.size()};
            } else {
                std::size_t p = off - kFrameHeader;
                v[nv++] = {const_cast<std::uint8_t*>(payload.data()) + p, payload.size() - p};
            }
            msghdr m{};
            m.msg_iov = v;
            m.msg_iovlen = static_cast<decltype(m.msg_iovlen)>(nv);
            ssize_t n = ::sendmsg(fd_, &m, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0) {
                off += static_cast<std::size_t>(n);
                if (sent) *sent = off > kFrameHeader ? off - kFrameHeader : 0;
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

    // The next complete frame among the bytes already taken in.
    // Frames are taken from `inPos_` on; the taken bytes are dropped only once they make up half
    // of the buffer, so a run of small frames costs no move of the rest for each one.
    std::optional<Frame> Parse() {
        const std::size_t avail = in_.size() - inPos_;
        if (avail < kFrameHeader) return std::nullopt;
        const std::uint8_t* head = in_.data() + inPos_;
        std::uint32_t len = le::Get32(head + 1);
        if (len > kMaxFramePayload) {
            broken_ = true;
            in_.clear();
            inPos_ = 0;
            return std::nullopt;
        }
        if (avail < kFrameHeader + len) return std::nullopt;
        Frame f;
        f.kind = head[0];
        f.payload.assign(head + kFrameHeader, head + kFrameHeader + len);
        inPos_ += kFrameHeader + len;
        if (inPos_ == in_.size()) {
            in_.clear();
            inPos_ = 0;
        } else if (inPos_ * 2 >= in_.size()) {
            in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(inPos_));
            inPos_ = 0;
        }
        return f;
    }

  private:
    int fd_;
    bool broken_ = false;
    std::vector<std::uint8_t> in_;
    std::size_t inPos_ = 0;  // the first byte not yet taken as a frame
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

struct SerialPort {
    std::mutex lock;
    Channel channel;
    std::vector<std::uint8_t> data;  // received and not yet read
    std::size_t dataPos = 0;
    DWORD readTimeout = 1000;
    DWORD writeTimeout = 30000;
    platform::serial::LineState lines;
    explicit SerialPort(int fd) : channel(fd) {}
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

struct PortPeer::Link {
    explicit Link(int fd) : channel(fd) {}
    Channel channel;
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
        auto frame = link_->channel.Parse();
        if (!frame) {
            if (link_->channel.Broken()) {
                link_.reset();
                PeerEvent closed;
                closed.kind = PeerEvent::Kind::Closed;
                return closed;
            }
            if (platform::ThreadStopRequested()) return std::nullopt;
            pollfd p[2] = {{link_->channel.Fd(), POLLIN, 0}, {listenFd_, POLLIN, 0}};
            int r = ::poll(p, listenFd_ >= 0 ? 2 : 1, deadline.Slice());
            if (r > 0 && (p[1].revents & POLLIN)) TurnAwayNewcomer();
            if (r > 0 && p[0].revents) link_->channel.Drain(kPeerDrainLimit);
            if (r == 0 && deadline.Passed()) return std::nullopt;
            continue;
        }
        PeerEvent e;
        if (frame->kind == kFrameData) {
            e.kind = PeerEvent::Kind::Data;
            e.data = std::move(frame->payload);
            return e;
        }
        if (frame->kind == kFrameLines && frame->payload.size() == 1) {
            e.kind = PeerEvent::Kind::Lines;
            e.lines.dtr = (frame->payload[0] & 1) != 0;
            e.lines.rts = (frame->payload[0] & 2) != 0;
            return e;
        }
        // Anything else is not ours to act on.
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
    auto greeting = port->channel.Receive(Deadline::Real(kOpenGreetingWait));
    if (greeting && greeting->kind == kFrameBusy) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    if (!greeting || greeting->kind != kFrameAccepted) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    return port.release();
}

BOOL SerialRead(HSERIAL port, void* buffer, DWORD size, DWORD* read) {
    if (read) *read = 0;
    if (!port || (!buffer && size)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> g(port->lock);
    auto* out = static_cast<std::uint8_t*>(buffer);
    DWORD got = 0;
    Deadline deadline = Deadline::After(port->readTimeout);
    for (;;) {
        std::size_t avail = port->data.size() - port->dataPos;
        std::size_t take = std::min<std::size_t>(avail, size - got);
        if (take) {
            std::memcpy(out + got, port->data.data() + port->dataPos, take);
            port->dataPos += take;
            got += static_cast<DWORD>(take);
            if (port->dataPos == port->data.size()) {
                port->data.clear();
                port->dataPos = 0;
            }
        }
        if (got == size) break;
        auto frame = port->channel.Receive(deadline);
        if (!frame) {
            if (port->channel.Broken() && got == 0) {
                SetLastError(ERROR_DEVICE_NOT_CONNECTED);
                return FALSE;
            }
            break;  // time-out (or a break after some bytes: they are delivered first)
        }
        if (frame->kind == kFrameData)
            port->data.insert(port->data.end(), frame->payload.begin(), frame->payload.end());
    }
    if (read) *read = got;
    return TRUE;
}

BOOL platform::serial::ReadTimed(HSERIAL port, void* buffer, DWORD size, DWORD* read,
                                 DWORD totalMs, DWORD intervalMs) {
    if (read) *read = 0;
    if (!port || (!buffer && size)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> g(port->lock);
    auto* out = static_cast<std::uint8_t*>(buffer);
    DWORD got = 0;
    const Deadline total = Deadline::After(totalMs);
    for (;;) {
        std::size_t avail = port->data.size() - port->dataPos;
        std::size_t take = std::min<std::size_t>(avail, size - got);
        if (take) {
            std::memcpy(out + got, port->data.data() + port->dataPos, take);
            port->dataPos += take;
            got += static_cast<DWORD>(take);
            if (port->dataPos == port->data.size()) {
                port->data.clear();
                port->dataPos = 0;
            }
        }
        if (got == size) break;
        // After the first byte, a gap longer than the interval ends the read too.
        Deadline until = total;
        if (got > 0 && intervalMs != 0) {
            const Deadline gap = Deadline::After(intervalMs);
            if (until.infinite || gap.at < until.at) until = gap;
        }
        auto frame = port->channel.Receive(until);
        if (!frame) {
            if (port->channel.Broken() && got == 0) {
                SetLastError(ERROR_DEVICE_NOT_CONNECTED);
                return FALSE;
            }
            break;
        }
        if (frame->kind == kFrameData)
            port->data.insert(port->data.end(), frame->payload.begin(), frame->payload.end());
    }
    if (read) *read = got;
    return TRUE;
}

DWORD platform::serial::Queued(HSERIAL port) {
    if (!port) return 0;
    std::lock_guard<std::mutex> g(port->lock);
    port->channel.Drain();
    while (auto frame = port->channel.Parse())
        if (frame->kind == kFrameData)
            port->data.insert(port->data.end(), frame->payload.begin(), frame->payload.end());
    return static_cast<DWORD>(port->data.size() - port->dataPos);
}

bool platform::serial::Connected(HSERIAL port) {
    if (!port) return false;
    std::lock_guard<std::mutex> g(port->lock);
    if (port->data.size() > port->dataPos) return true;  // what came is read before the break
    port->channel.Drain(0);
    pollfd p{port->channel.Fd(), POLLRDHUP, 0};
    if (port->channel.Fd() >= 0 && ::poll(&p, 1, 0) > 0 &&
        (p.revents & (POLLRDHUP | POLLHUP | POLLERR))) {
        // The peer hung up; bytes it sent before are still to be read.
        port->channel.Drain();
        while (auto frame = port->channel.Parse())
            if (frame->kind == kFrameData)
                port->data.insert(port->data.end(), frame->payload.begin(), frame->payload.end());
        return port->data.size() > port->dataPos;
    }
    return !port->channel.Broken();
}

BOOL SerialWrite(HSERIAL port, const void* buffer, DWORD size, DWORD* written) {
    if (written) *written = 0;
    if (!port || (!buffer && size)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> g(port->lock);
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
    std::lock_guard<std::mutex> g(port->lock);
    port->channel.Drain();
    while (port->channel.Parse()) {
    }
    port->data.clear();
    port->dataPos = 0;
    return TRUE;
}

BOOL SerialIoControl(HSERIAL port, DWORD code) {
    if (!port) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::lock_guard<std::mutex> g(port->lock);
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
    std::lock_guard<std::mutex> g(port->lock);
    port->readTimeout = milliseconds;
}

void SerialSetWriteTimeout(HSERIAL port, DWORD milliseconds) {
    if (!port) return;
    std::lock_guard<std::mutex> g(port->lock);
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
    { std::lock_guard<std::mutex> g(port->lock); }
    delete port;
    return TRUE;
}
