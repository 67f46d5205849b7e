/*
 * Runs the emulated boot loader's download mode and decides each start's action from the boot mode
 * block. RunDownloadMode creates a serial port, accepts openers one at a time, and gives each a
 * Session. The Session turns DTR-framed bytes into commands and streams region data into a
 * StagingArea shared across sessions. Regions reach flash through config.writeFlash only after the
 * whole plan has arrived and its byte sum matches; the done reply carries the status. Between
 * openers the loop checks the optional deadlines for a first host and for a host that left. After
 * a finish, it waits for the desktop's close and then makes the port vanish.
 */
#include "emulator/bootloader/bootloader.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "emulator/bootloader/staging_area.h"
#include "platform/core/clock.h"
#include "platform/core/le.h"
#include "platform/serial/serial.h"
#include "shared/byte_sum.h"
#include "shared/device_records.h"

namespace emulator {

namespace {

using platform::serial::PeerEvent;
using platform::serial::PortPeer;

// Wire values of the protocol. A command is five u32 fields followed by four address/size pairs:
// 20 + 32 = 52 bytes.
constexpr DWORD kCodeHandshake = 0x6655;
constexpr DWORD kCodeDownload = 0x5566;
constexpr DWORD kCodeFinish = 0x1234;
constexpr DWORD kDownloadTag = 0x9988;
constexpr DWORD kReplyReady = 0xAA55;
constexpr DWORD kReplyDone = 0x55AA;
constexpr DWORD kStatusRefused = 0x80;
constexpr DWORD kStatusBadPlan = 1;
constexpr DWORD kStatusBadSum = 2;
constexpr DWORD kStatusFlashFailed = 4;
constexpr std::size_t kCommandSize = 52;
constexpr std::size_t kReplySize = 20;
constexpr DWORD kMaxRegions = 4;
// How long each wait for an opener or port event lasts before the stop flag and the deadlines are
// looked at again.
constexpr DWORD kPollMs = 200;
constexpr DWORD kCloseWaitMs = 10000;

// pairs always holds four entries; count says how many of them the plan uses.
struct Command {
    DWORD code = 0;
    DWORD tag = 0;
    DWORD totalSize = 0;
    DWORD totalSum = 0;
    DWORD count = 0;
    std::array<std::pair<DWORD, DWORD>, kMaxRegions> pairs{};
};

// Reads every field little-endian in wire order. The fixed 52-byte span matches exactly what the
// reads consume: 5 × 4 + 4 × 8.
Command ParseCommand(std::span<const std::uint8_t, kCommandSize> b) {
    le::Reader r(b);
    Command c;
    c.code = r.u32();
    c.tag = r.u32();
    c.totalSize = r.u32();
    c.totalSum = r.u32();
    c.count = r.u32();
    for (auto& p : c.pairs) {
        p.first = r.u32();
        p.second = r.u32();
    }
    return c;
}

enum class SessionEnd { LinkGone, Finished, Stopped };

// One opener of the port, from its first command to its last.
class Session {
  public:
    Session(PortPeer& port, const BootLoaderConfig& config, DownloadStats& stats,
            StagingArea& staging)
        : port_(port), config_(config), stats_(stats), staging_(staging) {}
    // Closes the gate pipes PassGate opened; -1 (never opened) and -2 (open for good) are both
    // skipped.
    ~Session() {
        if (gateFd_ >= 0) ::close(gateFd_);
        if (writeGateFd_ >= 0) ::close(writeGateFd_);
    }

    // While DTR is low, incoming bytes are gathered as a command, and the rising edge to high
    // hands them to OnCommand. While DTR is high, incoming bytes are region data. A Closed event
    // ends the session as LinkGone.
    SessionEnd Serve(const std::atomic<bool>& stop) {
        stop_ = &stop;
        while (!stop) {
            auto e = port_.Next(kPollMs);
            if (!e) continue;
            switch (e->kind) {
                case PeerEvent::Kind::Closed:
                    return SessionEnd::LinkGone;
                case PeerEvent::Kind::Lines: {
                    // Only a low-to-high change counts, so a repeated high notice cannot run the
                    // same command twice.
                    bool rising = !dtr_ && e->lines.dtr;
                    dtr_ = e->lines.dtr;
                    if (!dtr_) {
                        command_.clear();  // DTR low opens a command
                    } else if (rising && !command_.empty()) {
                        std::vector<std::uint8_t> bytes;
                        // The swap empties command_ before the command runs, so its bytes can
                        // never be handled again.
                        bytes.swap(command_);
                        if (auto end = OnCommand(bytes)) return *end;
                    }
                    break;
                }
                case PeerEvent::Kind::Data:
                    // Appending stops once the buffer holds more than 52 bytes; an oversized
                    // command therefore stays oversized and is refused by OnCommand's size check.
                    if (!dtr_) {
                        // A command never exceeds 52 bytes; more is noise that the size check
                        // refuses, so there is no need to keep it.
                        if (command_.size() <= kCommandSize)
                            command_.insert(command_.end(), e->data.begin(), e->data.end());
                    } else if (!OnRegionData(e->data)) {
                        // Only the drop fault makes OnRegionData return false, after it has
                        // already disconnected.
                        return SessionEnd::LinkGone;
                    }
                    break;
            }
        }
        return SessionEnd::Stopped;
    }

