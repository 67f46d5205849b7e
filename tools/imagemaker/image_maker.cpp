/*
 * Builds update and backup image files: a header followed by a payload filled with a seeded
 * pattern, in which ALLIMAGE and KERNEL images get an encoded identity block at the start of their
 * OS image. RunCommandLine turns options into an ImageSpec and calls WriteImageFile.
 * WriteImageFile calls MakeImage, which runs CheckSpec first and throws its message on a bad spec,
 * then fills the payload and fills and stores the header. The result goes to a temporary file
 * beside the target, which is renamed over it. Building the same spec again gives the same bytes.
 */
#include "tools/imagemaker/image_maker.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "desktop/setup/package/image_header.h"
#include "desktop/setup/package/languages.h"
#include "platform/core/command_line.h"
#include "platform/core/text.h"
#include "shared/byte_sum.h"
#include "shared/rom_identity.h"

namespace imagemaker {
namespace {

// Empty text fails, as does text longer than max or holding any byte outside space through tilde,
// so control and 8-bit characters are rejected.
bool Printable(const std::string& text, std::size_t max) {
    return !text.empty() && text.size() <= max &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

bool HasOsImage(const std::string& kind) {
    return kind == "ALLIMAGE" || kind == "KERNEL";
}

// The regions written to the header. An EBOOT image has none, and a spec without --region gets one
// region over the whole OS image, so a 1 MB OS image gives {0, 1048576}.
std::vector<RomRegion> RegionsOf(const ImageSpec& spec) {
    if (!HasOsImage(spec.kind)) return {};
    if (spec.regions.empty()) return {{0, spec.osImageSize}};
    return spec.regions;
}

// EBOOT payloads have a fixed size. Otherwise the OS image follows the boot-loader part (ALLIMAGE)
// or starts the payload (KERNEL).
DWORD PayloadSize(const ImageSpec& spec) {
    if (spec.kind == "EBOOT") return kBootLoaderPayloadSize;
    return OsImagePayloadOffset(spec.kind) + spec.osImageSize;
}

// A fast, fixed fill (xorshift32), so the same spec always gives the same bytes.
void Fill(BYTE* out, std::size_t n, std::uint32_t seed) {
    // A zero xorshift state stays zero forever, so a zero seed is replaced by a fixed nonzero
    // start.
    std::uint32_t x = seed ? seed : 0x9E3779B9u;
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        std::memcpy(out + i, &x, 4);
    }
    // The last one to three bytes, which do not fill a whole word, come from the index instead:
    // with seed 1 and n = 6, bytes 4 and 5 are 125 and 156.
    for (; i < n; ++i) out[i] = static_cast<BYTE>(i * 31 + seed);
}

// Accepts decimal, 0x hexadecimal and leading-zero octal (strtoull base 0), with an optional K or
// M factor: "64K" gives 65536 and "0x10M" gives 16777216.
std::optional<std::uint64_t> ParseNumber(const std::string& text) {
    if (text.empty()) return std::nullopt;
    std::string digits = text;
    std::uint64_t scale = 1;
    const char last = digits.back();
    if (last == 'K' || last == 'k') scale = 1024;
    if (last == 'M' || last == 'm') scale = 1024 * 1024;
    if (scale != 1) digits.pop_back();
    // strtoull would accept a sign and negate the value, so signs are refused here.
    if (digits.empty() || digits[0] == '-' || digits[0] == '+') return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(digits.c_str(), &end, 0);
    if (errno != 0 || end == digits.c_str() || *end != '\0') return std::nullopt;
    const std::uint64_t scaled = v * scale;
    // Dividing back detects a product that wrapped past 64 bits.
    if (scale != 1 && scaled / scale != v) return std::nullopt;
    return scaled;
}

// Like ParseNumber, but also refuses values above 32 bits, so "4G"-sized inputs such as "4096M"
// fail here.
std::optional<DWORD> ParseDword(const std::string& text) {
    auto v = ParseNumber(text);
    if (!v || *v > 0xFFFFFFFFu) return std::nullopt;
    return static_cast<DWORD>(*v);
}

}  // namespace

// Where the identity block and OS image start inside the payload: after the boot loader for
// ALLIMAGE, at 0 for the others.
DWORD OsImagePayloadOffset(const std::string& kind) {
    return kind == "ALLIMAGE" ? kBootLoaderPayloadSize : 0;
}

// Returns the first problem found, or nothing for a valid spec. The checks run in order, and the
// region checks rely on osImageSize already being at least the identity size, so the default
// single region always covers the identity block.
std::optional<std::string> CheckSpec(const ImageSpec& spec) {
    if (spec.kind != "ALLIMAGE" && spec.kind != "KERNEL" && spec.kind != "EBOOT")
        return "the kind must be ALLIMAGE, KERNEL or EBOOT, not \"" + spec.kind + "\"";
    if (!Printable(spec.romName, 8)) return "the ROM name must have 1 to 8 printable characters";
    if (!Printable(spec.romVersion, 8))
        return "the ROM version must have 1 to 8 printable characters";
    if (spec.osMajor != 3 && spec.osMajor != 4)
        return "the OS major version must be 3 (Windows CE 3.0) or 4 (Windows CE 4.2), not " +
               std::to_string(spec.osMajor);
    if (spec.osGeneration && *spec.osGeneration != 2 && *spec.osGeneration != 3)
        return "the OS generation must be 2 (Pocket PC 2002) or 3 (Pocket PC 2003)";
    // The flash must at least hold the boot loader payload; the upper bound is the flash window
    // size.
    if (spec.flashSize < kBootLoaderPayloadSize || spec.flashSize > kFlashWindowSize)
        return "the flash size must lie between 256 KB and 512 MB";
    if (!HasOsImage(spec.kind)) {
        if (!spec.regions.empty()) return "an EBOOT image has no regions";
        return std::nullopt;
    }
    if (spec.osImageSize < kRomIdentitySize)
        return "the OS image must hold at least the " + std::to_string(kRomIdentitySize) +
               "-byte identity block";
    // The fit test adds the boot loader size for KERNEL images too. Widening to 64 bits keeps the
    // DWORD sums from wrapping.
    if (std::uint64_t{kBootLoaderPayloadSize} + spec.osImageSize > spec.flashSize)
        return "the OS image does not fit the flash";
    if (std::uint64_t{OsImagePayloadOffset(spec.kind)} + spec.osImageSize + kImageHeaderSize >
        0xFFFFFFFFu)
        return "the image would be 4 GB or larger";
    const std::vector<RomRegion> regions = RegionsOf(spec);
    // The header's region array is filled from this list, so ALLIMAGE allows 3 entries and KERNEL
    // 4.
    const std::size_t capacity = spec.kind == "ALLIMAGE" ? 3 : 4;
    if (regions.size() > capacity)
        return spec.kind + " images hold at most " + std::to_string(capacity) + " regions";
    bool identityFlashed = false;
    for (const RomRegion& r : regions) {
        if (std::uint64_t{r.dwOffset} + r.dwSize > spec.osImageSize)
            return "a region lies outside the OS image";
        // Only a region starting at 0 and at least as long as the identity block counts; one
        // starting at 4 does not.
        if (r.dwOffset == 0 && r.dwSize >= kRomIdentitySize) identityFlashed = true;
    }
    if (!identityFlashed)
        return "no region starts at offset 0 and covers the identity block, so the handheld "
               "would not see the new ROM";
    return std::nullopt;
}

std::vector<BYTE> MakeImage(const ImageSpec& spec) {
    if (auto why = CheckSpec(spec)) throw std::invalid_argument(*why);

    const DWORD payloadSize = PayloadSize(spec);
    // The header comes first, then the payload; the vector starts zeroed before Fill overwrites
    // the payload.
    std::vector<BYTE> file(kImageHeaderSize + payloadSize);
    BYTE* payload = file.data() + kImageHeaderSize;
    Fill(payload, payloadSize, spec.seed);
    // The identity is encoded after Fill so that it overwrites the pattern at the OS image's
    // start, and before the byte sum so that the sum covers it.
    if (HasOsImage(spec.kind)) {
        RomIdentity id;
        id.romName = platform::AnsiToWide(spec.romName);
        id.romVersion = platform::AnsiToWide(spec.romVersion);
        id.osMajor = spec.osMajor;
        id.osBuild = spec.osBuild;
        id.langId = spec.langId;
        EncodeRomIdentity(id, std::span<BYTE, kRomIdentitySize>(
                                  payload + OsImagePayloadOffset(spec.kind), kRomIdentitySize));
    }

    // Zero-initialising leaves unused text bytes as NULs after the shorter names and versions
    // copied below.
    RomImageHeader h{};
    std::memcpy(h.achMagic, kHeaderMagic, sizeof kHeaderMagic);
    h.chSep4 = h.achSep13[0] = h.achSep13[1] = h.chSep23 = h.chSep32 = ' ';
    // The kind field is space-padded, then the kind text (at most 8 characters, ALLIMAGE) is
    // copied over its start.
    std::memset(h.achKind, ' ', sizeof h.achKind);
    std::memcpy(h.achKind, spec.kind.data(), spec.kind.size());
    std::memcpy(h.abTableCopy, HeaderScrambleTable.data(), HeaderScrambleTable.size());
    std::memcpy(h.achRomVersion, spec.romVersion.data(), spec.romVersion.size());
    // The two-letter code's low byte is the first letter, matching ParseLanguage, so "EN" is
    // written as 'E' then 'N'.
    const WORD code = LangIdToCode(spec.langId);
    h.achLangCode[0] = static_cast<char>(code & 0xFF);
    h.achLangCode[1] = static_cast<char>(code >> 8);
    h.chModelFlag = spec.radioModel ? kModelFlagRadio : kModelFlagPlain;
    h.wHeaderVersion = kHeaderVersion;
    h.wBackupMarker = spec.backup ? 1 : 0;
    // Without an explicit generation, OS major 4 gives 3 and anything else (only 3 passes
    // CheckSpec) gives 2.
    h.bOsGeneration = spec.osGeneration.value_or(spec.osMajor == 4 ? 3 : 2);
    h.dwOsBuild = spec.osBuild;
    std::memcpy(h.achModelTag, kHeaderModelTag, sizeof kHeaderModelTag);
    std::memcpy(h.achRomName, spec.romName.data(), spec.romName.size());
    h.dwPayloadSize = payloadSize;
    // The sum runs over the final payload, identity included; any later payload change would have
    // to recompute it.
    h.dwPayloadSum = ByteSum(payload, payloadSize, 0);
    if (spec.backup) std::memcpy(h.abDeviceId, spec.deviceId.data(), spec.deviceId.size());
    const std::vector<RomRegion> regions = RegionsOf(spec);
    h.dwRegionCount = static_cast<DWORD>(regions.size());
    // CheckSpec has already limited the count to 3 or 4 entries.
    std::copy(regions.begin(), regions.end(), h.aRegions);
    StoreImageHeader(h, std::span<BYTE, kImageHeaderSize>(file.data(), kImageHeaderSize));

    // What the readers will check, checked here too.
    ImagePlan plan;
    // The stored header is planned as a reader would against the flash size; a spec that passed
    // CheckSpec but cannot be laid out throws instead of being written.
    if (!PlanImageParts(h, static_cast<DWORD>(file.size()), &plan, spec.flashSize))
        throw std::invalid_argument("the image's layout does not plan");
    return file;
}

// Returns false with a message in *error, when given, for a bad spec or a failed write, and leaves
// no temporary file behind.
bool WriteImageFile(const std::string& path, const ImageSpec& spec, std::string* error) {
    std::string ignored;
    std::string& why = error ? *error : ignored;
    std::vector<BYTE> bytes;
    try {
        bytes = MakeImage(spec);
    } catch (const std::exception& e) {
        why = e.what();
        return false;
    }
    const std::filesystem::path target(path);
    // The temporary file lies in the target's folder, so the rename stays on one file system:
    // "out/a.bin" uses "out/.a.bin.XXXXXX" and a bare "a.bin" uses "./.a.bin.XXXXXX".
    std::string temp =
        (target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path()) /
        ("." + target.filename().string() + ".XXXXXX");
    // mkstemp replaces the six X characters in temp in place and creates the file for its owner
    // only.
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        why = "cannot create a file beside " + path + ": " + std::strerror(errno);
        return false;
    }
    std::size_t done = 0;
    // Short writes continue from where they stopped, and an interrupted write is retried.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    const bool written = done == bytes.size() && ::fsync(fd) == 0;
    // errno is saved before close can change it, so the message reports the write or fsync
    // failure.
    const int savedErrno = errno;
    ::close(fd);
    // The file is made readable by all, then renamed over the target, so readers see the old file
    // or the complete new one. On failure the message uses the saved errno for write problems and
    // the current one for chmod or rename.
    if (!written || ::chmod(temp.c_str(), 0644) != 0 || ::rename(temp.c_str(), path.c_str()) != 0) {
        why = "cannot write " + path + ": " + std::strerror(written ? errno : savedErrno);
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

// Two letters are looked up as a language code, case-insensitively ("en" equals "EN"), and an
// unknown pair fails instead of being read as a number. Any other text is parsed as a numeric
// identifier such as 0x0409.
std::optional<DWORD> ParseLanguage(const std::string& text) {
    if (text.size() == 2 && std::isalpha(static_cast<unsigned char>(text[0])) &&
        std::isalpha(static_cast<unsigned char>(text[1]))) {
        const WORD code =
            static_cast<WORD>(std::toupper(static_cast<unsigned char>(text[0])) |
                              (std::toupper(static_cast<unsigned char>(text[1])) << 8));
        const LanguageEntry* e = FindLanguageByCode(code);
        if (e == nullptr) return std::nullopt;
        return e->dwLangId;
    }
    return ParseDword(text);
}

namespace {

constexpr char kUsage[] =
    "usage: imagemaker --out FILE [options]\n"
    "  --kind ALLIMAGE|KERNEL|EBOOT   image kind (ALLIMAGE)\n"
    "  --rom-name NAME                ROM name, at most 8 characters (ZK62EN)\n"
    "  --rom-version VERSION          ROM version, at most 8 characters (1.10)\n"
    "  --language CODE|ID             EN, GE, FR ... or an identifier such as 0x0409 (EN)\n"
    "  --model radio|plain            the model with 802.11b and Bluetooth, or without (radio)\n"
    "  --os-major N                   OS major version, 3 or 4 (4)\n"
    "  --os-generation N              2 or 3 (from the OS major version)\n"
    "  --os-build N                   OS build (14053)\n"
    "  --os-size BYTES                OS image size in the payload (1M)\n"
    "  --region OFFSET:SIZE           a region of the OS image; repeat for more (one over all)\n"
    "  --flash-size BYTES             the handheld's flash size (32M)\n"
    "  --backup                       a ROM backup file (.RIS) instead of an update image\n"
    "  --device-id HEX                the 16-byte device id of a backup, 32 hex digits\n"
    "  --seed N                       fill pattern of the payload (1)\n"
    "Numbers are decimal or 0x hexadecimal, with an optional K or M.\n";

// Each pair of digits is one byte, high nibble first, so "0A" gives 0x0A. Anything other than
// exactly 32 hexadecimal digits fails.
std::optional<std::array<BYTE, 16>> ParseDeviceId(const std::string& hex) {
    if (hex.size() != 32) return std::nullopt;
    std::array<BYTE, 16> id{};
    for (std::size_t i = 0; i < 16; ++i) {
        unsigned v = 0;
        for (char c : hex.substr(i * 2, 2)) {
            if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
            v = v * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(c))
                                                   ? c - '0'
                                                   : std::tolower(c) - 'a' + 10);
        }
        id[i] = static_cast<BYTE>(v);
    }
    return id;
}

}  // namespace

