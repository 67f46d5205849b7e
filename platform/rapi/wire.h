// The wire form of the remote-API link, shared by the desktop client and the handheld's server.
//
// A stream of frames over a local stream socket: u32 payload length (little-endian), then the
// payload. A request payload starts with u16 call, u16 0; its arguments follow in the call's own
// order. Every request gets exactly one answer frame, in order. Arguments are u32 words, byte
// blocks (u32 length + bytes) and wide texts (u32 count of UTF-16 code units + the units).
//
// The reader refuses a frame longer than its limit before reading it, and every field read past
// the end of a payload marks the parse failed, so a damaged or hostile peer gets an error and
// never an overrun.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/le.h"

namespace platform::rapi::wire {

// Version of this wire form; the hello exchange checks it.
inline constexpr std::uint32_t kVersion = 1;
// No frame may be longer than this (a whole 32 MB flash read in one call fits).
inline constexpr std::size_t kMaxFrame = 128u * 1024 * 1024;

enum class Call : std::uint16_t {
    Hello = 1,
    CreateFile,
    ReadFile,
    WriteFile,
    SetFilePointer,
    SetEndOfFile,
    GetFileSize,
    CloseHandle,
    DeleteFile,
    GetFileAttributes,
    CreateDirectory,
    RemoveDirectory,
    GetSpecialFolderPath,
    GetVersionEx,
    GetSystemPowerStatusEx,
    RegCreateKeyEx,
    RegOpenKeyEx,
    RegQueryValueEx,
    RegSetValueEx,
    RegDeleteValue,
    RegDeleteKey,
    RegCloseKey,
    Invoke,
    Last = Invoke,
};

// The desktop name of a call ("CeCreateFile", "CeRapiInvoke" ...), as tests name it to make a
// call fail; "" for an unknown value.
std::string_view CallName(Call call);
// The call of a desktop name, compared without regard to case; false when no call has it.
bool CallFromName(std::string_view name, Call* call);

// Builds one frame. The length prefix is filled in by Finish, which may count a tail that the
// sender writes right behind the built bytes (a large data block sent without copying it).
class FrameBuilder {
  public:
    FrameBuilder();
    explicit FrameBuilder(Call call);
    FrameBuilder& u32(std::uint32_t v);
    FrameBuilder& u16(std::uint16_t v);
    FrameBuilder& i32(std::int32_t v) { return u32(static_cast<std::uint32_t>(v)); }
    FrameBuilder& block(std::span<const std::uint8_t> data);
    FrameBuilder& wide(std::u16string_view text);
    FrameBuilder& text(std::string_view text);
    // Declares the length prefix of a block whose bytes follow as the tail.
    FrameBuilder& blockHeader(std::uint32_t length) { return u32(length); }
    // The finished frame head; `tailBytes` more bytes follow it on the wire.
    std::span<const std::uint8_t> Finish(std::size_t tailBytes = 0);

  private:
    std::vector<std::uint8_t> buf_;
};

// Reads the fields of one payload in order.
class FrameReader {
  public:
    explicit FrameReader(std::span<const std::uint8_t> payload) : r_(payload) {}
    std::uint32_t u32() { return r_.u32(); }
    std::uint16_t u16() { return r_.u16(); }
    std::int32_t i32() { return static_cast<std::int32_t>(r_.u32()); }
    // A block's bytes (a view into the payload).
    std::span<const std::uint8_t> block();
    std::u16string wide();
    std::string text();
    bool ok() const { return r_.ok(); }
    std::size_t remaining() const { return r_.remaining(); }

  private:
    le::Reader r_;
};

// Writes a whole frame (head, then tail) or fails; never raises SIGPIPE.
bool WriteFrame(int fd, std::span<const std::uint8_t> head,
                std::span<const std::uint8_t> tail = {});

enum class ReadResult { Ok, Closed, Error, TooLarge, Stopped };
// Reads one frame's payload into `payload` (resized to fit). The buffer grows as the bytes arrive
// (to at most twice what came, or 64 KB), so a length that is claimed but never sent costs
// nothing. When `stop` is given the read checks it every few milliseconds and gives up with
// Stopped when it turns true. When `claim` is given it is asked, once the length is known and
// within `maxPayload`, whether a frame of that length may be read; false gives up with TooLarge.
ReadResult ReadFrame(int fd, std::vector<std::uint8_t>& payload, std::size_t maxPayload = kMaxFrame,
                     const std::function<bool()>& stop = nullptr,
                     const std::function<bool(std::size_t)>& claim = nullptr);
// Waits until `fd` has something to read (or its peer has gone); false when `stop` turned true
// first. A reader that expects to wait (for an answer just asked for) waits here before its first
// read rather than trying it first.
bool WaitReadable(int fd, const std::function<bool()>& stop);

// Reads exactly out.size() bytes of a frame, for a reader that takes a frame apart as it comes
// (its head first, then a block straight into the buffer it belongs in). `started` tells whether
// bytes of the frame came before: a close is then an Error, else Closed. `stop` as in ReadFrame.
ReadResult ReadBytes(int fd, std::span<std::uint8_t> out, const std::function<bool()>& stop,
                     bool started);

}  // namespace platform::rapi::wire
