/*
 * Encodes and decodes remote-API frames and moves them over a stream socket. FrameBuilder appends
 * little-endian fields after a four-byte placeholder, and Finish fills that placeholder with the
 * payload length plus any tail that is sent separately. WriteFrame sends the head and the tail in
 * one gather write and resumes after partial sends. ReadFrame reads the length, checks it against
 * the limit and the claim callback, then fills the payload through ReadExact in growing steps;
 * ReadBytes exposes ReadExact to readers that take a frame apart piece by piece. With a stop
 * callback, reads do not block, and WaitReadable polls in 20 ms slices between them.
 */
#include "platform/rapi/wire.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace platform::rapi::wire {
namespace {

struct NamedCall {
    Call call;
    std::string_view name;
};

// One entry for each Call value from Hello to Invoke. CallName and CallFromName both search it
// linearly, and the first match wins.
constexpr std::array<NamedCall, 23> kNames{{
    {Call::Hello, "Hello"},
    {Call::CreateFile, "CeCreateFile"},
    {Call::ReadFile, "CeReadFile"},
    {Call::WriteFile, "CeWriteFile"},
    {Call::SetFilePointer, "CeSetFilePointer"},
    {Call::SetEndOfFile, "CeSetEndOfFile"},
    {Call::GetFileSize, "CeGetFileSize"},
    {Call::CloseHandle, "CeCloseHandle"},
    {Call::DeleteFile, "CeDeleteFile"},
    {Call::GetFileAttributes, "CeGetFileAttributes"},
    {Call::CreateDirectory, "CeCreateDirectory"},
    {Call::RemoveDirectory, "CeRemoveDirectory"},
    {Call::GetSpecialFolderPath, "CeGetSpecialFolderPath"},
    {Call::GetVersionEx, "CeGetVersionEx"},
    {Call::GetSystemPowerStatusEx, "CeGetSystemPowerStatusEx"},
    {Call::RegCreateKeyEx, "CeRegCreateKeyEx"},
    {Call::RegOpenKeyEx, "CeRegOpenKeyEx"},
    {Call::RegQueryValueEx, "CeRegQueryValueEx"},
    {Call::RegSetValueEx, "CeRegSetValueEx"},
    {Call::RegDeleteValue, "CeRegDeleteValue"},
    {Call::RegDeleteKey, "CeRegDeleteKey"},
    {Call::RegCloseKey, "CeRegCloseKey"},
    {Call::Invoke, "CeRapiInvoke"},
}};

// Folds ASCII letters only; every other byte must match exactly. So "cegetversionex" equals
// "CeGetVersionEx", but a non-ASCII letter in another case does not match.
bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Reads exactly `size` bytes. With a stop condition the socket is only waited on (and the
// condition only checked) when no bytes are there yet, so a quick answer costs no extra calls.
ReadResult ReadExact(int fd, std::uint8_t* out, std::size_t size, const std::function<bool()>& stop,
                     bool started) {
    std::size_t got = 0;
    while (got < size) {
        // With a stop callback the read does not block. An empty socket gives EAGAIN, which hands
        // the wait to WaitReadable so the stop condition can be checked.
        ssize_t n = ::recv(fd, out + got, size - got, stop ? MSG_DONTWAIT : 0);
        // A zero return means the peer closed. It counts as a clean Closed only when no byte of
        // this frame has come in this call or before it (`started`). Otherwise the frame was cut
        // short and the result is Error.
        if (n == 0) return (got == 0 && !started) ? ReadResult::Closed : ReadResult::Error;
        if (n < 0) {
            if (errno == EINTR) continue;
            if (stop && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (!WaitReadable(fd, stop)) return ReadResult::Stopped;
                continue;
            }
            return ReadResult::Error;
        }
        got += static_cast<std::size_t>(n);
        // Set after the first bytes arrive, so a close later in the same read is reported as Error
        // rather than Closed.
        started = true;
    }
    return ReadResult::Ok;
}

}  // namespace

// Checks `stop` before each poll of at most 20 ms, so a stop request is seen within about that
// long. A poll error other than EINTR returns true so that the following recv reports it; hang-up
// events also make poll return a positive count.
bool WaitReadable(int fd, const std::function<bool()>& stop) {
    for (;;) {
        if (stop()) return false;
        pollfd p{fd, POLLIN, 0};
        int n = ::poll(&p, 1, 20);
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return true;  // let the read report the error
    }
}

// Linear search of kNames. A value that is not in the table gives an empty view.
std::string_view CallName(Call call) {
    for (const auto& n : kNames)
        if (n.call == call) return n.name;
    return {};
}

// `*call` is written only when a name matches; on a miss it keeps its old value.
bool CallFromName(std::string_view name, Call* call) {
    for (const auto& n : kNames) {
        if (EqualNoCase(n.name, name)) {
            *call = n.call;
            return true;
        }
    }
    return false;
}

FrameBuilder::FrameBuilder() {
    // Room for the head of any call (names and all) without growing on the way.
    buf_.reserve(256);
    // Four placeholder bytes for the length prefix, overwritten by Finish.
    buf_.resize(4);
}

FrameBuilder::FrameBuilder(Call call) : FrameBuilder() {
    // Request head: the call number, then a zero u16, as the reader expects in that order.
    u16(static_cast<std::uint16_t>(call));
    u16(0);
}

FrameBuilder& FrameBuilder::u32(std::uint32_t v) {
    std::size_t at = buf_.size();
    // Grows the buffer first, because Put32 writes into existing bytes rather than appending.
    buf_.resize(at + 4);
    le::Put32(&buf_[at], v);
    return *this;
}

FrameBuilder& FrameBuilder::u16(std::uint16_t v) {
    std::size_t at = buf_.size();
    buf_.resize(at + 2);
    le::Put16(&buf_[at], v);
    return *this;
}

FrameBuilder& FrameBuilder::block(std::span<const std::uint8_t> data) {
    // Block layout: a u32 byte count, then the bytes themselves.
    u32(static_cast<std::uint32_t>(data.size()));
    buf_.insert(buf_.end(), data.begin(), data.end());
    return *this;
}

FrameBuilder& FrameBuilder::wide(std::u16string_view text) {
    // The count is in UTF-16 code units, not bytes. For example, u"ab" becomes 02 00 00 00 61 00
    // 62 00.
    u32(static_cast<std::uint32_t>(text.size()));
    for (char16_t c : text) u16(static_cast<std::uint16_t>(c));
    return *this;
}

// Same layout as block, so FrameReader::text can read it back through block().
FrameBuilder& FrameBuilder::text(std::string_view text) {
    u32(static_cast<std::uint32_t>(text.size()));
    buf_.insert(buf_.end(), text.begin(), text.end());
    return *this;
}

std::span<const std::uint8_t> FrameBuilder::Finish(std::size_t tailBytes) {
    // The length excludes its own four bytes and includes the tail. For an Invoke head with u32(7)
    // and blockHeader, the buffer holds 16 bytes, so the prefix is 12 plus the tail size. The
    // returned span views buf_ and stays valid while the builder lives unchanged.
    le::Put32(buf_.data(), static_cast<std::uint32_t>(buf_.size() - 4 + tailBytes));
    return buf_;
}

std::span<const std::uint8_t> FrameReader::block() {
    // Reads the length, then takes that many bytes as a view into the payload. The view is valid
    // only while the payload buffer lives.
    std::uint32_t n = r_.u32();
    return r_.take(n);
}

std::u16string FrameReader::wide() {
    std::uint32_t n = r_.u32();
    // Checks the count against the bytes left before allocating, so a count such as all ones over
    // two remaining bytes builds no huge string.
    if (!r_.ok() || n > r_.remaining() / 2) {
        r_.skip(r_.remaining() + 1);  // marks the reader failed
        return {};
    }
    std::u16string s(n, u'\0');
    for (auto& c : s) c = static_cast<char16_t>(r_.u16());
    return s;
}

std::string FrameReader::text() {
    // Reuses block(), so a lying length gives an empty string and a failed reader.
    auto bytes = block();
    return std::string(bytes.begin(), bytes.end());
}

bool WriteFrame(int fd, std::span<const std::uint8_t> head, std::span<const std::uint8_t> tail) {
    iovec iov[2];
    // iovec holds non-const pointers; sendmsg only reads through them.
    iov[0] = {const_cast<std::uint8_t*>(head.data()), head.size()};
    iov[1] = {const_cast<std::uint8_t*>(tail.data()), tail.size()};
    int first = 0;
    // An empty tail is left out, so only the head is sent.
    const int count = tail.empty() ? 1 : 2;
    while (first < count) {
        msghdr msg{};
        msg.msg_iov = &iov[first];
        msg.msg_iovlen = static_cast<std::size_t>(count - first);
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error, which returns false,
        // instead of a SIGPIPE.
        ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        auto left = static_cast<std::size_t>(n);
        // Skips entries that were sent whole and trims the first partly sent one. For example,
        // with a 16-byte head, a large tail and 100 bytes sent, first becomes 1 and the tail moves
        // forward 84 bytes.
        while (first < count && left >= iov[first].iov_len) {
            left -= iov[first].iov_len;
            ++first;
        }
        if (first < count) {
            iov[first].iov_base = static_cast<std::uint8_t*>(iov[first].iov_base) + left;
            iov[first].iov_len -= left;
        }
    }
    return true;
}

ReadResult ReadFrame(int fd, std::vector<std::uint8_t>& payload, std::size_t maxPayload,
                     const std::function<bool()>& stop,
                     const std::function<bool(std::size_t)>& claim) {
    std::uint8_t head[4];
    // The head is read with started=false, so a peer closing between frames gives Closed rather
    // than Error.
    ReadResult r = ReadExact(fd, head, 4, stop, false);
    if (r != ReadResult::Ok) return r;
    const std::size_t size = le::Get32(head);
    // Both the limit and the claim are checked before any allocation. TooLarge leaves the payload
    // untouched and the frame's body unread on the socket.
    if (size > maxPayload || (claim && !claim(size))) return ReadResult::TooLarge;
    // The buffer never runs far ahead of the bytes that came.
    constexpr std::size_t kFirstStep = 64 * 1024;
    std::size_t got = 0;
    // Starts at min(size, 64 KiB) and doubles after each full step. For 200 000 bytes the buffer
    // grows to 65 536, then 131 072, then 200 000. A zero length reads nothing and returns Ok.
    payload.resize(std::min(size, kFirstStep));
    for (;;) {
        // started=true because the head's bytes already came, so a close during the body is Error.
        r = ReadExact(fd, payload.data() + got, payload.size() - got, stop, true);
        if (r != ReadResult::Ok || payload.size() == size) return r;
        got = payload.size();
        payload.resize(std::min(size, 2 * got));
    }
}

ReadResult ReadBytes(int fd, std::span<std::uint8_t> out, const std::function<bool()>& stop,
                     bool started) {
    return ReadExact(fd, out.data(), out.size(), stop, started);
}

}  // namespace platform::rapi::wire
