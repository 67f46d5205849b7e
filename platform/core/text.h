// Text conversion between UTF-16 and the 8-bit code pages.
//
// The ANSI code page is fixed: Windows-1252 unless PLATFORM_ANSI_CODEPAGE names another (932, the
// Japanese double-byte page, is there for the Far-East language tests). Characters the target page
// cannot hold become the default character '?', and the conversion says so.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/core/types.h"

inline constexpr UINT CP_ACP = 0;
inline constexpr UINT CP_UTF8 = 65001;
inline constexpr UINT CP_1252 = 1252;
inline constexpr UINT CP_932 = 932;

// The calls in their desktop form. A length of -1 means "up to and including the NUL". A
// destination size of 0 asks for the size needed. Both return 0 on failure (GetLastError says why:
// ERROR_INSUFFICIENT_BUFFER, ERROR_INVALID_PARAMETER).
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR src, int srcLen, LPSTR dst, int dstSize,
                        LPCSTR defaultChar, BOOL* usedDefaultChar);
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR src, int srcLen, LPWSTR dst,
                        int dstSize);

// Length of a NUL-terminated wide text.
std::size_t wcslen16(LPCWSTR s);

namespace platform {

// The code page CP_ACP stands for in this process.
UINT AnsiCodePage();
void SetAnsiCodePage(UINT codePage);

std::string WideToAnsi(std::u16string_view text, UINT codePage = CP_ACP, bool* lossy = nullptr);
std::u16string AnsiToWide(std::string_view text, UINT codePage = CP_ACP);
std::string WideToUtf8(std::u16string_view text);
std::u16string Utf8ToWide(std::string_view text);

// Copies a wide text into a fixed slot of `capacity` code units, cut to capacity - 1 and always
// NUL-terminated; the rest of the slot is zero-filled. Returns false when the text was cut.
bool CopyWideToSlot(WCHAR* slot, std::size_t capacity, std::u16string_view text);
// Reads a NUL-terminated wide text out of a fixed slot (never past its end).
std::u16string WideFromSlot(const WCHAR* slot, std::size_t capacity);

// Case-insensitive comparison of wide texts (ASCII and Latin-1 letters), as the handheld's file
// system and registry compare names.
bool EqualsNoCase(std::u16string_view a, std::u16string_view b);
std::u16string ToUpper(std::u16string_view text);

// Whether `name` matches a file pattern: "*" any run of characters, "?" one character, without
// regard to case; "*.*" and a trailing ".*" also match names without a dot, as the handheld's
// searches and the desktop's file dialogs take them.
bool MatchesFilePattern(std::u16string_view pattern, std::u16string_view name);

// Bytes as upper-case hexadecimal digits, two a byte in order ("000A3A123456"). Defined here, so
// that code that links nothing of the platform (a handheld library's file formats) can use it.
inline std::string HexDigits(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string s;
    s.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        s += kDigits[b >> 4];
        s += kDigits[b & 15];
    }
    return s;
}

}  // namespace platform