  private:
    // Every whole 52-byte command is counted, even when silent, because RunDownloadMode uses the
    // count to tell a host that spoke from a mere look at the port. A silent loader, or one given
    // a wrong-sized command, sends no reply.
    std::optional<SessionEnd> OnCommand(const std::vector<std::uint8_t>& bytes) {
        if (bytes.size() == kCommandSize) ++stats_.commands;
        if (config_.faults.silent || bytes.size() != kCommandSize) return std::nullopt;
        Command c =
            ParseCommand(std::span<const std::uint8_t, kCommandSize>(bytes.data(), kCommandSize));
        switch (c.code) {
            case kCodeHandshake:
                Reply(kReplyReady, config_.faults.refuse ? kStatusRefused : 0);
                break;
            case kCodeDownload:
                // A wrong tag, or a refusing loader, makes the download command a no-op: no plan
                // is made and no done reply comes.
                if (c.tag != kDownloadTag || config_.faults.refuse) break;
                StartDownload(c);
                break;
            case kCodeFinish:
                // written_ lives in this Session, so a finish only ends download mode after a
                // download on the same connection was written with status 0.
                if (c.tag == kDownloadTag && written_) return SessionEnd::Finished;
                break;
            default:
                break;
        }
        return std::nullopt;
    }

    // A plan that does not fit still takes all its bytes, so the done reply comes after the data,
    // but nothing is staged. A total of 0 completes at once, because no data will arrive to do it.
    void StartDownload(const Command& c) {
        plan_ = c;
        expecting_ = true;
        written_ = false;
        received_ = 0;
        status_ = PlanFits(c) ? 0 : kStatusBadPlan;
        if (!staging_.Reserve(status_ == 0 ? c.totalSize : 0)) status_ = kStatusFlashFailed;
        stats_.bytesReceived = 0;
        stats_.regionsWritten = 0;
        if (c.totalSize == 0) Complete();
    }

    // The offset sum is 64-bit so it cannot wrap. For example, with a flash size of 0x100000, a
    // region of 64 bytes at 0x800FFFE0 gives 0xFFFE0 + 64 = 0x100020, which is too large, so
    // status 1. A count above 4 is refused before any pair is read.
    bool PlanFits(const Command& c) const {
        if (c.count > kMaxRegions) return false;
        std::uint64_t total = 0;
        for (DWORD i = 0; i < c.count; ++i) {
            auto [address, size] = c.pairs[i];
            if (address < config_.flashBase) return false;
            std::uint64_t offset = address - config_.flashBase;
            if (offset + size > config_.flashSize) return false;
            total += size;
        }
        return total == c.totalSize && total <= config_.flashSize;
    }

    // False when the link is to be dropped.
    bool OnRegionData(const std::vector<std::uint8_t>& data) {
        // Data arriving with no download planned is dropped and the link kept.
        if (!expecting_) return true;  // nothing announced: not ours to keep
        // PassGate is false only on a stop; returning true keeps the link, and Serve sees the flag
        // at the top of its loop.
        if (!config_.faults.gate.empty() && !PassGate(config_.faults.gate, &gateFd_, *stop_))
            return true;  // stopping: the session ends at its next look at the flag
        // Bytes beyond the plan's total are cut off. Example: total 0x3000 with 0x2F00 received
        // and 0x200 arriving gives take = 0x100.
        std::size_t take = std::min<std::uint64_t>(data.size(), plan_.totalSize - received_);
        // This fires when the piece would reach the count, before it is staged. With a count of
        // 0x1000 and 0x800-byte writes, the second write reaches 0x1000, so the link is cut with
        // only 0x800 received.
        if (auto drop = config_.faults.dropAfterBytes; drop && received_ + take >= *drop) {
            expecting_ = false;
            staging_.Reserve(0);
            port_.Disconnect();
            return false;
        }
        // After a bad plan or a failed reservation, bytes are counted but not kept.
        if (status_ == 0) staging_.Append(std::span<const std::uint8_t>(data.data(), take));
        Pace(take);
        received_ += take;
        stats_.bytesReceived = received_;
        if (received_ == plan_.totalSize) Complete();
        return true;
    }

