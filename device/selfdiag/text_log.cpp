/*
 * CTextLog holds at most one file handle: Open closes any earlier file, then opens the path
 * without sharing; OpenAppend adds a seek to the end, and WriteLine builds the line with
 * FormatLine, turns it into ANSI bytes and writes them at the current position. Close resets the
 * handle, so a second Close returns FALSE and the destructor closes whatever is left.
 */
#include "device/selfdiag/text_log.h"

#include <cstdio>

#include "platform/core/text.h"

namespace {

// Widens byte by byte, which suits the ASCII digits and dots snprintf produces here.
std::u16string Widen(const char* text) {
    std::u16string out;
    for (; *text; ++text) out.push_back(static_cast<char16_t>(*text));
    return out;
}

}  // namespace

CTextLog::~CTextLog() {
    Close();
}

BOOL CTextLog::Open(LPCWSTR path, DWORD creation) {
    Close();
    m_strPath = path ? path : u"";
    m_hFile = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, creation,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
    if (m_hFile == INVALID_HANDLE_VALUE) {
        m_strPath.clear();
        return FALSE;
    }
    return TRUE;
}

BOOL CTextLog::OpenAppend(LPCWSTR path) {
    if (!Open(path, OPEN_ALWAYS)) return FALSE;
    SeekToEnd();
    return TRUE;
}

DWORD CTextLog::SeekToEnd() {
    if (m_hFile == INVALID_HANDLE_VALUE) return 0xFFFFFFFFu;
    return SetFilePointer(m_hFile, 0, nullptr, FILE_END);
}

BOOL CTextLog::Close() {
    if (m_hFile == INVALID_HANDLE_VALUE) return FALSE;
    const BOOL ok = CloseHandle(m_hFile);
    m_hFile = INVALID_HANDLE_VALUE;
    return ok;
}

std::u16string CTextLog::FormatLine(std::u16string_view text, DWORD flags, const SYSTEMTIME& at) {
    std::u16string line(text);
    // The line ending goes on first, then each prefix is put in front, time before date, so the
    // date comes first: "2004.6.30." + "8:14:25." + text.
    if (flags & kLogCrLf) line += u"\r\n";
    char prefix[64];
    if (flags & kLogTime) {
        std::snprintf(prefix, sizeof prefix, "%d:%02d:%02d.", at.wHour, at.wMinute, at.wSecond);
        line = Widen(prefix) + line;
    }
    if (flags & kLogDate) {
        std::snprintf(prefix, sizeof prefix, "%d.%d.%d.", at.wYear, at.wMonth, at.wDay);
        line = Widen(prefix) + line;
    }
    return line;
}

DWORD CTextLog::WriteLine(std::u16string_view text) {
    if (m_hFile == INVALID_HANDLE_VALUE) return 0;
    SYSTEMTIME now{};
    if (m_nFlags & (kLogDate | kLogTime)) GetLocalTime(&now);
    const std::string bytes = platform::WideToAnsi(FormatLine(text, m_nFlags, now));
    DWORD written = 0;
    WriteFile(m_hFile, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    return written;
}
