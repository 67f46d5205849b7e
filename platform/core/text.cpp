/*
 * Converts text between UTF-16 and the 8-bit pages CP_1252, CP_932 and UTF-8, and builds
 * Win32-style wrappers, fixed-size slot copies, case folding and file-pattern matching on top.
 * UTF-8 is encoded and decoded by hand; the other pages go through iconv one code point or byte at
 * a time, using per-thread cached descriptors that a Converter borrows, or opens privately once
 * the thread's cache is gone. CP_ACP resolves to a process-wide ANSI page, read once from the
 * environment and later changeable only to the two supported pages. Characters a page cannot hold
 * become '?' when encoding; undecodable input becomes U+FFFD (UTF-8) or '?'.
 */
#include "platform/core/text.h"

#include <iconv.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "platform/core/process_state.h"

namespace platform {
namespace {

// Only the exact text "932" selects CP_932; an unset variable or any other value gives CP_1252.
UINT CodePageFromEnvironment() {
    const char* text = std::getenv("PLATFORM_ANSI_CODEPAGE");
    if (text && (std::strcmp(text, "932") == 0)) return CP_932;
    return CP_1252;
}

std::atomic<UINT>& AnsiPage() {
    // A function-local static, so the environment is read once, on first use, and concurrent first
    // calls still initialise it once.
    static auto* page = platform::KeepForProcess(new std::atomic<UINT>(CodePageFromEnvironment()));
    return *page;
}

// CP_ACP stands for the current ANSI page; every other page number passes through unchanged.
UINT Resolve(UINT codePage) {
    return codePage == CP_ACP ? AnsiPage().load() : codePage;
}

// Pages without a name here cannot go through iconv: encoding then fails for non-ASCII characters
// and decoding yields '?' for bytes of 0x80 and up.
const char* IconvName(UINT codePage) {
    switch (codePage) {
        case CP_1252:
            return "CP1252";
        case CP_932:
            return "CP932";
        case CP_UTF8:
            return "UTF-8";
        default:
            return nullptr;
    }
}

// iconv descriptors are not thread-safe, so each thread keeps its own in a small cache.
struct IconvCache;
// Set once this thread's cache is destroyed: code that runs later on the thread (exit handlers
// run after the main thread's thread-local objects are gone) must not touch the cache.
thread_local bool t_iconvGone = false;

struct IconvCache {
    std::unordered_map<std::uint64_t, iconv_t> map;
    ~IconvCache() {
        for (auto& [k, cd] : map) iconv_close(cd);
        t_iconvGone = true;
    }
    // The key packs the two page numbers, the target in the high half: CP_1252 from UTF-16 (1200)
    // gives (1252 << 32) | 1200.
    iconv_t get(const char* to, const char* from, UINT a, UINT b) {
        std::uint64_t key = (static_cast<std::uint64_t>(a) << 32) | b;
        auto it = map.find(key);
        if (it != map.end()) {
            // A reused descriptor is reset to its initial shift state so leftovers from the
            // previous conversion do not affect this one.
            iconv(it->second, nullptr, nullptr, nullptr, nullptr);
            return it->second;
        }
        iconv_t cd = iconv_open(to, from);
        // A failed open is returned as is and not cached, so the next call tries to open again.
        if (cd == reinterpret_cast<iconv_t>(-1)) return cd;
        map.emplace(key, cd);
        return cd;
    }
};

thread_local IconvCache t_iconv;

// A descriptor for one conversion: the thread's cached one, or, once the cache is gone, one of
// its own that closes with it.
class Converter {
  public:
    // After the thread's cache was destroyed, opens a descriptor of its own; it is marked owned,
    // and closed by the destructor, only if the open succeeded.
    Converter(const char* to, const char* from, UINT a, UINT b) {
        if (!t_iconvGone) {
            cd_ = t_iconv.get(to, from, a, b);
        } else {
            cd_ = iconv_open(to, from);
            owned_ = cd_ != reinterpret_cast<iconv_t>(-1);
        }
    }
    ~Converter() {
        if (owned_) iconv_close(cd_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    iconv_t get() const { return cd_; }

  private:
    iconv_t cd_ = reinterpret_cast<iconv_t>(-1);
    bool owned_ = false;
};
constexpr UINT kUtf16 = 1200;

// Converts one UTF-16 code point (1 or 2 units) into the 8-bit page; false when the page has no
// character for it.
bool EncodePoint(UINT page, const char16_t* unit, std::size_t units, std::string& out) {
    // UTF-8 is built by hand: a pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600,
    // four bytes; U+00E9 gives 0xC3 0xA9.
    if (page == CP_UTF8) {
        char32_t cp = unit[0];
        if (units == 2) cp = 0x10000 + ((unit[0] - 0xD800) << 10) + (unit[1] - 0xDC00);
        // A lone surrogate (one unit in D800–DFFF) cannot be encoded, so the caller writes '?'.
        if (cp >= 0xD800 && cp <= 0xDFFF) return false;
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
        return true;
    }
    if (unit[0] < 0x80) {  // ASCII is the same in every supported page
        out += static_cast<char>(unit[0]);
        return true;
    }
    const char* name = IconvName(page);
    if (!name) return false;
    // Converts from UTF-16LE into the page; the cache key is (page, 1200).
    Converter converter(name, "UTF-16LE", page, kUtf16);
    iconv_t cd = converter.get();
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    // The code point's units are laid out little-endian by hand: at most two units, four bytes.
    char in[4];
    for (std::size_t i = 0; i < units; ++i) {
        in[2 * i] = static_cast<char>(unit[i] & 0xFF);
        in[2 * i + 1] = static_cast<char>(unit[i] >> 8);
    }
    char buf[8];
    char* inp = in;
    std::size_t inLeft = units * 2;
    char* outp = buf;
    std::size_t outLeft = sizeof buf;
    // Fails when iconv reports an error or leaves input unconverted, for example a character the
    // page lacks.
    if (iconv(cd, &inp, &inLeft, &outp, &outLeft) == static_cast<std::size_t>(-1) || inLeft != 0)
        return false;
    out.append(buf, static_cast<std::size_t>(outp - buf));
    return true;
}

// Decodes 8-bit text into UTF-16. In UTF-8 a malformed sequence becomes U+FFFD; in the 8-bit pages
// a byte the page does not define, or a lead byte without its trail byte, becomes '?'.
std::u16string Decode(UINT page, std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    if (page == CP_UTF8) {
        std::size_t i = 0;
        while (i < text.size()) {
            auto c = static_cast<unsigned char>(text[i]);
            char32_t cp = 0;
            // The lead byte gives the sequence length: 0xxxxxxx 1, 110xxxxx 2, 1110xxxx 3,
            // 11110xxx 4; any other lead byte is malformed.
            std::size_t n = c < 0x80         ? 1
                            : (c >> 5) == 6  ? 2
                            : (c >> 4) == 14 ? 3
                            : (c >> 3) == 30 ? 4
                                             : 0;
            // A bad lead byte or a sequence cut off by the end of the text yields one U+FFFD and
            // advances one byte.
            if (n == 0 || i + n > text.size()) {
                out += u'\uFFFD';
                ++i;
                continue;
            }
            cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
            bool bad = false;
            for (std::size_t k = 1; k < n; ++k) {
                auto cc = static_cast<unsigned char>(text[i + k]);
                if ((cc & 0xC0) != 0x80) bad = true;
                cp = (cp << 6) | (cc & 0x3F);
            }
            // A bad continuation byte also advances only one byte, so the bytes after the lead are
            // examined again as new sequences.
            if (bad) {
                out += u'\uFFFD';
                ++i;
                continue;
            }
            // Code points above the BMP become a surrogate pair: 0x1F600 − 0x10000 = 0xF600 gives
            // D83D DE00.
            if (cp >= 0x10000) {
                cp -= 0x10000;
                out += static_cast<char16_t>(0xD800 + (cp >> 10));
                out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
            } else {
                out += static_cast<char16_t>(cp);
            }
            i += n;
        }
        return out;
    }
    const char* name = IconvName(page);
    std::optional<Converter> converter;
    // Without a named page no converter exists and `cd` stays invalid, so every byte of 0x80 and
    // up becomes '?'.
    if (name) converter.emplace("UTF-16LE", name, kUtf16, page);
    iconv_t cd = converter ? converter->get() : reinterpret_cast<iconv_t>(-1);
    std::size_t i = 0;
    while (i < text.size()) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            out += static_cast<char16_t>(c);
            ++i;
            continue;
        }
        bool done = false;
        if (cd != reinterpret_cast<iconv_t>(-1)) {
            // Try one byte, then a lead and trail byte pair (double-byte pages).
            for (std::size_t n = 1; n <= 2 && i + n <= text.size() && !done; ++n) {
                // Resets the shift state before each try so a failed single-byte attempt does not
                // affect the two-byte one.
                iconv(cd, nullptr, nullptr, nullptr, nullptr);
                char in[2] = {text[i], n == 2 ? text[i + 1] : '\0'};
                char* inp = in;
                std::size_t inLeft = n;
                char buf[8];
                char* outp = buf;
                std::size_t outLeft = sizeof buf;
                // A lone lead byte of a double-byte page fails or leaves input over, so the loop
                // then retries with its trail byte; success needs at least one UTF-16 unit of
                // output.
                if (iconv(cd, &inp, &inLeft, &outp, &outLeft) != static_cast<std::size_t>(-1) &&
                    inLeft == 0 && outp - buf >= 2) {
                    // Reassembles the little-endian output bytes into UTF-16 units.
                    for (char* p = buf; p + 1 < outp; p += 2)
                        out += static_cast<char16_t>(static_cast<unsigned char>(p[0]) |
                                                     (static_cast<unsigned char>(p[1]) << 8));
                    i += n;
                    done = true;
                }
            }
        }
        if (!done) {
            out += u'?';
            ++i;
        }
    }
    return out;
}

}  // namespace

UINT AnsiCodePage() {
    return AnsiPage().load();
}
void SetAnsiCodePage(UINT codePage) {
    // Any page other than the two supported ones is ignored and leaves the current page as it was.
    if (codePage == CP_1252 || codePage == CP_932) AnsiPage().store(codePage);
}

std::string WideToAnsi(std::u16string_view text, UINT codePage, bool* lossy) {
    UINT page = Resolve(codePage);
    std::string out;
    out.reserve(text.size());
    bool lost = false;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t units = 1;
        // Only a high surrogate directly followed by a low one is taken as a pair; any other
        // surrogate goes alone and comes out as '?'.
        if (text[i] >= 0xD800 && text[i] <= 0xDBFF && i + 1 < text.size() &&
            text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF)
            units = 2;
        if (!EncodePoint(page, &text[i], units, out)) {
            out += '?';
            lost = true;
        }
        i += units;
    }
    if (lossy) *lossy = lost;
    return out;
}