// Help text goes to out and messages to err. Returns 0 on success or help and 2 on any error. A
// later option overrides an earlier one, except --region, which adds a region each time.
int RunCommandLine(const std::vector<std::string>& args, std::string* out, std::string* err) {
    ImageSpec spec;
    std::string path;
    auto fail = [&](const std::string& message) {
        *err += "imagemaker: " + message + "\n";
        return 2;
    };
    static const char* const kValueOptions[] = {
        "--out",      "--kind",      "--rom-name",   "--rom-version", "--language",
        "--model",    "--device-id", "--region",     "--os-major",    "--os-generation",
        "--os-build", "--os-size",   "--flash-size", "--seed"};
    auto takesValue = [](const std::string& a) {
        for (const char* o : kValueOptions)
            if (a == o) return true;
        return false;
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Help wins wherever it appears among the arguments not yet consumed as values.
        if (platform::IsHelpOption(a)) {
            *out += kUsage;
            return 0;
        }
        if (a == "--backup") {
            spec.backup = true;
            continue;
        }
        // Positional arguments and unknown options are both refused, because every accepted word
        // is either --backup or an option with a value.
        if (!takesValue(a)) return fail(platform::UnwantedArgument(a) + " (see --help)");
        if (i + 1 >= args.size()) return fail("missing value after " + a + " (see --help)");
        const std::string& v = args[++i];
        if (a == "--out") {
            path = v;
        } else if (a == "--kind") {
            spec.kind = v;
        } else if (a == "--rom-name") {
            spec.romName = v;
        } else if (a == "--rom-version") {
            spec.romVersion = v;
        } else if (a == "--language") {
            auto id = ParseLanguage(v);
            if (!id) return fail("unknown language \"" + v + "\"");
            spec.langId = *id;
        } else if (a == "--model") {
            if (v != "radio" && v != "plain") return fail("the model is radio or plain");
            spec.radioModel = v == "radio";
        } else if (a == "--device-id") {
            auto id = ParseDeviceId(v);
            if (!id) return fail("the device id is 32 hexadecimal digits");
            spec.deviceId = *id;
        } else if (a == "--region") {
            const std::size_t colon = v.find(':');
            auto offset = ParseDword(v.substr(0, colon));
            // A value without a colon has no size and fails, as does an empty part: "0:1M" gives
            // {0, 1048576}.
            auto size = colon == std::string::npos ? std::nullopt : ParseDword(v.substr(colon + 1));
            if (!offset || !size) return fail("a region is OFFSET:SIZE, not \"" + v + "\"");
            spec.regions.push_back({*offset, *size});
        } else {
            auto n = ParseDword(v);
            if (!n) return fail("\"" + v + "\" is not a number for " + a);
            if (a == "--os-major") {
                spec.osMajor = *n;
            } else if (a == "--os-generation") {
                // Refused above 255 before narrowing to a byte; values 0 to 255 reach CheckSpec,
                // which accepts only 2 and 3.
                if (*n > 0xFF) return fail("the OS generation must be 2 or 3");
                spec.osGeneration = static_cast<BYTE>(*n);
            } else if (a == "--os-build") {
                spec.osBuild = *n;
            } else if (a == "--os-size") {
                spec.osImageSize = *n;
            } else if (a == "--flash-size") {
                spec.flashSize = *n;
            } else {
                // The only remaining value option is --seed.
                spec.seed = *n;
            }
        }
    }
    if (path.empty()) return fail("no --out FILE given\n" + std::string(kUsage));
    std::string why;
    if (!WriteImageFile(path, spec, &why)) return fail(why);
    char line[256];
    // The size printed is the header plus the payload, the same sum MakeImage allocates.
    std::snprintf(line, sizeof line, "wrote %s: %s %s %s, %zu bytes\n", path.c_str(),
                  spec.kind.c_str(), spec.romName.c_str(), spec.romVersion.c_str(),
                  static_cast<std::size_t>(PayloadSize(spec)) + kImageHeaderSize);
    *out += line;
    return 0;
}

}  // namespace imagemaker
