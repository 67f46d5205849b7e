/*
 * Builds and parses the text of the library's files as byte strings. The writers join fixed
 * prefixes with AddressDigits; the readers check the same prefixes and accept only complete runs
 * of twelve hexadecimal digits of either case, tested by TwelveHexDigits through HexValue.
 * ReadServerIds cuts the text into reads capped at kServerReadBytes, trims line ends and decodes
 * each acceptable NAME:ADDRESS line into address bytes.
 */
#include "device/linkprobe/link_files.h"

#include "platform/core/text.h"

namespace linkprobe {
namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Only the first 12 characters are checked: longer input can pass, shorter input always fails.
bool TwelveHexDigits(std::string_view s) {
    if (s.size() < 12) return false;
    for (std::size_t i = 0; i < 12; ++i)
        if (HexValue(s[i]) < 0) return false;
    return true;
}

}  // namespace

std::string AddressDigits(const Address& a) {
    return platform::HexDigits(a);
}

std::string BtidText(const Address& local) {
    return "btid:" + AddressDigits(local);
}

std::string AbtidText(const std::vector<std::string>& found) {
    std::string s = "abtid:";
    // Entries are joined as given, without any check of their digits.
    for (std::size_t i = 0; i < found.size(); ++i) {
        if (i > 0) s += ",";
        s += found[i];
    }
    return s;
}

std::string MasterText(const Address& server, bool passed) {
    std::string s = "s:" + std::string(kEchoText) + " btid:" + AddressDigits(server);
    if (!passed) s += " Failed";
    return s;
}

std::optional<std::string> ReadBtid(std::string_view bytes) {
    // 17 is the 5-byte prefix plus 12 digits; kBtidFailed is long enough but fails the digit test
    // at offset 5.
    if (bytes.size() < 17 || bytes.substr(0, 5) != "btid:") return std::nullopt;
    const std::string_view digits = bytes.substr(5, 12);
    if (!TwelveHexDigits(digits)) return std::nullopt;
    return std::string(digits);
}

std::vector<std::string> ReadAbtid(std::string_view bytes) {
    std::vector<std::string> found;
    if (bytes.substr(0, 6) != "abtid:") return found;
    std::size_t at = 6;
    // "abtid:0123456789AB,00112233445" yields one entry: after the comma only 11 bytes remain, so
    // the loop ends.
    while (at + 12 <= bytes.size() && TwelveHexDigits(bytes.substr(at, 12))) {
        found.emplace_back(bytes.substr(at, 12));
        at += 12;
        // Anything but a comma right after an entry ends the list there.
        if (at == bytes.size() || bytes[at] != ',') break;
        ++at;
    }
    return found;
}

std::vector<ServerLine> ReadServerIds(std::string_view text) {
    std::vector<ServerLine> servers;
    while (!text.empty()) {
        // One read: up to and with the line feed, at most 99 bytes (a longer line is several).
        std::size_t take = text.find('\n');
        take = take == std::string_view::npos ? text.size() : take + 1;
        // A 150-byte line without a line feed in its first 99 bytes is taken as a 99-byte read,
        // then a 51-byte one, each parsed as its own line.
        if (take > kServerReadBytes) take = kServerReadBytes;
        std::string_view line = text.substr(0, take);
        text.remove_prefix(take);
        if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
        // A CR is removed only when it is the last byte left after the line feed is taken off.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // The first colon splits the line, so later colons stay in the address text; an empty name
        // is allowed.
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view name = line.substr(0, colon);
        const std::string_view addressText = line.substr(colon + 1);
        if (addressText.empty() || name.size() > kServerFieldChars ||
            addressText.size() > kServerFieldChars)
            continue;
        ServerLine s;
        s.name = name;
        s.addressText = addressText;
        // An address text that does not give six pairs leaves the address zero; the line is
        // still a server.
        if (TwelveHexDigits(addressText))
            for (std::size_t i = 0; i < 6; ++i)
                s.address[i] = static_cast<std::uint8_t>(HexValue(addressText[2 * i]) * 16 +
                                                         HexValue(addressText[2 * i + 1]));
        servers.push_back(std::move(s));
    }
    return servers;
}

std::string PairsWithColons(std::string_view digits) {
    std::string s;
    // Stops after 12 digits and drops an odd last digit: "0A1B2C3D4E5F" gives "0A:1B:2C:3D:4E:5F",
    // and "0A1B2" gives "0A:1B".
    for (std::size_t i = 0; i + 1 < digits.size() && i < 12; i += 2) {
        if (!s.empty()) s += ":";
        s += digits.substr(i, 2);
    }
    return s;
}

}  // namespace linkprobe
