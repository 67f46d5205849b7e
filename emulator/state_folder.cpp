/*
 * Keeps the emulated handheld's state folder: a text profile of key = value lines, a flash image,
 * fixed-size files for the boot-shared page, frame buffer and registers, and small run files for
 * the screen turn, clock offset and OS info. Ensure creates what is missing, normalising the
 * profile and generating a ROM image from it. BootOs reads the ROM identity back out of the flash,
 * writes the OS info and pushes CPU settings into the shared page. Whole-file rewrites go through
 * a side file and a rename. Wake words signal device and screen-shape changes, and an open-file
 * lock on the link lock file marks a desktop link as up.
 */
#include "emulator/state_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>

#include "emulator/peripherals.h"
#include "platform/core/le.h"
#include "platform/core/text.h"
#include "platform/core/wake_word.h"
#include "shared/device_records.h"
#include "shared/rom_identity.h"

namespace fs = std::filesystem;

namespace emulator {
namespace {

// The media player's refusals by their number in the profile.
constexpr const char* kPlayerRefusals[] = {"none", "advise", "display_option"};

// Strips spaces, tabs and carriage returns at both ends only, so a CRLF line loses its trailing
// carriage return; callers split on newlines before trimming.
std::string Trim(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
    return std::string(s.substr(b, e - b));
}

// Accepts decimal, or hexadecimal after 0x/0X, once trimmed, and refuses signs, trailing text and
// anything above 32 bits. For example, " 0x0409 " parses in base 16 to 1033, while "0x" alone is
// too short for the hex path and fails as decimal because the x is left over.
bool ParseNumber(std::string_view text, DWORD* out) {
    std::string t = Trim(text);
    if (t.empty()) return false;
    int base = 10;
    std::string_view digits = t;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits.remove_prefix(2);
    }
    // Parsed into 64 bits so that a value such as 0x100000000 is seen and refused instead of
    // wrapping.
    std::uint64_t v = 0;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, base);
    if (ec != std::errc() || ptr != digits.data() + digits.size() || v > 0xFFFFFFFFull)
        return false;
    *out = static_cast<DWORD>(v);
    return true;
}

// Drops space, colon, hyphen, tab and CR anywhere in the text, then needs exactly two hex digits
// per byte: "ab:cd" and "abcd" both give {0xAB, 0xCD}. Bytes are stored as they parse, so a
// failure part way can leave the first bytes of *out overwritten.
template <std::size_t N>
bool ParseHexBytes(std::string_view text, std::array<std::uint8_t, N>* out) {
    std::string t;
    for (char c : text)
        if (c != ' ' && c != ':' && c != '-' && c != '\t' && c != '\r') t += c;
    if (t.size() != N * 2) return false;
    for (std::size_t i = 0; i < N; ++i) {
        unsigned v = 0;
        auto [ptr, ec] = std::from_chars(t.data() + 2 * i, t.data() + 2 * i + 2, v, 16);
        if (ec != std::errc() || ptr != t.data() + 2 * i + 2) return false;
        (*out)[i] = static_cast<std::uint8_t>(v);
    }
    return true;
}

template <std::size_t N>
std::string HexBytes(const std::array<std::uint8_t, N>& b) {
    return platform::HexDigits(b);
}

// Prints at least four upper-case hex digits after 0x and wider values whole: 0x409 gives
// "0x0409", and 0x01010054 gives "0x1010054".
std::string Hex(DWORD v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%04X", v);
    return buf;
}

// Writes a sibling side file and renames it over the target; rename within one directory replaces
// the file in one step, so a reader sees either the old text or the new. error may be null.
bool WriteWhole(const fs::path& path, std::string_view data, std::string* error) {
    // Beside the file, under a name of this process's own, so two writers never share it.
    fs::path tmp = path;
    tmp += ".new-" + std::to_string(::getpid());
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        if (!f) {
            if (error) *error = "cannot write " + tmp.string();
            return false;
        }
        f.write(data.data(), static_cast<std::streamsize>(data.size()));
        f.flush();
        if (!f) {
            if (error) *error = "cannot write " + tmp.string();
            return false;
        }
    }
    // The stream was closed on leaving the block above, so its data has reached the file before
    // the rename.
    std::error_code ec;
    fs::rename(tmp, path, ec);
    if (ec) {
        if (error) *error = "cannot replace " + path.string() + ": " + ec.message();
        return false;
    }
    return true;
}

// Reads in binary mode with no line-ending changes; false only when the file cannot be opened, and
// an empty file gives an empty string.
bool ReadWhole(const fs::path& path, std::string* out) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    std::ostringstream s;
    s << f.rdbuf();
    *out = s.str();
    return true;
}

// An existing file is kept only at exactly the right size and is never resized. A missing one is
// created with O_EXCL, so creation fails if another process made it after the check, and extended
// with ftruncate, which reads back as zeros.
bool EnsureSizedFile(const fs::path& path, std::size_t size, std::string* error) {
    std::error_code ec;
    if (fs::exists(path, ec)) {
        if (fs::file_size(path, ec) == size) return true;
        if (error) *error = path.string() + " has the wrong size";
        return false;
    }
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
        if (fd >= 0) ::close(fd);
        if (error) *error = "cannot create " + path.string() + ": " + std::strerror(errno);
        return false;
    }
    ::close(fd);
    return true;
}

