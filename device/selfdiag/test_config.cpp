/*
 * Reads, parses and writes the bytes of the test configuration file. ReadConfigFile fills a
 * caller's buffer, and ParseTestConfig turns that buffer into lines that name TestItemTable rows,
 * matching each line through FindTestItem. ConfigFileBytes builds the bytes a save writes, and
 * HasControlCharacter checks a command line before it is saved.
 */
#include "device/selfdiag/test_config.h"

#include <new>

#include "device/selfdiag/test_items.h"
#include "platform/ce/ce.h"

std::vector<ConfigLine> ParseTestConfig(std::span<const std::byte> bytes,
                                        std::vector<UnmatchedLine>* unmatched) {
    // The text: whole characters only, to the first NUL or the end of the data.
    std::u16string text;
    // Each pair of bytes makes one character, low byte first; the loop condition drops an odd last
    // byte. For example, 'L',0 gives u'L'.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const char16_t c = static_cast<char16_t>(std::to_integer<unsigned>(bytes[i]) |
                                                 std::to_integer<unsigned>(bytes[i + 1]) << 8);
        if (c == 0) break;
        text.push_back(c);
    }
    std::vector<ConfigLine> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(u'\n', start);
        if (end == std::u16string::npos) end = text.size();
        if (end > start) {
            std::u16string token = text.substr(start, end - start);
            const int row = FindTestItem(token);
            if (row < 0) {
                // acceptedBefore is lines.size(), so it counts only the named lines that came
                // before, not the unmatched ones.
                if (unmatched) unmatched->push_back({lines.size(), std::move(token)});
            } else {
                const std::size_t nameLength = TestItemTable[row].m_strName.size();
                ConfigLine line;
                line.tableIndex = row;
                // The character right after the name is skipped, whatever it is.
                line.cmdLine = token.size() > nameLength ? token.substr(nameLength + 1) : u"";
                line.token = std::move(token);
                lines.push_back(std::move(line));
            }
        }
        // When the text has no LF, end is text.size(), so start passes the end and the loop stops.
        start = end + 1;
    }
    return lines;
}

ConfigRead ReadConfigFile(const std::u16string& path, std::vector<std::byte>* bytes) {
    bytes->clear();
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return ConfigRead::Open;
    DWORD high = 0;
    const DWORD size = GetFileSize(file, &high);
    // A low word equal to INVALID_FILE_SIZE can still be a real size, so only a set last error
    // counts as failure.
    if (size == INVALID_FILE_SIZE && GetLastError() != ERROR_SUCCESS) {
        CloseHandle(file);
        return ConfigRead::Size;
    }
    // A file of 4 GiB or more has a non-zero high word and is reported as Read.
    if (high != 0) {
        CloseHandle(file);
        return ConfigRead::Read;
    }
    try {
        bytes->resize(size);
    } catch (const std::bad_alloc&) {
        CloseHandle(file);
        return ConfigRead::Read;
    }
    DWORD got = 0;
    // An empty file skips ReadFile; got stays 0 and so matches size.
    const BOOL read = size == 0 || ReadFile(file, bytes->data(), size, &got, nullptr);
    CloseHandle(file);
    if (!read || got != size) {
        bytes->clear();
        return ConfigRead::Read;
    }
    return ConfigRead::Ok;
}

std::string ConfigFileBytes(const std::vector<std::u16string>& rows) {
    std::u16string text;
    for (const std::u16string& row : rows) text += row + u"\n";
    std::string bytes;
    // Each character is written low byte first.
    for (char16_t c : text) bytes += {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
    bytes += {'\0', '\0'};
    return bytes;
}

bool HasControlCharacter(std::u16string_view text) {
    for (char16_t c : text)
        if (c < 0x20) return true;
    return false;
}
