// The suite's test configuration file "VETACFG": one line per selected test, the display name of a
// TestItemTable row, optionally a blank and the test's command line, each line ended by one LF;
// one NUL after the last line. UTF-16LE without byte-order mark, so an empty selection is two zero
// bytes.
//
// Both readers (the Component page's ReadTestConfig and the configuration page's LoadSavedConfig)
// take the file by the same rules: ReadConfigFile reads it whole, whatever its size, and
// ParseTestConfig reads the text to its first NUL or to the end of the data, whichever comes
// first, splits it at LF only (empty lines yield nothing, a CR stays at the end of its line, no
// blank is trimmed) and keeps each line that begins with a row's display name (FindTestItem).
//
//     std::vector<std::byte> bytes;
//     if (ReadConfigFile(u"\\Veta\\VETACFG", &bytes) == ConfigRead::Ok)
//         for (const ConfigLine& line : ParseTestConfig(bytes)) ...
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

inline constexpr const char16_t* kConfigFileName = u"VETACFG";

// One line that names a test.
struct ConfigLine {
    int tableIndex = -1;     // the row of TestItemTable it names
    std::u16string token;    // the whole line as read (a trailing CR included)
    std::u16string cmdLine;  // what follows the name and the one character after it
};

// A line that names no test, with the count of lines before it that did.
struct UnmatchedLine {
    std::size_t acceptedBefore = 0;
    std::u16string token;
    bool operator==(const UnmatchedLine&) const = default;
};

// The lines of the file's bytes that name a test; the others go to `unmatched` when given.
std::vector<ConfigLine> ParseTestConfig(std::span<const std::byte> bytes,
                                        std::vector<UnmatchedLine>* unmatched = nullptr);

enum class ConfigRead { Ok, Open, Size, Read };
// Reads the whole file: Open when it cannot be opened, Size when its size cannot be read, Read
// when it cannot be read whole (or is too large to be held in memory).
ConfigRead ReadConfigFile(const std::u16string& path, std::vector<std::byte>* bytes);

// The bytes written for these rows: each row's text and LF, then NUL, UTF-16LE.
std::string ConfigFileBytes(const std::vector<std::u16string>& rows);

// Whether a command line holds a character below U+0020 (a line feed would add a test).
bool HasControlCharacter(std::u16string_view text);
