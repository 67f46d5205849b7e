// Serial ports: the boot loader's USB serial port on the desktop, COM ports on the handheld.
//
// A port is a named endpoint served by its peer (the emulated handheld's boot loader serves the
// desktop's "\\.\wceusbsh00<n>" ports while it waits for a download). Data and the modem-line
// controls travel in one ordered stream, so the peer sees a DTR change exactly between the bytes
// written before and after it. Reads wait at most the port's read time-out (platform clock) and
// return what arrived by then, so a silent peer never blocks a reader for good.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/sync.h"
#include "platform/core/types.h"

struct SerialPort;
using HSERIAL = SerialPort*;

inline constexpr DWORD IOCTL_SERIAL_SET_DTR = 0x1B0024;
inline constexpr DWORD IOCTL_SERIAL_CLR_DTR = 0x1B0028;
inline constexpr DWORD IOCTL_SERIAL_SET_RTS = 0x1B0030;
inline constexpr DWORD IOCTL_SERIAL_CLR_RTS = 0x1B0034;

// Opens a port by its name ("\\.\wceusbsh001", "COM1:"); null when no such port is present
// (GetLastError: ERROR_FILE_NOT_FOUND) or when it serves another opener (ERROR_ACCESS_DENIED).
HSERIAL SerialOpen(LPCSTR name);
// Reads up to `size` bytes; waits until `size` bytes arrived, the read time-out passed or the link
// broke. TRUE with *read the count (maybe short) unless the link is broken. A read waiting for
// bytes holds up no write (nor queue length, purge or line change) on another thread.
BOOL SerialRead(HSERIAL port, void* buffer, DWORD size, DWORD* read);
// Writes all bytes or fails; *written tells how many went out.
BOOL SerialWrite(HSERIAL port, const void* buffer, DWORD size, DWORD* written);
// Discards whatever has arrived and was not read yet.
BOOL SerialPurge(HSERIAL port);
// The modem-line controls, in the form of the serial device controls.
BOOL SerialIoControl(HSERIAL port, DWORD code);
// Read time-out in platform milliseconds (default 1000; INFINITE waits until data or a stop).
void SerialSetReadTimeout(HSERIAL port, DWORD milliseconds);
// Write time-out in platform milliseconds (default 30000): a write fails when the peer has taken
// no byte for that long.
void SerialSetWriteTimeout(HSERIAL port, DWORD milliseconds);
BOOL SerialClose(HSERIAL port);

// Every wait of these calls also ends early when the calling thread was abandoned
// (platform::ThreadStopRequested), so a worker stuck on a port can always be stopped.

namespace platform::serial {

// Folder where the ports of this machine appear (env ZELK_SERIAL_DIR; default
// /tmp/zelk-serial-<uid>). Created on first use.
std::string PortDirectory();
void SetPortDirectory(const std::string& dir);

// The short form of a port name: "\\.\wceusbsh001" -> "wceusbsh001", "COM1:" -> "com1". Only
// letters and digits are allowed (at most 32), so a name can never reach outside the port
// directory; nothing for any other name.
std::optional<std::string> PortKey(std::string_view name);

// Whether a port of that name is on the machine now: its peer created it and answers. The file of
// a peer that ended without removing it (a killed handheld's) is no port. A window that asks for
// arrival notices asks this next, for a port that came before it asked.
bool PortPresent(std::string_view name);
// Removes the port's file when its peer is gone (and announces the removal its peer never did);
// true when there was such a file. A port whose peer answers is left alone.
bool ClearStalePort(std::string_view name);

// Line states as the peer sees them.
struct LineState {
    bool dtr = false;
    bool rts = false;
    bool operator==(const LineState&) const = default;
};

// What the opener of a port did, in the order it did it.
struct PeerEvent {
    enum class Kind {
        Data,    // one SerialWrite: `data` holds its bytes
        Lines,   // a modem-line change: `lines` holds the new state
        Closed,  // the opener closed the port or its link broke
    };
    Kind kind = Kind::Data;
    std::vector<std::uint8_t> data;
    LineState lines;
};

// The serving side of a port (the boot loader for the desktop's USB serial port). The port
// appears in the port directory when the peer is created and vanishes with it; at most one opener
// is served at a time: while one is served, others are turned away (ERROR_ACCESS_DENIED), and one
// that comes after the served one closed waits for the peer's next Accept.
//
// Ports arriving and leaving are announced in the file "devices.log" of the port directory, one
// line each: "arrival <key>" or "removal <key>" (see DeviceNotices). Past 16 KB the log starts
// afresh and the full one is kept as "devices.log.old" until the next turn, so the two stay small.
class PortPeer {
  public:
    // Creates the port; null (with the reason in *error) for a bad name or a port that is in use.
    static std::unique_ptr<PortPeer> Create(std::string_view name, std::string* error = nullptr);
    // The same in another port directory than this process's (a handheld's own ports).
    static std::unique_ptr<PortPeer> CreateIn(const std::string& dir, std::string_view name,
                                              std::string* error = nullptr);
    ~PortPeer();
    PortPeer(const PortPeer&) = delete;
    PortPeer& operator=(const PortPeer&) = delete;