std::u16string AnsiToWide(std::string_view text, UINT codePage) {
    return Decode(Resolve(codePage), text);
}
std::string WideToUtf8(std::u16string_view text) {
    return WideToAnsi(text, CP_UTF8);
}
std::u16string Utf8ToWide(std::string_view text) {
    return Decode(CP_UTF8, text);
}

bool CopyWideToSlot(WCHAR* slot, std::size_t capacity, std::u16string_view text) {
    // With no room, not even for the terminator, the call reports success only for empty text.
    if (capacity == 0) return text.empty();
    // Copies at most capacity − 1 units and stops early at an embedded NUL, then zero-fills the
    // rest; capacity 4 with "hello" stores "hel" and returns false.
    std::size_t n = std::min(text.size(), capacity - 1);
    std::size_t nul = text.find(u'\0');
    if (nul != std::u16string_view::npos && nul < n) n = nul;
    std::memcpy(slot, text.data(), n * sizeof(WCHAR));
    std::memset(slot + n, 0, (capacity - n) * sizeof(WCHAR));
    // True only when the whole text fit, so text with an embedded NUL also reports false.
    return n == text.size();
}

std::u16string WideFromSlot(const WCHAR* slot, std::size_t capacity) {
    std::size_t n = 0;
    while (n < capacity && slot[n] != 0) ++n;
    return std::u16string(slot, n);
}