// Loops because pwrite may write fewer bytes than asked; it retries on EINTR and advances the
// source and the offset by what was written.
bool PwriteAll(int fd, const void* data, std::size_t size, off_t at) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
        ssize_t n = ::pwrite(fd, p, size, at);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
        at += n;
    }
    return true;
}

// "YYYY-MM-DD HH:MM:SS" (UTC) as seconds since 1970, from 1970 to 2099.
std::optional<std::int64_t> ParseClock(std::string_view text) {
    // The shape is checked character by character first, so sscanf never sees signs, spaces or
    // short fields: "2004-6-30 8:14:25" is refused here.
    static constexpr std::string_view kShape = "0000-00-00 00:00:00";
    if (text.size() != kShape.size()) return std::nullopt;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (kShape[i] == '0' ? !std::isdigit(static_cast<unsigned char>(text[i]))
                             : text[i] != kShape[i])
            return std::nullopt;
    int year, month, day, hour, minute, second;
    const std::string t(text);
    if (std::sscanf(t.c_str(), "%4d-%2d-%2d %2d:%2d:%2d", &year, &month, &day, &hour, &minute,
                    &second) != 6)
        return std::nullopt;
    // The day is only checked against 31 here; the month's own length is checked after the
    // conversion.
    if (year < 1970 || year > 2099 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 ||
        minute > 59 || second > 59 || hour < 0 || minute < 0 || second < 0)
        return std::nullopt;
    struct tm tm {};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // timegm reads the fields as UTC, whereas mktime would apply the local time zone.
    const std::time_t at = ::timegm(&tm);
    // A day the month does not have (2004-02-30) would roll over: refused.
    struct tm back {};
    // For example, 2003-02-29 comes back as March 1, whose day and month differ from the input.
    if (!::gmtime_r(&at, &back) || back.tm_mday != day || back.tm_mon != month - 1)
        return std::nullopt;
    return static_cast<std::int64_t>(at);
}

// No value means the handheld follows the host clock, written as "host"; a set clock is printed in
// the exact shape ParseClock accepts.
std::string FormatClock(const std::optional<std::int64_t>& clock) {
    if (!clock) return "host";
    const std::time_t at = static_cast<std::time_t>(*clock);
    struct tm tm {};
    ::gmtime_r(&at, &tm);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return text;
}

// Whether a profile's text sets `key` (a line "key = ...").
bool NamesKey(std::string_view text, std::string_view key) {
    // Only the trimmed text left of the first '=' is compared, so a commented-out "# hardware_id =
    // ..." does not count, since its left side keeps the '#'.
    std::istringstream in{std::string(text)};
    for (std::string line; std::getline(in, line);) {
        const auto eq = line.find('=');
        if (eq != std::string::npos && Trim(std::string_view(line).substr(0, eq)) == key)
            return true;
    }
    return false;
}

}  // namespace

// The first four bytes are fixed; a std::random_device word goes little-endian into bytes 4 to 7.
std::array<std::uint8_t, 8> FreshHardwareId() {
    // The model's mark, then four bytes of this handheld's own.
    std::array<std::uint8_t, 8> id{0x48, 0x57, 0x36, 0x32};
    std::random_device random;
    const std::uint32_t own = random();
    le::Put32(&id[4], own);
    return id;
}

// --- Profile
// ---------------------------------------------------------------------------------------

