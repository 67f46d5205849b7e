/*
 * Keeps the WLAN module's state in one text file that every process shares. ParseWlan and
 * FormatWlan turn `key value` lines into WlanSettings and back. Load reads the file, or gives the
 * defaults when it is absent. Update does a whole read, change and write while it holds an
 * exclusive flock on a separate ".lock" file. TakeFailure is built on Update, so counting down a
 * requested failure is one step even when several processes call it.
 */
#include "emulator/wlan_module.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cctype>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/core/text.h"

namespace emulator {
namespace {

// The names a `fail` line may carry; WlanFailureNames lists them in this order.
constexpr std::string_view kFailures[] = {"WLConnect",        "WLDisconnect",
                                          "WLOwnMACAddressGet", "WLScanNetworkGet",
                                          "WLScanNetworkResultGet", "SCP1"};

// Decimal digits only: from_chars rejects a sign and the end check rejects trailing text ("12x").
// At most nine digits keeps any value below 10^9 and inside unsigned, so "-1" and "9999999999"
// both give none.
std::optional<unsigned> ParseCount(std::string_view s) {
    unsigned v = 0;
    if (s.empty() || s.size() > 9) return std::nullopt;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

std::string Ipv4Text(std::uint32_t a) {
    return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 0xFF) + "." +
           std::to_string((a >> 8) & 0xFF) + "." + std::to_string(a & 0xFF);
}

// The lock of the settings file: a file of its own beside it, held while one process reads and
// writes.
class FileLock {
  public:
    // flock with LOCK_EX blocks until no other process holds the lock; if opening or locking
    // fails, the descriptor is dropped and Held() is false. Closing the descriptor in the
    // destructor is what releases the lock.
    explicit FileLock(const std::filesystem::path& file) {
        fd_ = ::open((file.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~FileLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool Held() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

}  // namespace

// Tries the current driver's name first, then each STARG1 name; a match that differs only in
// letter case counts.
bool IsWlanAdapterPowerName(std::u16string_view name) {
    if (platform::EqualsNoCase(name, kWlanAdapterPowerName)) return true;
    for (const char16_t* other : kWlanAdapterStargNames)
        if (platform::EqualsNoCase(name, other)) return true;
    return false;
}

// Exact and case-sensitive, unlike the power names.
bool WlanFailure(std::string_view name) {
    for (std::string_view f : kFailures)
        if (f == name) return true;
    return false;
}

// Puts ", " only between names, giving "WLConnect, WLDisconnect, ..." and ending with "SCP1".
std::string WlanFailureNames() {
    std::string names;
    for (std::string_view f : kFailures) names += (names.empty() ? "" : ", ") + std::string(f);
    return names;
}

// Collects the hex digits and checks where separators stand: none before the first digit, none
// after an odd count of digits, and none as the last character. Separators may be mixed, or left
// out between pairs.
std::optional<std::array<std::uint8_t, 6>> ParseMac(std::string_view text) {
    std::string hex;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ':' || c == '-' || c == '.') {
            // A separator stands between two pairs only.
            if (hex.empty() || hex.size() % 2 || i + 1 == text.size()) return std::nullopt;
            continue;
        }
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
        hex += c;
    }
    // Exactly twelve digits: "0011223344" (ten) and "00112233445566" (fourteen) are both refused.
    if (hex.size() != 12) return std::nullopt;
    std::array<std::uint8_t, 6> mac{};
    // Each pair is two hex digits already checked, so stoul cannot throw here.
    for (int i = 0; i < 6; ++i)
        mac[i] = static_cast<std::uint8_t>(std::stoul(hex.substr(i * 2, 2), nullptr, 16));
    return mac;
}

std::optional<std::uint32_t> ParseIpv4(std::string_view text) {
    std::uint32_t address = 0;
    for (int part = 0; part < 4; ++part) {
        const std::size_t dot = text.find('.');
        // Parts 0 to 2 must end at a dot and part 3 must have none, so "10.0.0" fails at part 2
        // and "10.0.0.5." fails at part 3.
        if ((part < 3) != (dot != std::string_view::npos)) return std::nullopt;
        const std::string_view number = text.substr(0, dot);
        unsigned v = 0;
        auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), v);
        // An empty part ("10..0.5"), more than three characters ("1000"), non-digits or a value
        // above 255 refuse the whole address.
        if (number.empty() || number.size() > 3 || ec != std::errc() ||
            end != number.data() + number.size() || v > 255)
            return std::nullopt;
        address = address << 8 | v;
        text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
    }
    return address;
}

std::string FormatWlan(const WlanSettings& s) {
    std::ostringstream out;
    // Twelve hex digits plus the terminator; ParseMac reads this unseparated form back.
    char mac[13];
    std::snprintf(mac, sizeof mac, "%02x%02x%02x%02x%02x%02x", s.mac[0], s.mac[1], s.mac[2],
                  s.mac[3], s.mac[4], s.mac[5]);
    out << "mac " << mac << "\n"
        << "networks " << s.networks << "\n"
        << "link " << (s.link ? 1 : 0) << "\n"
        << "adapter " << static_cast<int>(s.adapter) << "\n"
        << "switched " << s.switched << "\n";
    // A zero count is not written, so a used-up failure leaves no line.
    for (const auto& [name, count] : s.failures)
        if (count) out << "fail " << name << " " << count << "\n";
    for (const auto& [address, name] : s.hosts) out << "host " << Ipv4Text(address) << " " << name << "\n";
    return out.str();
}

// Fills a local WlanSettings starting from the defaults and copies it to *out only when every line
// parsed, so a bad file leaves *out as it was; error may be null.
bool ParseWlan(std::string_view text, WlanSettings* out, std::string* error) {
    WlanSettings s;
    std::istringstream in{std::string(text)};
    std::string line;
    int number = 0;
    // Reports the line being parsed, counted from 1 with skipped empty lines included, and returns
    // false so each check can end with `return bad(...)`.
    const auto bad = [&](const std::string& why) {
        if (error) *error = "wlan.txt line " + std::to_string(number) + ": " + why;
        return false;
    };
    while (std::getline(in, line)) {
        ++number;
        if (line.empty()) continue;
        std::istringstream words(line);
        std::string key, a, b;
        // a is the second word and b is the rest of the line with leading blanks dropped. Only
        // fail and host read b, so a host name may hold spaces, and words after a count are
        // ignored.
        words >> key >> a;
        std::getline(words >> std::ws, b);
        // A key given twice keeps its last value; fail and host lines add map entries keyed by
        // function or address.
        if (key == "mac") {
            auto mac = ParseMac(a);
            if (!mac) return bad("no MAC address: " + a);
            s.mac = *mac;
        } else if (key == "networks" || key == "switched") {
            auto n = ParseCount(a);
            if (!n) return bad("no count: " + a);
            (key == "networks" ? s.networks : s.switched) = *n;
        } else if (key == "link") {
            if (a != "0" && a != "1") return bad("link 0 or 1");
            s.link = a == "1";
        } else if (key == "adapter") {
            auto n = ParseCount(a);
            // The number is cast straight to the power state, so only 0 to 4 pass.
            if (!n || *n > 4) return bad("adapter 0-4");
            s.adapter = static_cast<CEDEVICE_POWER_STATE>(*n);
        } else if (key == "fail") {
            auto n = ParseCount(b);
            if (!WlanFailure(a) || !n) return bad("fail FUNCTION N");
            s.failures[a] = *n;
        } else if (key == "host") {
            auto address = ParseIpv4(a);
            if (!address || b.empty()) return bad("host IP NAME");
            s.hosts[*address] = b;
        } else {
            return bad("unknown key " + key);
        }
    }
    *out = std::move(s);
    return true;
}

bool WlanModule::Load(WlanSettings* out, std::string* error) const {
    std::ifstream in(file_, std::ios::binary);
    // A file that cannot be opened counts as not there yet: *out gets the defaults and the call
    // succeeds.
    if (!in) {
        *out = WlanSettings{};
        return true;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return ParseWlan(text, out, error);
}

bool WlanModule::Update(const std::function<void(WlanSettings&)>& change,
                        std::string* error) const {
    // The lock is taken before Load and released only when `lock` leaves scope after the rename,
    // so no other process's change can fall between this read and this write. When the file holds
    // a bad line, change is never called.
    FileLock lock(file_);
    if (!lock.Held()) {
        if (error) *error = "cannot lock " + file_.string();
        return false;
    }
    WlanSettings s;
    if (!Load(&s, error)) return false;
    change(s);
    // Written beside and renamed over, so a reader never sees half a file.
    const auto temp = file_.string() + ".new";
    {
        // The inner scope closes the stream before the rename; the ".new" name is used only while
        // the lock is held.
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << FormatWlan(s);
        if (!out.flush()) {
            if (error) *error = "cannot write " + temp;
            return false;
        }
    }
    std::error_code ec;
    std::filesystem::rename(temp, file_, ec);
    if (ec) {
        if (error) *error = "cannot write " + file_.string() + ": " + ec.message();
        return false;
    }
    return true;
}

// Errors from Update are dropped: if the lock or the file fails, fail stays false and the call is
// not made to fail. With "fail WLScanNetworkGet 2", the first call takes 2 to 1 and the second
// takes 1 to 0 and erases the entry; both return true. The third finds nothing.
bool WlanModule::TakeFailure(std::string_view name) const {
    bool fail = false;
    Update(
        [&](WlanSettings& s) {
            auto it = s.failures.find(std::string(name));
            if (it != s.failures.end() && it->second > 0) {
                fail = true;
                if (--it->second == 0) s.failures.erase(it);
            }
        },
        nullptr);
    return fail;
}

}  // namespace emulator
