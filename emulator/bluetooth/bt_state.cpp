/*
 * Keeps the Bluetooth state in a text file of key=value lines in the state folder. FormatState
 * writes every field and ParseState reads them back leniently. Load and Modify wrap these in
 * flock: readers share the file, while Modify reads, changes and rewrites it under one exclusive
 * lock. The address, service and count parsers are also used by the control command.
 */
#include "emulator/bluetooth/bt_state.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "platform/core/text.h"

namespace emulator::bt {
namespace {

// SppName and ParseSpp both index this array by the Spp value, so its order must be the enum's
// order.
constexpr std::string_view kSppNames[] = {"none", "echo", "silent", "garbled", "refuse", "drop"};

std::string CountText(unsigned n) {
    return n == kAlways ? "always" : std::to_string(n);
}

// Takes the whole text only: trailing characters or an empty string give nothing.
std::optional<unsigned> ParseUnsigned(std::string_view text) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

// "always" stands for kAlways, the count TakeFailure never runs down.
std::optional<unsigned> ParseCount(std::string_view text) {
    if (text == "always") return kAlways;
    return ParseUnsigned(text);
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads the whole file behind `fd` from its start.
bool ReadAll(int fd, std::string* out) {
    out->clear();
    char buffer[4096];
    // pread from offset 0 reads the whole file whatever the descriptor's position is; EINTR is
    // retried.
    off_t at = 0;
    for (;;) {
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        out->append(buffer, static_cast<std::size_t>(n));
        at += n;
        // A read past 1 MiB is reported as a failed read.
        if (out->size() > (1u << 20)) return false;  // no state is this large
    }
}

}  // namespace

std::string_view SppName(Spp spp) {
    // There is no range check: `spp` must be one of the named values.
    return kSppNames[static_cast<int>(spp)];
}

std::optional<Spp> ParseSpp(std::string_view name) {
    for (int i = 0; i < static_cast<int>(std::size(kSppNames)); ++i)
        if (kSppNames[i] == name) return static_cast<Spp>(i);
    return std::nullopt;
}

std::optional<Address> ParseAddress(std::string_view text) {
    Address a{};
    std::size_t at = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Colons are skipped only when the text is 17 characters long, as in "00:11:22:33:44:55";
        // "001122334455" reads without them, and any other length fails.
        if (i > 0 && at < text.size() && text[at] == ':' && text.size() == 17) ++at;
        if (at + 2 > text.size()) return std::nullopt;
        const int hi = HexDigit(text[at]);
        const int lo = HexDigit(text[at + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        a[i] = static_cast<std::uint8_t>(hi * 16 + lo);
        at += 2;
    }
    if (at != text.size()) return std::nullopt;
    return a;
}

std::string AddressText(const Address& a) {
    return platform::HexDigits(a);
}

// 0 means no failure, and kAlways fails without counting down; any other count fails and drops by
// one, so a count of 2 fails twice and then stops.
bool TakeFailure(unsigned& count) {
    if (count == 0) return false;
    if (count != kAlways) --count;
    return true;
}

std::string FormatState(const State& s) {
    std::string t;
    t += "radio=" + std::to_string(s.radio ? 1 : 0) + "\n";
    t += "tray=" + std::to_string(s.tray ? 1 : 0) + "\n";
    t += "address=" + AddressText(s.address) + "\n";
    t += "com=" + std::to_string(s.com) + "\n";
    t += "hold=" + std::to_string(s.hold ? 1 : 0) + "\n";
    t += "fail_local=" + CountText(s.failLocal) + "\n";
    t += "fail_inquiry=" + CountText(s.failInquiry) + "\n";
    // Writes one peer line each, in list order, so ParseState rebuilds the list in the same order.
    for (const Peer& p : s.peers)
        t += "peer=" + AddressText(p.address) + " " + std::string(SppName(p.spp)) + "\n";
    t += "tray_status=" + std::to_string(s.trayStatus) + "\n";
    t += "tray_on=" + std::to_string(s.trayOn) + "\n";
    t += "tray_off=" + std::to_string(s.trayOff) + "\n";
    t += "inquiries=" + std::to_string(s.inquiries) + "\n";
    t += "refused=" + std::to_string(s.refused) + "\n";
    t += "spp_received=" + std::to_string(s.sppReceived) + "\n";
    return t;
}

State ParseState(std::string_view text) {
    State s;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        const std::size_t eq = line.find('=');
        // Lines without '=' and unknown keys are skipped; a value that does not parse, or a flag
        // other than "0" or "1", leaves the field at its default.
        if (eq == std::string_view::npos) continue;
        const std::string_view key = line.substr(0, eq);
        const std::string_view value = line.substr(eq + 1);
        const auto flag = [&](bool& field) {
            if (value == "0" || value == "1") field = value == "1";
        };
        const auto number = [&](unsigned& field, bool count) {
            if (auto n = count ? ParseCount(value) : ParseUnsigned(value)) field = *n;
        };
        if (key == "radio") {
            flag(s.radio);
        } else if (key == "tray") {
            flag(s.tray);
        } else if (key == "hold") {
            flag(s.hold);
        } else if (key == "address") {
            if (auto a = ParseAddress(value)) s.address = *a;
        } else if (key == "com") {
            // A COM number outside 1..kMaxCom is ignored.
            if (auto n = ParseUnsigned(value); n && *n >= 1 && *n <= kMaxCom) s.com = *n;
        } else if (key == "fail_local") {
            number(s.failLocal, true);
        } else if (key == "fail_inquiry") {
            number(s.failInquiry, true);
        } else if (key == "peer") {
            const std::size_t blank = value.find(' ');
            auto a = ParseAddress(value.substr(0, blank));
            // A peer line with no blank has no service; one with a blank needs a known service
            // name, or the line is dropped.
            auto spp = blank == std::string_view::npos ? std::optional<Spp>(Spp::None)
                                                       : ParseSpp(value.substr(blank + 1));
            if (a && spp) s.peers.push_back({*a, *spp});
        } else if (key == "tray_status") {
            number(s.trayStatus, false);
        } else if (key == "tray_on") {
            number(s.trayOn, false);
        } else if (key == "tray_off") {
            number(s.trayOff, false);
        } else if (key == "inquiries") {
            number(s.inquiries, false);
        } else if (key == "refused") {
            number(s.refused, false);
        } else if (key == "spp_received") {
            number(s.sppReceived, false);
        }
    }
    return s;
}

std::filesystem::path StateFile(const std::filesystem::path& stateDir) {
    return stateDir / "bluetooth.txt";
}

State Load(const std::filesystem::path& stateDir) {
    const int fd = ::open(StateFile(stateDir).c_str(), O_RDONLY | O_CLOEXEC);
    // A missing file gives the default state.
    if (fd < 0) return State{};
    std::string text;
    // The shared lock keeps this read from interleaving with a Modify's rewrite; closing the
    // descriptor releases it.
    while (::flock(fd, LOCK_SH) != 0 && errno == EINTR) {
    }
    const bool read = ReadAll(fd, &text);
    ::close(fd);
    // A failed or oversized read also gives the defaults.
    return read ? ParseState(text) : State{};
}

bool Modify(const std::filesystem::path& stateDir, const std::function<bool(State&)>& change,
            std::string* error) {
    const auto path = StateFile(stateDir);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    const auto fail = [&](const char* what) {
        if (error) *error = std::string(what) + " " + path.string() + ": " + std::strerror(errno);
        if (fd >= 0) ::close(fd);
        return false;
    };
    if (fd < 0) return fail("cannot open");
    // The exclusive lock is held from the read until the close after the write, so two Modify
    // calls cannot lose each other's change.
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) return fail("cannot lock");
    }
    std::string text;
    if (!ReadAll(fd, &text)) return fail("cannot read");
    State s = ParseState(text);
    // When the change declines, nothing is written; the lock goes with the close, and the call
    // still counts as success.
    if (!change(s)) {
        ::close(fd);
        return true;
    }
    const std::string out = FormatState(s);
    // The file is truncated and then written from offset 0, so a shorter state leaves no tail of
    // the old one.
    if (::ftruncate(fd, 0) != 0) return fail("cannot write");
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n =
            ::pwrite(fd, out.data() + done, out.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail("cannot write");
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return true;
}

}  // namespace emulator::bt