    // Takes region data no faster than the link's speed: waits until the bytes so far are due.
    void Pace(std::size_t take) {
        // due is the millisecond, counted from the first piece, by which received_ + take bytes
        // may have arrived. Example: at 0x20000 bytes per second, 0x10000 bytes are due at 500 ms;
        // if 300 ms have passed, it sleeps 200.
        if (config_.bytesPerSecond == 0) return;
        // received_ is reset by each StartDownload, so every download starts its own clock.
        if (received_ == 0) paceStart_ = GetTickCount();
        const std::uint64_t due = (received_ + take) * 1000 / config_.bytesPerSecond;
        const std::uint64_t elapsed = GetTickCount() - paceStart_;
        if (due > elapsed) Sleep(static_cast<DWORD>(due - elapsed));
    }

    // The first failure wins: plan or reservation, then byte sum, then the failFlash fault, then
    // the write. Nothing reaches flash unless all earlier checks passed.
    void Complete() {
        expecting_ = false;
        DWORD status = status_;
        const auto staged = staging_.Bytes();
        if (status == 0 && ByteSum(staged.data(), staged.size(), 0) != plan_.totalSum)
            status = kStatusBadSum;
        if (status == 0 && config_.faults.failFlash) status = kStatusFlashFailed;
        if (status == 0) {
            std::vector<FlashPiece> pieces;
            std::size_t at = 0;
            for (DWORD i = 0; i < plan_.count; ++i) {
                auto [address, size] = plan_.pairs[i];
                // Staged bytes hold the regions back to back in plan order. Example: 0x2000 bytes
                // at 0x80000000 and 6000 at 0x80040000 become offset 0 with the first 0x2000
                // bytes, then offset 0x40000 with the next 6000.
                pieces.push_back({address - config_.flashBase, staged.subspan(at, size)});
                at += size;
            }
            // Holds each piece at the write gate; it is false only on a stop, which abandons the
            // whole write.
            auto beforeEach = [this] {
                return config_.faults.writeGate.empty() ||
                       PassGate(config_.faults.writeGate, &writeGateFd_, *stop_);
            };
            // A config without writeFlash reports a failed flash write.
            if (!config_.writeFlash || !config_.writeFlash(pieces, beforeEach))
                status = kStatusFlashFailed;
            else
                stats_.regionsWritten = plan_.count;
        }
        // The staging room is released after every download; the next StartDownload reserves what
        // it needs again.
        staging_.Reserve(0);
        written_ = status == 0;
        Reply(kReplyDone, status);
    }

    // Builds 20 bytes: code, status, four zero bytes, then the 8-byte id at offset 12. A fault id
    // overrides the profile's id.
    void Reply(DWORD code, DWORD status) {
        std::array<std::uint8_t, kReplySize> r{};
        le::Put32(&r[0], code);
        le::Put32(&r[4], status);
        const auto& id =
            config_.faults.hardwareId ? *config_.faults.hardwareId : config_.hardwareId;
        std::copy(id.begin(), id.end(), r.begin() + 12);
        port_.Write(r);
    }