std::string FormatProfile(const Profile& p) {
    // Ensure compares this text with the profile file, so any difference in order, spacing or
    // number form, such as a hand-written decimal language, makes it rewrite the file in this
    // form.
    std::ostringstream s;
    s << "# The emulated handheld's profile. ROM name, version, OS major/build and language are\n"
         "# the factory ROM's: once the flash exists the device reports what its ROM says.\n";
    s << "oem_info = " << platform::WideToUtf8(p.oemInfo) << "\n";
    s << "platform_id = " << Hex(p.platformId) << "\n";
    s << "language = " << Hex(p.language) << "\n";
    s << "os_major = " << p.osMajor << "\n";
    s << "os_minor = " << p.osMinor << "\n";
    s << "os_build = " << p.osBuild << "\n";
    s << "rom_name = " << platform::WideToUtf8(p.romName) << "\n";
    s << "rom_version = " << platform::WideToUtf8(p.romVersion) << "\n";
    s << "device_id = " << HexBytes(p.deviceId) << "\n";
    s << "hardware_id = " << HexBytes(p.hardwareId) << "\n";
    s << "battery_percent = " << p.batteryPercent << "\n";
    s << "battery_flag = " << p.batteryFlag << "\n";
    s << "battery_life_time = " << Hex(p.batteryLifeTime) << "\n";
    s << "backup_battery_percent = " << p.backupBatteryPercent << "\n";
    s << "backup_battery_flag = " << p.backupBatteryFlag << "\n";
    s << "ac_line = " << p.acLine << "\n";
    s << "oem_rom_info = " << (p.oemRomInfo ? Hex(p.oemRomLayoutFlags) : std::string("none"))
      << "\n";
    s << "oem_language = " << (p.oemLanguage ? Hex(p.oemLanguageId) : std::string("none")) << "\n";
    s << "flash_size = " << Hex(p.flashSize) << "\n";
    s << "cpu_mode = " << p.cpuMode << "\n";
    s << "cpu_speed_class = " << p.cpuSpeedClass << "\n";
    s << "boot_time_ms = " << p.bootTime << "\n";
    s << "power_on_download_wait_ms = " << p.powerOnDownloadWait << "\n";
    s << "link_idle_limit_ms = " << p.linkIdleLimit << "\n";
    s << "screen_width = " << p.screenWidth << "\n";
    s << "wlan_power = " << p.wlanPower << "\n";
    s << "media_player = " << p.mediaPlayer << "\n";
    // A refusal number outside the table is written as none rather than indexing past it.
    s << "media_player_refuses = "
      << (p.mediaPlayerRefuses < 3 ? kPlayerRefusals[p.mediaPlayerRefuses] : "none") << "\n";
    s << "usb_speed = " << p.usbSpeed << "\n";
    s << "power_info_full_speed = " << p.powerInfoFullSpeed << "\n";
    s << "power_status_fail = " << p.powerStatusFail << "\n";
    s << "clock = " << FormatClock(p.clock) << "\n";
    s << "cccr = " << Hex(p.cccr) << "\n";
    s << "flash_id0 = " << Hex(p.flashId0) << "\n";
    s << "flash_id1 = " << Hex(p.flashId1) << "\n";
    s << "ram_mb = " << p.ramMb << "\n";
    s << "store_free_mb = " << p.storeFreeMb << "\n";
    s << "fail_ioctl = ";
    // Items are written back as the trimmed text SetProfileValue stored, joined by commas with no
    // spaces.
    for (std::size_t i = 0; i < p.failIoctls.size(); ++i) s << (i ? "," : "") << p.failIoctls[i];
    s << "\n";
    return s.str();
}