    const std::string& Key() const { return key_; }

    // Waits up to `milliseconds` (platform clock) for an opener and serves it. True when one is
    // being served (also when one already was).
    bool Accept(DWORD milliseconds);
    bool Connected() const;
    // The next thing the opener did; nothing when the time-out passed first (or no opener is
    // served). A Closed event ends the service of that opener; Accept serves the next one.
    std::optional<PeerEvent> Next(DWORD milliseconds);
    // Sends bytes to the opener; false when the link broke (then the opener is dropped).
    bool Write(std::span<const std::uint8_t> bytes);
    // Drops the link to the current opener (its reads and writes fail from then on).
    void Disconnect();
    // Removes the port (a removal notice); the peer can do nothing more.
    void Vanish();

  private:
    PortPeer() = default;
    bool Listen(std::string* error);
    void TurnAwayNewcomer();
    std::string key_;
    std::string dir_;
    std::string path_;
    int listenFd_ = -1;
    struct Link;
    std::unique_ptr<Link> link_;
    bool vanished_ = true;  // until the port has appeared
};

// Opens a port of another port directory than this process's, as SerialOpen does.
HSERIAL OpenIn(const std::string& dir, LPCSTR name);
// When a read ends before it has all it asked for (platform milliseconds).
struct ReadTimeouts {
    DWORD totalMs = INFINITE;  // the whole read at most (INFINITE: no limit, 0: only what came)
    DWORD intervalMs = 0;      // once a byte came, between two bytes at most (0: no limit)
    bool firstBytes = false;   // once a byte came, at once with what is there
};
// Reads as SerialRead does, with time-outs of its own.
BOOL ReadTimed(HSERIAL port, void* buffer, DWORD size, DWORD* read, const ReadTimeouts& limits);
// Ends the link at once, from any thread: a read waiting on another thread returns (with what it
// had, or failing), a write stalled there fails, and so does every later call but SerialClose.
void Interrupt(HSERIAL port);
// The bytes that came and were not read yet (taken off the link without waiting).
DWORD Queued(HSERIAL port);
// Whether the peer still serves the port (or bytes it sent are still to be read).
bool Connected(HSERIAL port);

// The arrival and removal notices of the port directory.
struct DeviceNotice {
    bool arrival = false;
    std::string key;
};
class DeviceNotices {
  public:
    // Reads notices written from now on (or, with fromStart, every notice in the log).
    explicit DeviceNotices(bool fromStart = false);
    // The notices written since the last call.
    // A log that started afresh since the last call is read after the rest of the one before.
    std::vector<DeviceNotice> Poll();

  private:
    std::string dir_;
    std::uint64_t inode_ = 0;  // the log read so far (0: none yet)
    std::uint64_t offset_ = 0;
    std::string partial_;
};

}  // namespace platform::serial