    PortPeer& port_;
    const BootLoaderConfig& config_;
    DownloadStats& stats_;
    // Starts false, so the first high after a command's bytes counts as a rising edge.
    bool dtr_ = false;
    std::vector<std::uint8_t> command_;
    Command plan_;
    bool expecting_ = false;
    bool written_ = false;
    DWORD status_ = 0;
    std::uint64_t received_ = 0;
    // GetTickCount value when the current download's first piece arrived.
    DWORD paceStart_ = 0;
    StagingArea& staging_;
    // Set by Serve; gate waits need it to give up on a stop.
    const std::atomic<bool>* stop_ = nullptr;
    // PassGate's state for the gate pipe: -1 not yet opened, -2 open for good.
    int gateFd_ = -1;
    int writeGateFd_ = -1;
};

// The port `first`, or, when another handheld's boot loader on the same port folder has it, the
// first free of "\\.\wceusbsh001" to "\\.\wceusbsh00100": each boot loader serves a port of
// its own, and the desktop tells them apart by the hardware id they answer with.
std::unique_ptr<PortPeer> CreateDownloadPort(const std::string& first) {
    // The configured name is tried first; the numbered names below are tried only when it is
    // taken.
    if (auto port = PortPeer::Create(first)) return port;
    for (int n = 1; n <= 100; ++n) {
        // n is appended unpadded: n = 2 gives wceusbsh002, n = 10 gives wceusbsh0010.
        const std::string name = "\\\\.\\wceusbsh00" + std::to_string(n);
        if (name == first) continue;
        if (auto port = PortPeer::Create(name)) return port;
    }
    // RunDownloadMode turns this into PortFailed.
    return nullptr;
}

}  // namespace

// Needs at least 4 bytes, a zero second byte and both marks before the mode byte decides. Example:
// {5, 0, 0xA5, 0x00} is Normal.
BootAction DecideBoot(std::span<const std::uint8_t> block) {
    if (block.size() < 4 || block[1] != 0 || block[2] != kBootModeValidMark ||
        block[3] != kBootModeValidMark)
        return BootAction::Normal;
    if (block[0] == kBootModeDownload) return BootAction::Download;
    if (block[0] == kBootModeCleanColdBoot) return BootAction::CleanColdBoot;
    return BootAction::Normal;
}

// -2 passes at once; a path that will not open is set to -2 and passes too. Otherwise it takes one
// byte per pass. End of file, or an error other than EAGAIN or EINTR, closes the pipe and opens
// the gate for good. It returns false only when stop is raised while waiting.
bool PassGate(const std::string& path, int* fd, const std::atomic<bool>& stop) {
    if (*fd == -2) return true;
    if (*fd < 0) *fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (*fd < 0) {
        *fd = -2;
        return true;
    }
    while (!stop) {
        pollfd p{*fd, POLLIN, 0};
        ::poll(&p, 1, 50);
        char step = 0;
        ssize_t n = ::read(*fd, &step, 1);
        if (n == 1) return true;
        if (n == 0) {  // no writer: the gate is open for good
            ::close(*fd);
            *fd = -2;
            return true;
        }
        if (errno != EAGAIN && errno != EINTR) {
            ::close(*fd);
            *fd = -2;
            return true;
        }
    }
    return false;
}

DownloadOutcome BootLoader::RunDownloadMode(const std::atomic<bool>& stop,
                                            DWORD firstOpenerWithinMs, DWORD hostGoneWithinMs) {
    // Room for a whole flash, made ready before the port appears, so the desktop never waits on
    // it; a download that cannot have it now asks again for what it needs.
    StagingArea staging;
    // The flash-sized room is reserved before the port exists, so the first download does not wait
    // for it.
    staging.Reserve(config_.flashSize);
    auto port = CreateDownloadPort(config_.portName);
    if (!port) return DownloadOutcome::PortFailed;
    stats_.portKey = port->Key();
    const std::uint64_t hostDeadline = platform::PlatformMilliseconds() + firstOpenerWithinMs;
    // Set while the last host that spoke has gone without finishing: when it is over, none came.
    std::optional<std::uint64_t> hostGoneDeadline;
    while (!stop) {
        // The deadlines are looked at only while no opener is connected, each time Accept has
        // waited 200 ms in vain. A port that was only opened for a look adds no commands, so it
        // does not count as a host.
        if (!port->Accept(kPollMs)) {
            // Only a host that spoke counts: a look at whether the port is there opens it too.
            if (firstOpenerWithinMs != 0 && stats_.commands == 0 &&
                platform::PlatformMilliseconds() >= hostDeadline) {
                port->Vanish();
                return DownloadOutcome::NoHost;
            }
            if (hostGoneDeadline && platform::PlatformMilliseconds() >= *hostGoneDeadline) {
                port->Vanish();
                return DownloadOutcome::HostGone;
            }
            continue;
        }
        ++stats_.sessions;
        // Faults are refreshed before each opener, so a change to them takes effect from the next
        // connection.
        if (config_.refreshFaults) config_.refreshFaults(&config_.faults);
        // Only a session that brought at least one whole command restarts the host-gone clock; a
        // look at the port leaves it as it was.
        const int commandsBefore = stats_.commands;
        Session session(*port, config_, stats_, staging);
        SessionEnd end = session.Serve(stop);
        if (end == SessionEnd::Stopped) break;
        if (end == SessionEnd::LinkGone && hostGoneWithinMs != 0 &&
            stats_.commands != commandsBefore)
            hostGoneDeadline = platform::PlatformMilliseconds() + hostGoneWithinMs;
        if (end == SessionEnd::Finished) {
            // The desktop closes the port a little after the finish command; the port leaves
            // the bus then (or after a while in any case).
            std::uint64_t until = platform::PlatformMilliseconds() + kCloseWaitMs;
            while (!stop && platform::PlatformMilliseconds() < until) {
                auto e = port->Next(kPollMs);
                if (e && e->kind == PeerEvent::Kind::Closed) break;
            }
            port->Vanish();
            return DownloadOutcome::Finished;
        }
    }
    port->Vanish();
    return DownloadOutcome::Stopped;
}

}  // namespace emulator