// Both key and value are trimmed, and keys must match exactly, so a misspelt or upper-case key
// gives "unknown profile key". When a value is refused, the field keeps its old value, except the
// hex byte fields, which can be partly written, and error names the accepted form.
bool SetProfileValue(Profile& p, std::string_view keyText, std::string_view valueText,
                     std::string* error) {
    const std::string key = Trim(keyText);
    const std::string value = Trim(valueText);
    // Always returns false, so each branch can return bad(...) directly.
    auto bad = [&](const char* why) {
        if (error) *error = "bad value for " + key + " (" + why + "): \"" + value + "\"";
        return false;
    };
    // Shared range check. For max 1 the message reads "0 or 1": wlan_power = 2 gives bad value for
    // wlan_power (0 or 1): "2".
    auto number = [&](DWORD* out, DWORD max) {
        DWORD v;
        if (!ParseNumber(value, &v)) return bad("a number is expected");
        if (v > max) {
            const std::string range =
                max == 1 ? "0 or 1" : "a number from 0 to " + std::to_string(max);
            return bad(range.c_str());
        }
        *out = v;
        return true;
    };
    if (key == "oem_info") {
        std::u16string t = platform::Utf8ToWide(value);
        // The limit counts units of the converted 16-bit string, not bytes of the UTF-8 text.
        if (t.size() > 49) return bad("at most 49 characters");
        p.oemInfo = t;
        return true;
    }
    if (key == "rom_name" || key == "rom_version") {
        std::u16string t = platform::Utf8ToWide(value);
        if (t.size() > 39) return bad("at most 39 characters");
        (key == "rom_name" ? p.romName : p.romVersion) = t;
        return true;
    }
    if (key == "platform_id") return number(&p.platformId, 0xFFFFFFFF);
    if (key == "language") return number(&p.language, 0xFFFF);
    if (key == "os_major") return number(&p.osMajor, 0xFFFFFFFF);
    if (key == "os_minor") return number(&p.osMinor, 0xFFFFFFFF);
    if (key == "os_build") return number(&p.osBuild, 0xFFFFFFFF);
    if (key == "device_id")
        return ParseHexBytes(value, &p.deviceId) ? true : bad("32 hex digits are expected");
    if (key == "hardware_id")
        return ParseHexBytes(value, &p.hardwareId) ? true : bad("16 hex digits are expected");
    if (key == "battery_percent") {
        DWORD v;
        // Besides 0 to 100 only 255 passes; 150 is refused.
        if (!ParseNumber(value, &v) || (v > 100 && v != 255)) return bad("0-100 or 255");
        p.batteryPercent = v;
        return true;
    }
    if (key == "battery_flag") return number(&p.batteryFlag, 255);
    if (key == "battery_life_time") return number(&p.batteryLifeTime, 0xFFFFFFFF);
    if (key == "backup_battery_percent") {
        DWORD v;
        if (!ParseNumber(value, &v) || (v > 100 && v != 255)) return bad("0-100 or 255");
        p.backupBatteryPercent = v;
        return true;
    }
    if (key == "backup_battery_flag") return number(&p.backupBatteryFlag, 255);
    if (key == "ac_line") {
        // 0 off, 1 on, 2 on backup power, 255 unknown.
        DWORD v;
        if (!ParseNumber(value, &v) || (v > 2 && v != 255)) return bad("0, 1, 2 or 255");
        p.acLine = v;
        return true;
    }
    if (key == "oem_rom_info" || key == "oem_language") {
        // The two keys share one shape. The word none clears the flag and leaves the stored number
        // untouched, though FormatProfile then writes only "none". Any number sets both the flag
        // and the value.
        bool& on = key == "oem_rom_info" ? p.oemRomInfo : p.oemLanguage;
        DWORD& v = key == "oem_rom_info" ? p.oemRomLayoutFlags : p.oemLanguageId;
        if (value == "none") {
            on = false;
            return true;
        }
        DWORD n;
        if (!ParseNumber(value, &n)) return bad("\"none\" or a number");
        on = true;
        v = n;
        return true;
    }
    if (key == "flash_size") {
        DWORD v;
        // For example, 0x2000000 (32 MB) passes, being at least 0x100000, a multiple of 0x10000
        // and at most 0x10000000; 0x108000 fails the multiple test.
        if (!ParseNumber(value, &v) || v < 0x100000 || v % 0x10000 != 0 || v > 0x10000000)
            return bad("a multiple of 64 KB from 1 MB to 256 MB");
        p.flashSize = v;
        return true;
    }
    if (key == "cpu_mode") return number(&p.cpuMode, 0xFFFFFFFF);
    if (key == "cpu_speed_class") return number(&p.cpuSpeedClass, 255);
    if (key == "boot_time_ms") return number(&p.bootTime, 600000);
    if (key == "power_on_download_wait_ms") return number(&p.powerOnDownloadWait, 3600000);
    if (key == "link_idle_limit_ms") return number(&p.linkIdleLimit, 0xFFFFFFFF);
    if (key == "usb_speed") return number(&p.usbSpeed, 0xFFFFFFFF);
    if (key == "power_info_full_speed") return number(&p.powerInfoFullSpeed, 0xFFFFFFFF);
    if (key == "power_status_fail") return number(&p.powerStatusFail, 1);
    if (key == "screen_width") {
        DWORD v;
        // Only the two sides of the screen are accepted; 320 selects landscape and 240 portrait in
        // ScreenOfWidth.
        if (!ParseNumber(value, &v) || (v != 240 && v != 320))
            return bad("240 (portrait) or 320 (landscape)");
        p.screenWidth = v;
        return true;
    }
    if (key == "wlan_power") return number(&p.wlanPower, 1);
    if (key == "cccr") return number(&p.cccr, 0xFFFFFFFF);
    if (key == "flash_id0") return number(&p.flashId0, 0xFFFFFFFF);
    if (key == "flash_id1") return number(&p.flashId1, 0xFFFFFFFF);
    if (key == "ram_mb") return number(&p.ramMb, 4095);
    // The limit works out to 2147483647.
    if (key == "store_free_mb") return number(&p.storeFreeMb, 0xFFFFFFFF / 2);
    if (key == "media_player") return number(&p.mediaPlayer, 1);
    if (key == "media_player_refuses") {
        // The words are matched exactly against the table, so "Advise" is refused.
        for (DWORD n = 0; n < 3; ++n)
            if (value == kPlayerRefusals[n]) {
                p.mediaPlayerRefuses = n;
                return true;
            }
        return bad("none, advise or display_option");
    }
    if (key == "clock") {
        // "host" clears the clock, so StartClock removes the offset file and the handheld follows
        // the host.
        if (value == "host") {
            p.clock.reset();
            return true;
        }
        auto at = ParseClock(value);
        if (!at) return bad("\"host\" or a time such as 2004-06-30 08:14:25");
        p.clock = *at;
        return true;
    }
    // Each comma-separated item is a code, optionally followed by /number or /none. Empty items
    // are skipped, the trimmed item text is kept rather than the parsed numbers, and the list
    // replaces the old one only if every item parses: " 0x01010004/0x1234 ,, 5" stores
    // "0x01010004/0x1234" and "5".
    if (key == "fail_ioctl") {
        std::vector<std::string> list;
        std::string item;
        std::istringstream in(value);
        while (std::getline(in, item, ',')) {
            item = Trim(item);
            if (item.empty()) continue;
            auto slash = item.find('/');
            DWORD code, input;
            if (!ParseNumber(item.substr(0, slash), &code) ||
                (slash != std::string::npos && item.substr(slash + 1) != "none" &&
                 !ParseNumber(item.substr(slash + 1), &input)))
                return bad(
                    "codes such as 0x01010054, 0x01010004/0x1234 or 0x01014010/none, "
                    "comma-separated");
            list.push_back(item);
        }
        p.failIoctls = std::move(list);
        return true;
    }
    if (error) *error = "unknown profile key \"" + key + "\"";
    return false;
}

