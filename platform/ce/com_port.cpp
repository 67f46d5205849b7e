// A handheld's serial port, over the port's peer in its state folder's ports/ folder.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/ce/device_file.h"
#include "platform/ce/device_state.h"
#include "platform/ce/devices.h"
#include "platform/core/clock.h"
#include "platform/core/text.h"

namespace ce {
namespace {

// How often a port without a peer looks for one, and a waiting WaitCommEvent at its port (real
// time: the host's own latency, not a wait of the programs).
constexpr auto kLookEvery = std::chrono::milliseconds(2);

}  // namespace

// Every port's files live in this folder, named by the port key: <key>.lock for the one opener,
// <key>.line for the settings, and <key>.port for the peer's socket.
std::filesystem::path PortFolder(const std::filesystem::path& stateDir) {
    return stateDir / "ports";
}

// Formats the settings as "baud,bits,parity,stop". With the defaults Open sets (9600, 8, NOPARITY,
// ONESTOPBIT), the text is "9600,8,N,1". A Parity past 4 or a StopBits past 2 shows as "?" instead
// of indexing past the tables.
std::string LineSettingsText(const DCB& dcb) {
    static const char* const parity[] = {"N", "O", "E", "M", "S"};
    static const char* const stop[] = {"1", "1.5", "2"};
    return std::to_string(dcb.BaudRate) + "," + std::to_string(dcb.ByteSize) + "," +
           (dcb.Parity < 5 ? parity[dcb.Parity] : "?") + "," +
           (dcb.StopBits < 3 ? stop[dcb.StopBits] : "?");
}

std::filesystem::path PortLineFile(const std::filesystem::path& stateDir, const std::string& key) {
    return PortFolder(stateDir) / (key + ".line");
}

// Failures are silent: the port works without the file. SetState calls this under lock_, and Open
// calls it before the port is handed out.
void ComPort::PublishLine() {
    // Whole or not at all: written aside, then put in place.
    const std::string path = dir_ + "/" + key_ + ".line";
    const std::string aside = path + ".new";
    const std::string text = LineSettingsText(dcb_) + "\n";
    // O_TRUNC clears a leftover .new from an earlier failed try. O_NOFOLLOW makes the open fail if
    // that name is a symbolic link.
    const int fd = ::open(aside.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    // A short write counts as a failure, so a partial line is never renamed into place.
    const bool whole = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    // rename replaces the old file in one step, so a reader sees either the old settings or the
    // new ones. On any failure, the aside file is removed and the old .line stays.
    if (!whole || ::rename(aside.c_str(), path.c_str()) != 0) ::unlink(aside.c_str());
}

std::unique_ptr<ComPort> ComPort::Open(const std::filesystem::path& stateDir,
                                       std::u16string_view name, DWORD* error) {
    // A name PortKey rejects, or an empty state folder, fails with ERROR_INVALID_NAME before any
    // file is created.
    const auto key = platform::serial::PortKey(platform::WideToUtf8(name));
    if (!key || stateDir.empty()) {
        *error = ERROR_INVALID_NAME;
        return nullptr;
    }
    std::unique_ptr<ComPort> port(new ComPort);
    port->dir_ = PortFolder(stateDir).string();
    port->key_ = *key;
    ::mkdir(port->dir_.c_str(), 0700);
    // One opener at a time, across the handheld's processes: the lock goes with the process.
    port->lockFd_ = ::open((port->dir_ + "/" + *key + ".lock").c_str(),
                           O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    // LOCK_NB makes a second opener fail at once with ERROR_ACCESS_DENIED instead of blocking. The
    // lock lasts until the destructor closes lockFd_.
    if (port->lockFd_ < 0 || ::flock(port->lockFd_, LOCK_EX | LOCK_NB) != 0) {
        // Not this one's port: nothing of the opener's may go with it.
        if (port->lockFd_ >= 0) ::close(port->lockFd_);
        // lockFd_ at -1 keeps the destructor from removing the .line file, which belongs to
        // whoever holds the lock.
        port->lockFd_ = -1;
        *error = ERROR_ACCESS_DENIED;
        return nullptr;
    }
    // The settings before any SetState are 9600 baud, 8 data bits, no parity, one stop bit and
    // binary mode.
    port->dcb_.DCBlength = sizeof(DCB);
    port->dcb_.BaudRate = CBR_9600;
    port->dcb_.fBinary = 1;
    port->dcb_.ByteSize = 8;
    port->dcb_.Parity = NOPARITY;
    port->dcb_.StopBits = ONESTOPBIT;
    port->PublishLine();
    // A peer that serves the port already takes it at once; its lines are up from the start, not
    // a change for the first WaitCommEvent.
    if (auto link = port->Link()) port->wasConnected_ = platform::serial::Connected(link.get());
    return port;
}

ComPort::~ComPort() {
    // The link goes first, so the peer sees the close before the lock is released and another
    // opener can take the port.
    link_.reset();
    // The settings go with the opener, before the port is free for the next one.
    if (lockFd_ >= 0) ::unlink((dir_ + "/" + key_ + ".line").c_str());
    if (lockFd_ >= 0) ::close(lockFd_);
}

// The link is made lazily: while none is held, each call looks for the <key>.port socket and opens
// it. Once Closed has run, it returns the emptied link_ and never connects again. A fresh link
// gets DTR and RTS replayed, so a peer taken late sees the lines the program already set.
std::shared_ptr<SerialPort> ComPort::Link() {
    std::lock_guard<std::mutex> g(lock_);
    if (link_ || closed_) return link_;
    const std::string path = dir_ + "/" + key_ + ".port";
    struct stat st {};
    // A missing name, or a file that is not a socket, just means "no peer yet", and OpenIn is not
    // tried.
    if (::stat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return nullptr;
    HSERIAL opened = platform::serial::OpenIn(dir_, key_.c_str());
    if (!opened) return nullptr;
    // SerialClose runs when the last holder lets go. A Read still holding the link keeps it open
    // after DropLink or Closed resets link_.
    link_ = std::shared_ptr<SerialPort>(opened, [](SerialPort* p) { SerialClose(p); });
    if (dtr_) SerialIoControl(opened, IOCTL_SERIAL_SET_DTR);
    if (rts_) SerialIoControl(opened, IOCTL_SERIAL_SET_RTS);
    return link_;
}

// The link is forgotten only if it is still the one the caller used. A newer link that another
// thread already took stays.
void ComPort::DropLink(const std::shared_ptr<SerialPort>& link) {
    std::lock_guard<std::mutex> g(lock_);
    if (link_ == link) link_.reset();
}

// Marks the port closed and interrupts a read blocked in the link. Waiters in Until see closed_ on
// their next turn. The link is moved out under lock_ and interrupted outside it, so no call waits
// on lock_ meanwhile.
void ComPort::Closed() {
    std::shared_ptr<SerialPort> link;
    {
        std::lock_guard<std::mutex> g(lock_);
        closed_ = true;
        link = std::move(link_);
    }
    if (link) platform::serial::Interrupt(link.get());
}

// Retries step on the current link, sleeping kLookEvery between tries, until step returns a value.
// A close or a thread stop ends the loop through onStop, which gets true only for the close. lock_
// is not held while step runs, so other calls go on during a wait.
template <typename Step, typename OnStop>
BOOL ComPort::Until(Step step, OnStop onStop) {
    for (;;) {
        bool closed;
        {
            std::lock_guard<std::mutex> g(lock_);
            closed = closed_;
        }
        if (closed || platform::ThreadStopRequested()) return onStop(closed);
        // Link is asked again on every turn: step gets nullptr while no peer serves the port, and
        // a peer that appears mid-wait is taken up.
        if (std::optional<BOOL> done = step(Link())) return *done;
        std::this_thread::sleep_for(kLookEvery);
    }
}

BOOL ComPort::Read(void* buffer, DWORD size, DWORD* read) {
    if (read) *read = 0;
    if (!buffer && size) return Fail(ERROR_INVALID_PARAMETER);
    COMMTIMEOUTS t;
    {
        std::lock_guard<std::mutex> g(lock_);
        t = timeouts_;
    }
    platform::serial::ReadTimeouts limits;
    // Interval MAXDWORD with both totals zero means return at once with whatever is queued,
    // possibly nothing.
    if (t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == 0 &&
        t.ReadTotalTimeoutConstant == 0) {
        limits.totalMs = 0;  // what has come, at once
    } else if (t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == MAXDWORD &&
               t.ReadTotalTimeoutConstant != 0 && t.ReadTotalTimeoutConstant != MAXDWORD) {
        // Interval and multiplier MAXDWORD, with a constant strictly between zero and MAXDWORD,
        // means wait up to the constant for a first byte.
        limits.totalMs = t.ReadTotalTimeoutConstant;  // for the first byte; then what has come
        limits.firstBytes = true;
    } else {
        // Total = multiplier × size + constant, in 64 bits, clamped below INFINITE so it never
        // reads as "no limit". For example, multiplier 10, constant 200 and size 10 give 300 ms.
        // With both zero, totalMs stays as ReadTimeouts starts it.
        if (t.ReadTotalTimeoutMultiplier || t.ReadTotalTimeoutConstant) {
            const std::uint64_t ms =
                std::uint64_t{t.ReadTotalTimeoutMultiplier} * size + t.ReadTotalTimeoutConstant;
            limits.totalMs = static_cast<DWORD>(std::min<std::uint64_t>(ms, INFINITE - 1));
        }
        // Here an interval of MAXDWORD turns the gap limit off as 0.
        limits.intervalMs = t.ReadIntervalTimeout == MAXDWORD ? 0 : t.ReadIntervalTimeout;
    }
    // total budgets the whole call. Each turn passes only what is left, so reconnecting after a
    // lost peer does not restart the clock. For example, with total 300 and 120 ms spent, the next
    // ReadTimed gets 180.
    const DWORD total = limits.totalMs;
    const std::uint64_t start = platform::PlatformMilliseconds();
    return Until(
        [&](const std::shared_ptr<SerialPort>& link) -> std::optional<BOOL> {
            // An INFINITE budget is left as it is, never counted down to a finite one.
            if (total != INFINITE) {
                const std::uint64_t spent = platform::PlatformMilliseconds() - start;
                limits.totalMs = spent >= total ? 0 : static_cast<DWORD>(total - spent);
            }
            if (link) {
                DWORD got = 0;
                const BOOL ok = platform::serial::ReadTimed(link.get(), buffer, size, &got, limits);
                if (read) *read = got;
                if (ok) return TRUE;
                // A failed ReadTimed is not reported. The next turn looks for a new peer within
                // what is left of the budget.
                DropLink(link);  // the peer went (or the handle closed): the line is silent
                return std::nullopt;
            }
            // With no peer and the budget spent, the read succeeds with nothing, as on a silent
            // line. With budget left, it keeps looking.
            if (limits.totalMs == 0) return TRUE;
            return std::nullopt;
        },
        // A closed handle ends the read failing, unless bytes came before it closed.
        [&](bool closed) { return closed && !(read && *read) ? Fail(ERROR_OPERATION_ABORTED) : TRUE; });
}

// Write is a single try with no waiting. On a failure, the bytes sent so far are still reported,
// and the link is dropped so the next call looks for a new peer.
BOOL ComPort::Write(const void* buffer, DWORD size, DWORD* written) {
    if (written) *written = 0;
    if (!buffer && size) return Fail(ERROR_INVALID_PARAMETER);
    if (auto link = Link()) {
        DWORD sent = 0;
        if (!SerialWrite(link.get(), buffer, size, &sent)) {
            DropLink(link);
            if (written) *written = sent;
            return Fail(ERROR_WRITE_FAULT);
        }
        if (written) *written = sent;
        return TRUE;
    }
    // No peer on the line: the bytes go out to nobody, as on a port with no cable.
    if (written) *written = size;
    return TRUE;
}

// dtr_ and rts_ are recorded first so Link can replay them on a later link. Any code other than
// the two DTR codes sets rts_ to (code == SET_RTS), so only the four line codes may come here, as
// IoControl and Escape ensure. A failing ioctl drops the link yet still returns TRUE, since the
// state is kept.
BOOL ComPort::Lines(DWORD code) {
    {
        std::lock_guard<std::mutex> g(lock_);
        if (code == IOCTL_SERIAL_SET_DTR || code == IOCTL_SERIAL_CLR_DTR)
            dtr_ = code == IOCTL_SERIAL_SET_DTR;
        else
            rts_ = code == IOCTL_SERIAL_SET_RTS;
    }
    if (auto link = Link(); link && !SerialIoControl(link.get(), code)) DropLink(link);
    return TRUE;
}

BOOL ComPort::IoControl(DWORD code, void*, DWORD, void*, DWORD, DWORD* returned) {
    if (returned) *returned = 0;
    switch (code) {
        case IOCTL_SERIAL_SET_DTR:
        case IOCTL_SERIAL_CLR_DTR:
        case IOCTL_SERIAL_SET_RTS:
        case IOCTL_SERIAL_CLR_RTS:
            return Lines(code);
        default:
            return Fail(ERROR_INVALID_PARAMETER);
    }
}

BOOL ComPort::GetState(DCB* dcb) {
    if (!dcb) return Fail(ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> g(lock_);
    *dcb = dcb_;
    return TRUE;
}

// These ranges match LineSettingsText's tables, so a published line never shows "?". DCBlength is
// forced to sizeof(DCB) whatever the caller passed.
BOOL ComPort::SetState(const DCB* dcb) {
    if (!dcb || dcb->BaudRate == 0 || dcb->ByteSize < 5 || dcb->ByteSize > 8 || dcb->Parity > 4 ||
        dcb->StopBits > 2)
        return Fail(ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> g(lock_);
    dcb_ = *dcb;
    dcb_.DCBlength = sizeof(DCB);
    PublishLine();
    return TRUE;
}

BOOL ComPort::Setup(DWORD inQueue, DWORD outQueue) {
    std::lock_guard<std::mutex> g(lock_);
    inQueue_ = inQueue;
    outQueue_ = outQueue;
    return TRUE;
}

// maskChanges_ counts every SetMask call, so a waiting WaitEvent sees its mask replaced even by
// the same value.
BOOL ComPort::SetMask(DWORD mask) {
    std::lock_guard<std::mutex> g(lock_);
    mask_ = mask;
    ++maskChanges_;
    return TRUE;
}

BOOL ComPort::GetMask(DWORD* mask) {
    if (!mask) return Fail(ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> g(lock_);
    *mask = mask_;
    return TRUE;
}

BOOL ComPort::WaitEvent(DWORD* events) {
    if (!events) return Fail(ERROR_INVALID_PARAMETER);
    *events = 0;
    DWORD mask, changes;
    {
        std::lock_guard<std::mutex> g(lock_);
        mask = mask_;
        changes = maskChanges_;
    }
    // A zero mask fails at once, since no event could end the wait.
    if (mask == 0) return Fail(ERROR_INVALID_PARAMETER);
    // A thread stop, as opposed to a close, fails with ERROR_INVALID_HANDLE.
    return Until(
        [&](const std::shared_ptr<SerialPort>& link) -> std::optional<BOOL> {
            {
                std::lock_guard<std::mutex> g(lock_);
                if (maskChanges_ != changes) return TRUE;  // SetCommMask ended the wait: no event
            }
            const bool connected = link && platform::serial::Connected(link.get());
            // Received bytes are checked before the connection, so bytes left by a peer that went
            // are still reported before its link is dropped.
            if ((mask & EV_RXCHAR) && link && platform::serial::Queued(link.get()) > 0) {
                *events = EV_RXCHAR;
                return TRUE;
            }
            if (link && !connected) DropLink(link);
            std::lock_guard<std::mutex> g(lock_);
            // wasConnected_ is updated on every turn, even when the mask ignores line events, so a
            // later wait reports only newer changes. When a peer leaves, connected goes from true
            // to false, and the events are the mask's CTS, DSR and RLSD bits.
            const bool changed = connected != wasConnected_;
            wasConnected_ = connected;
            const DWORD lines = mask & (EV_CTS | EV_DSR | EV_RLSD);
            if (changed && lines) {
                *events = lines;
                return TRUE;
            }
            return std::nullopt;
        },
        [](bool closed) { return Fail(closed ? ERROR_OPERATION_ABORTED : ERROR_INVALID_HANDLE); });
}

BOOL ComPort::SetTimeouts(const COMMTIMEOUTS* timeouts) {
    if (!timeouts) return Fail(ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> g(lock_);
    timeouts_ = *timeouts;
    return TRUE;
}

BOOL ComPort::GetTimeouts(COMMTIMEOUTS* timeouts) {
    if (!timeouts) return Fail(ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> g(lock_);
    *timeouts = timeouts_;
    return TRUE;
}

// Never reports error bits. Only cbInQue is filled in, from the link's queue, and it stays 0 while
// there is no peer.
BOOL ComPort::ClearError(DWORD* errors, COMSTAT* stat) {
    if (errors) *errors = 0;
    if (stat) *stat = COMSTAT{};
    if (auto link = Link()) {
        const DWORD queued = platform::serial::Queued(link.get());
        if (stat) stat->cbInQue = queued;
        // A peer that went is let go once its last bytes were read, so the next one is taken.
        if (queued == 0 && !platform::serial::Connected(link.get())) DropLink(link);
    }
    return TRUE;
}

// Flags outside the four PURGE bits are rejected. Only PURGE_RXCLEAR acts, clearing the link's
// received bytes; the other three are accepted with no effect.
BOOL ComPort::Purge(DWORD flags) {
    if (flags & ~(PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR))
        return Fail(ERROR_INVALID_PARAMETER);
    if (flags & PURGE_RXCLEAR)
        if (auto link = Link()) SerialPurge(link.get());
    return TRUE;
}

BOOL ComPort::Escape(DWORD function) {
    switch (function) {
        case SETDTR:
            return Lines(IOCTL_SERIAL_SET_DTR);
        case CLRDTR:
            return Lines(IOCTL_SERIAL_CLR_DTR);
        case SETRTS:
            return Lines(IOCTL_SERIAL_SET_RTS);
        case CLRRTS:
            return Lines(IOCTL_SERIAL_CLR_RTS);
        case SETXOFF:
        case SETXON:
        case SETBREAK:
        case CLRBREAK:
        case SETIR:
        case CLRIR:
            return TRUE;  // nothing the peer sees
        default:
            return Fail(ERROR_INVALID_PARAMETER);
    }
}

// Uses the same connected test as WaitEvent: all three lines are on while a peer is connected, and
// all are off otherwise.
BOOL ComPort::ModemStatus(DWORD* status) {
    if (!status) return Fail(ERROR_INVALID_PARAMETER);
    auto link = Link();
    const bool connected = link && platform::serial::Connected(link.get());
    *status = connected ? MS_CTS_ON | MS_DSR_ON | MS_RLSD_ON : 0;
    return TRUE;
}

}  // namespace ce