namespace {
char16_t UpperUnit(char16_t c) {
    // ASCII letters and the Latin-1 range 0xE0–0xFE except 0xF7 shift down by 32; every other unit
    // is returned unchanged.
    if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 32);
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char16_t>(c - 32);
    return c;
}
}  // namespace

bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (UpperUnit(a[i]) != UpperUnit(b[i])) return false;
    return true;
}

std::u16string ToUpper(std::u16string_view text) {
    std::u16string out(text);
    for (auto& c : out) c = UpperUnit(c);
    return out;
}

bool MatchesFilePattern(std::u16string_view pattern, std::u16string_view name) {
    const std::u16string p = ToUpper(pattern);
    const std::u16string n = ToUpper(name);
    // `star` remembers the last '*' seen and `mark` the name position it currently covers; on a
    // mismatch the star swallows one more character and matching resumes after it.
    std::size_t pi = 0, ni = 0, star = std::u16string::npos, mark = 0;
    while (ni < n.size()) {
        if (pi < p.size() && (p[pi] == u'?' || p[pi] == n[ni])) {
            ++pi;
            ++ni;
        } else if (pi < p.size() && p[pi] == u'*') {
            star = pi++;
            mark = ni;
        } else if (star != std::u16string::npos) {
            pi = star + 1;
            ni = ++mark;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == u'*') ++pi;
    if (pi == p.size()) return true;
    // A leftover ".*" also matches, so "*.*" accepts a name without a dot: "README" stops with
    // ".*" unmatched and still passes.
    return p.compare(pi, std::u16string::npos, u".*") == 0;
}

}  // namespace platform