// Starts from a default Profile, so omitted keys keep their defaults; a later line overrides an
// earlier one with the same key, and *out is written only when every line parses. Lines are
// counted from 1 for messages.
bool ParseProfile(std::string_view text, Profile* out, std::string* error) {
    Profile p;
    std::size_t lineNo = 0;
    std::size_t pos = 0;
    // The condition admits a last line with no newline; an empty text makes one pass over an empty
    // line and yields the defaults.
    while (pos <= text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        ++lineNo;
        std::string t = Trim(line);
        if (t.empty() || t[0] == '#') {
            if (end == text.size()) break;
            continue;
        }
        // Only the first '=' splits, so a value such as oem_info may itself contain '='.
        auto eq = t.find('=');
        if (eq == std::string::npos) {
            if (error)
                *error = "profile line " + std::to_string(lineNo) + ": \"key = value\" expected";
            return false;
        }
        std::string why;
        if (!SetProfileValue(p, t.substr(0, eq), t.substr(eq + 1), &why)) {
            if (error) *error = "profile line " + std::to_string(lineNo) + ": " + why;
            return false;
        }
        if (end == text.size()) break;
    }
    *out = p;
    return true;
}

// --- The ROM
// ---------------------------------------------------------------------------------------

void FillGeneratedRom(const Profile& p, std::uint64_t offset, std::span<std::uint8_t> out) {
    // Each byte depends only on its absolute offset, so Ensure can produce the image in chunks of
    // any size. The boot mark fills the first bytes, the encoded identity sits at
    // kRomIdentityFlashOffset, and everything else is filler.
    std::uint8_t identity[kRomIdentitySize];
    RomIdentity id;
    id.romName = p.romName;
    id.romVersion = p.romVersion;
    id.osMajor = p.osMajor;
    id.osBuild = p.osBuild;
    id.langId = p.language;
    EncodeRomIdentity(id, std::span<std::uint8_t, kRomIdentitySize>(identity, kRomIdentitySize));
    static const char kBootMark[] = "ZK62 BOOT LOADER";
    for (std::size_t i = 0; i < out.size(); ++i) {
        std::uint64_t o = offset + i;
        std::uint8_t v;
        // sizeof kBootMark - 1 leaves out the terminating NUL, so the mark takes exactly the first
        // 16 bytes.
        if (o < sizeof kBootMark - 1) {
            v = static_cast<std::uint8_t>(kBootMark[o]);
        } else if (o >= kRomIdentityFlashOffset && o < kRomIdentityFlashOffset + kRomIdentitySize) {
            v = identity[o - kRomIdentityFlashOffset];
        } else {
            // A pattern that differs from block to block, so a misplaced block shows.
            std::uint32_t x = static_cast<std::uint32_t>(o) * 2654435761u;
            // The o >> 14 term changes every 0x4000 bytes.
            v = static_cast<std::uint8_t>((x >> 24) ^ (o >> 14));
        }
        out[i] = v;
    }
}

// --- The folder
// ------------------------------------------------------------------------------------

bool StateFolder::LoadProfile(Profile* p, std::string* error) const {
    // Unlike Ensure, this neither completes nor rewrites the file; a missing or unreadable profile
    // is an error.
    std::string text;
    if (!ReadWhole(ProfileFile(), &text)) {
        if (error) *error = "cannot read " + ProfileFile().string();
        return false;
    }
    return ParseProfile(text, p, error);
}

bool StateFolder::SaveProfile(const Profile& p, std::string* error) const {
    return WriteWhole(ProfileFile(), FormatProfile(p), error);
}

// Creates what is missing and checks what exists, so it works on a fresh or an existing folder.
// The profile is settled first because flash generation needs its flash_size and ROM fields.
// Existing files are never resized, only refused when their size is wrong.
bool StateFolder::Ensure(std::string* error) {
    std::error_code ec;
    for (const fs::path& d :
         {Dir(), FsRoot(), FsRoot() / "Windows", FsRoot() / "Windows" / "StartUp",
          FsRoot() / "Temp", FsRoot() / "My Documents", MemDir(), RunDir()}) {
        fs::create_directories(d, ec);
        if (ec) {
            if (error) *error = "cannot create " + d.string() + ": " + ec.message();
            return false;
        }
    }
    Profile p;
    if (fs::exists(ProfileFile(), ec)) {
        std::string text;
        if (!ReadWhole(ProfileFile(), &text)) {
            if (error) *error = "cannot read " + ProfileFile().string();
            return false;
        }
        if (!ParseProfile(text, &p, error)) return false;
        // A profile that names no hardware id is completed with one of this handheld's own.
        if (!NamesKey(text, "hardware_id")) p.hardwareId = FreshHardwareId();
        // The file is rewritten only when its normalised text differs, so an unchanged profile is
        // left untouched.
        if (FormatProfile(p) != text && !SaveProfile(p, error)) return false;
    } else {
        p.hardwareId = FreshHardwareId();
        if (!SaveProfile(p, error)) return false;
    }

    // Only a missing flash is generated. An existing one is kept as it is even if the profile's
    // ROM fields changed, so the identity BootOs reads comes from the flash.
    if (!fs::exists(FlashFile(), ec)) {
        // Generated into a side file and renamed, so a half-written flash never looks valid.
        fs::path tmp = FlashFile();
        tmp += ".new";
        int fd = ::open(tmp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
            if (error) *error = "cannot create " + tmp.string() + ": " + std::strerror(errno);
            return false;
        }
        // The image is written in 1 MB chunks, and since flash_size is a multiple of 64 KB the
        // last chunk may be shorter: 0x1810000 bytes ends with a 0x10000-byte chunk. The loop
        // stops at the first failed write.
        std::vector<std::uint8_t> chunk(1 << 20);
        bool ok = true;
        for (std::uint64_t at = 0; ok && at < p.flashSize; at += chunk.size()) {
            std::size_t n = std::min<std::uint64_t>(chunk.size(), p.flashSize - at);
            FillGeneratedRom(p, at, std::span<std::uint8_t>(chunk.data(), n));
            ok = PwriteAll(fd, chunk.data(), n, static_cast<off_t>(at));
        }
        // close is checked as well, since a write error can surface only there.
        ok = ::close(fd) == 0 && ok;
        if (ok) fs::rename(tmp, FlashFile(), ec);
        // The rename happens only when every write and the close succeeded; on any failure the
        // side file is removed, so no partial flash remains under either name.
        if (!ok || ec) {
            fs::remove(tmp, ec);
            if (error) *error = "cannot write the flash " + FlashFile().string();
            return false;
        }
    } else if (fs::file_size(FlashFile(), ec) != p.flashSize) {
        if (error)
            *error =
                FlashFile().string() + " does not hold flash_size bytes (" + Hex(p.flashSize) + ")";
        return false;
    }

    if (!EnsureSizedFile(BootSharedFile(), kBootSharedFileSize, error)) return false;
    if (!EnsureSizedFile(FrameBufferFile(), kFrameBufferBytes, error)) return false;
    // Whether the register file is new is noted before EnsureSizedFile creates it, so ICMR is
    // seeded only on creation and existing register contents are left alone.
    bool newRegisters = !fs::exists(RegisterFile(), ec);
    if (!EnsureSizedFile(RegisterFile(), kRegisterFileSize, error)) return false;
    if (newRegisters) {
        // ICMR starts with the GPIO interrupt sources enabled.
        int fd = ::open(RegisterFile().c_str(), O_RDWR | O_CLOEXEC);
        std::uint8_t icmr[4];
        le::Put32(icmr, 0x00000500);
        bool ok = fd >= 0 && PwriteAll(fd, icmr, 4, 0);
        if (fd >= 0) ::close(fd);
        if (!ok) {
            if (error) *error = "cannot write " + RegisterFile().string();
            return false;
        }
    }
    return true;
}

// Lines without '=', unknown keys and numbers that fail to parse are skipped and leave their field
// at its default. Only a file that cannot be read gives false, and *info is untouched then.
// rom_valid is true only for exactly "1".
bool StateFolder::LoadOsInfo(OsInfo* info) const {
    std::string text;
    if (!ReadWhole(OsInfoFile(), &text)) return false;
    OsInfo o;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string k = Trim(line.substr(0, eq)), v = Trim(line.substr(eq + 1));
        DWORD n = 0;
        if (k == "rom_valid")
            o.romValid = v == "1";
        else if (k == "rom_name")
            o.romName = platform::Utf8ToWide(v);
        else if (k == "rom_version")
            o.romVersion = platform::Utf8ToWide(v);
        else if (k == "os_major" && ParseNumber(v, &n))
            o.osMajor = n;
        else if (k == "os_minor" && ParseNumber(v, &n))
            o.osMinor = n;
        else if (k == "os_build" && ParseNumber(v, &n))
            o.osBuild = n;
        else if (k == "language" && ParseNumber(v, &n))
            o.language = n;
        else if (k == "boot_count" && ParseNumber(v, &n))
            o.bootCount = n;
    }
    *info = o;
    return true;
}

namespace {

constexpr DWORD kNarrowSide = 240;
constexpr DWORD kWideSide = 320;

// Any width other than 320 gives portrait 240x320; 320 gives 320x240.
ce::ScreenSize ScreenOfWidth(DWORD width) {
    return width == kWideSide ? ce::ScreenSize{kWideSide, kNarrowSide}
                              : ce::ScreenSize{kNarrowSide, kWideSide};
}

// The turn run/screen.txt holds; none when there is none (or it makes no sense).
std::optional<int> SavedTurn(const fs::path& file) {
    // Only the first line is read, either "width degrees" or a width alone, and the two must
    // agree. "320 90" gives 90, "240 180" gives 180 and "320" alone gives 90, while "240 90" or
    // "320 45" gives none.
    std::string text;
    if (!ReadWhole(file, &text)) return std::nullopt;
    const std::string line = text.substr(0, text.find('\n'));
    const std::size_t space = line.find(' ');
    DWORD width = 0, degrees = 0;
    if (!ParseNumber(line.substr(0, space), &width)) return std::nullopt;
    if (space == std::string::npos)
        degrees = width == kWideSide ? 90 : 0;  // a width alone: the turn is its plain one
    else if (!ParseNumber(line.substr(space + 1), &degrees))
        return std::nullopt;
    const bool landscape = degrees == 90 || degrees == 270;
    if ((degrees != 0 && degrees != 180 && !landscape) ||
        width != (landscape ? kWideSide : kNarrowSide))
        return std::nullopt;
    return static_cast<int>(degrees);
}

}  // namespace