std::size_t wcslen16(LPCWSTR s) {
    std::size_t n = 0;
    while (s[n]) ++n;
    return n;
}

int WideCharToMultiByte(UINT codePage, DWORD, LPCWSTR src, int srcLen, LPSTR dst, int dstSize,
                        LPCSTR defaultChar, BOOL* usedDefaultChar) {
    if (!src || srcLen < -1 || dstSize < 0 || (dstSize > 0 && !dst)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // With srcLen −1 the terminating NUL is counted, so it is converted and included in the
    // returned length.
    std::size_t n = srcLen == -1 ? wcslen16(src) + 1 : static_cast<std::size_t>(srcLen);
    bool lossy = false;
    std::string out = platform::WideToAnsi(std::u16string_view(src, n), codePage, &lossy);
    // The first pass writes '?' for lost characters; only a different default character needs the
    // per-unit re-run that swaps it in.
    if (lossy && defaultChar && *defaultChar != '?') {
        // Re-run with the caller's default character in place of '?'.
        std::string alt;
        for (std::size_t i = 0; i < n; ++i) {
            bool l = false;
            std::string one = platform::WideToAnsi(std::u16string_view(src + i, 1), codePage, &l);
            alt += l ? std::string(1, *defaultChar) : one;
        }
        out = alt;
    }
    // Reports lossy conversion even when the caller gave no default character.
    if (usedDefaultChar) *usedDefaultChar = lossy ? TRUE : FALSE;
    // A zero-sized destination asks only for the needed length; nothing is written.
    if (dstSize == 0) return static_cast<int>(out.size());
    if (out.size() > static_cast<std::size_t>(dstSize)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(dst, out.data(), out.size());
    return static_cast<int>(out.size());
}

int MultiByteToWideChar(UINT codePage, DWORD, LPCSTR src, int srcLen, LPWSTR dst, int dstSize) {
    if (!src || srcLen < -1 || dstSize < 0 || (dstSize > 0 && !dst)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // With srcLen −1 the NUL byte is counted and converted, so the result includes the terminator.
    std::size_t n = srcLen == -1 ? std::strlen(src) + 1 : static_cast<std::size_t>(srcLen);
    std::u16string out = platform::AnsiToWide(std::string_view(src, n), codePage);
    // As with WideCharToMultiByte, a zero-sized destination returns the needed length in UTF-16
    // units without writing.
    if (dstSize == 0) return static_cast<int>(out.size());
    if (out.size() > static_cast<std::size_t>(dstSize)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(dst, out.data(), out.size() * sizeof(char16_t));
    return static_cast<int>(out.size());
}