// A saved turn wins over the profile: 90 or 270 give landscape, and 0 or 180 give portrait. With
// no usable screen file, the profile's screen_width decides.
ce::ScreenSize StateFolder::Screen(const Profile& p) const {
    if (auto turn = SavedTurn(ScreenFile()))
        return ScreenOfWidth(*turn % 180 ? kWideSide : kNarrowSide);
    return ScreenOfWidth(p.screenWidth);
}

// Without a saved turn, a landscape profile counts as turned 90 degrees and a portrait one as 0.
int StateFolder::ScreenTurn(const Profile& p) const {
    if (auto turn = SavedTurn(ScreenFile())) return *turn;
    return ScreenOfWidth(p.screenWidth).width == static_cast<int>(kWideSide) ? 90 : 0;
}

// Writes the pair in the form SavedTurn reads, taking the width from the turn (270 gives "320
// 270"), and wakes the screen frontends only when the write succeeded.
bool StateFolder::TurnScreen(int degrees, std::string* error) const {
    if (degrees != 0 && degrees != 90 && degrees != 180 && degrees != 270) {
        if (error)
            *error =
                "the screen turns to 0, 90, 180 or 270 degrees, not " + std::to_string(degrees);
        return false;
    }
    const DWORD width = degrees % 180 ? kWideSide : kNarrowSide;
    const bool written =
        WriteWhole(ScreenFile(), std::to_string(width) + " " + std::to_string(degrees) + "\n",
                   error);
    if (written) ScreenShapeChanged();
    return written;
}

// Saves the set clock as an offset from the host's time now, so the handheld's clock runs on from
// the set moment as the host clock ticks; if the set time is 1000 s behind the host, the file
// holds -1000. With the host clock, the file is removed, and a missing file is no error.
bool StateFolder::StartClock(const Profile& p, std::string* error) const {
    if (!p.clock) {
        std::error_code ec;
        fs::remove(ClockFile(), ec);
        return true;
    }
    const std::int64_t offset = *p.clock - static_cast<std::int64_t>(std::time(nullptr));
    return WriteWhole(ClockFile(), std::to_string(offset) + "\n", error);
}

// from_chars stops at the newline StartClock wrote, so the number alone is read. Without a file or
// a number, the offset is worked out afresh the way StartClock would.
std::int64_t StateFolder::ClockOffset(const Profile& p) const {
    if (!p.clock) return 0;
    std::string text;
    std::int64_t offset = 0;
    if (ReadWhole(ClockFile(), &text) &&
        std::from_chars(text.data(), text.data() + text.size(), offset).ec == std::errc())
        return offset;
    // Not started yet: it reads its time now.
    return *p.clock - static_cast<std::int64_t>(std::time(nullptr));
}

// Removing the screen file brings back the profile's screen_width; frontends are woken even when
// there was no file.
void StateFolder::ForgetScreenTurn() const {
    std::error_code ec;
    fs::remove(ScreenFile(), ec);
    ScreenShapeChanged();
}

void StateFolder::DeviceChanged() const {
    // When the wake word cannot be opened, nothing is signalled.
    if (auto word = platform::WakeWord::Open(RunDir() / kDeviceWakeFile)) word->Bump();
}

void StateFolder::ScreenShapeChanged() const {
    // The programs' screen frontends sleep on their folder's screen word (ui::ScreenWakeWord).
    std::error_code ec;
    // Without a ui folder there is no frontend to wake, and the folder is not created here.
    if (!fs::exists(UiDir(), ec)) return;
    if (auto word = platform::WakeWord::Open(UiDir() / "screen.wake")) word->Bump();
}

// The profile is loaded, the screen turn forgotten and the clock restarted before the OS info is
// written, and a clock failure stops the boot there. bootCount continues from the previous OS
// info, which keeps its defaults when that file is missing or unreadable.
bool StateFolder::BootOs(OsInfo* info, std::string* error) const {
    Profile p;
    if (!LoadProfile(&p, error)) return false;
    ForgetScreenTurn();
    if (!StartClock(p, error)) return false;
    OsInfo previous;
    LoadOsInfo(&previous);
    OsInfo o;
    o.bootCount = previous.bootCount + 1;
    // os_minor always comes from the profile, since FillGeneratedRom puts no minor into the
    // identity block.
    o.osMinor = p.osMinor;

    // The block is zero-filled and decoded only when pread returned all of it; a short read counts
    // as no identity.
    std::uint8_t block[kRomIdentitySize] = {};
    int fd = ::open(FlashFile().c_str(), O_RDONLY | O_CLOEXEC);
    bool read = fd >= 0 && ::pread(fd, block, sizeof block, kRomIdentityFlashOffset) ==
                               static_cast<ssize_t>(sizeof block);
    if (fd >= 0) ::close(fd);
    auto id = read ? DecodeRomIdentity(block) : std::nullopt;
    if (id) {
        o.romValid = true;
        o.romName = id->romName;
        o.romVersion = id->romVersion;
        o.osMajor = id->osMajor;
        o.osBuild = id->osBuild;
        o.language = id->langId;
    } else {
        // No identity in the flash: the OS runs on with the profile's values and no ROM strings.
        o.osMajor = p.osMajor;
        o.osBuild = p.osBuild;
        o.language = p.language;
    }

    std::ostringstream s;
    s << "rom_valid = " << (o.romValid ? 1 : 0) << "\n"
      << "rom_name = " << platform::WideToUtf8(o.romName) << "\n"
      << "rom_version = " << platform::WideToUtf8(o.romVersion) << "\n"
      << "os_major = " << o.osMajor << "\n"
      << "os_minor = " << o.osMinor << "\n"
      << "os_build = " << o.osBuild << "\n"
      << "language = " << Hex(o.language) << "\n"
      << "boot_count = " << o.bootCount << "\n";
    if (!WriteWhole(OsInfoFile(), s.str(), error)) return false;

    // The boot loader leaves the processor's speed class and mode in the page it shares with the
    // OS.
    WriteCpuSettings(p, nullptr);
    if (info) *info = o;
    return true;
}

// Writes the speed class byte and the 32-bit mode, little-endian, at their offsets in the
// boot-shared page, then passes the profile's cccr to WriteCccr. The register is written only when
// both page writes worked.
bool StateFolder::WriteCpuSettings(const Profile& p, std::string* error) const {
    int page = ::open(BootSharedFile().c_str(), O_RDWR | O_CLOEXEC);
    if (page < 0) {
        if (error)
            *error = "cannot open " + BootSharedFile().string() + ": " + std::strerror(errno);
        return false;
    }
    // The class byte is written whole (the class is its low 4 bits; the boot loader may set the
    // others, and a profile can say so: 0x15 is class 5).
    const std::uint8_t cls = static_cast<std::uint8_t>(p.cpuSpeedClass & 0xFF);
    std::uint8_t mode[4];
    le::Put32(mode, p.cpuMode);
    const bool ok = PwriteAll(page, &cls, 1, kCpuSpeedClassOffset) &&
                    PwriteAll(page, mode, 4, kCpuModeCodeOffset);
    ::close(page);
    // The page error is recorded without returning, and the final return then gives false with
    // this message.
    if (!ok && error) *error = "cannot write " + BootSharedFile().string();
    // The core clock register follows the profile too.
    if (ok && !WriteCccr(*this, p.cccr)) {
        if (error) *error = "cannot write " + RegisterFile().string();
        return false;
    }
    return ok;
}

}  // namespace emulator

namespace emulator {

namespace {

// The whole file, as one lock of `type` (F_RDLCK: a link's; F_WRLCK: what a probe asks about).
struct flock WholeFile(short type) {
    // An l_len of 0 reaches to the end of the file however far it grows, so the lock covers the
    // whole file.
    struct flock l {};
    l.l_type = type;
    l.l_whence = SEEK_SET;
    l.l_start = 0;
    l.l_len = 0;
    return l;
}

}  // namespace

// Returns the descriptor that carries the shared lock, or -1; the holder keeps it open while the
// link is up and closes it to release the lock. Shared locks of several links coexist, so this
// waits only while some open file holds a write lock. O_NOFOLLOW refuses a symbolic link at the
// lock's path.
int StateFolder::HoldLink() const {
    const int fd = ::open(LinkLockFile().c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return -1;
    // A lock of the open file (not of the process): it lasts while the descriptor is open.
    struct flock l = WholeFile(F_RDLCK);
    // A signal during the wait is retried; any other error gives up and closes the file.
    while (::fcntl(fd, F_OFD_SETLKW, &l) != 0) {
        if (errno == EINTR) continue;
        ::close(fd);
        return -1;
    }
    return fd;
}

bool StateFolder::LinkUp() const {
    const int fd = ::open(LinkLockFile().c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    // Asks whether a shared lock is held, and takes none itself: probes at the same moment never
    // see one another, only a link's hold.
    struct flock l = WholeFile(F_WRLCK);
    // Open-file-description locks conflict even between descriptors of one process, so a link held
    // here is reported too. GETLK returns the conflicting lock's type, or F_UNLCK when there is
    // none; a missing lock file also means the link is down.
    const bool up = ::fcntl(fd, F_OFD_GETLK, &l) == 0 && l.l_type == F_RDLCK;
    ::close(fd);
    return up;
}

}  // namespace emulator
