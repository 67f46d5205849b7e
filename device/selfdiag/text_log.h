// A small writer of stamped 8-bit text lines to one file, as Veta's start-up log uses it:
//
//     CTextLog log;
//     if (log.OpenAppend(u"\\Veta\\VetaLog.txt")) {
//         log.m_nFlags = kLogCrLf | kLogDate | kLogTime;
//         log.WriteLine(u"Veta started.");   // "2004.6.30.8:14:25.Veta started." CR LF
//         log.Close();
//     }
//
// The file is opened without sharing and stays open until Close or destruction.
#pragma once

#include <string>
#include <string_view>

#include "platform/ce/ce.h"

inline constexpr DWORD kLogCrLf = 1;
inline constexpr DWORD kLogDate = 2;
inline constexpr DWORD kLogTime = 4;

class CTextLog {
  public:
    CTextLog() = default;
    ~CTextLog();
    CTextLog(const CTextLog&) = delete;
    CTextLog& operator=(const CTextLog&) = delete;

    BOOL Open(LPCWSTR path, DWORD creation);
    // Opens (creating when absent) and moves to the end.
    BOOL OpenAppend(LPCWSTR path);
    // The new position; 0xFFFFFFFF when no file is open.
    DWORD SeekToEnd();
    BOOL Close();
    // Writes the line with the prefixes and ending the flags ask for, in the ANSI code page;
    // returns the bytes written (0 when no file is open).
    DWORD WriteLine(std::u16string_view text);
    // The line as WriteLine writes it at the given time.
    static std::u16string FormatLine(std::u16string_view text, DWORD flags, const SYSTEMTIME& at);

    DWORD m_nFlags = 0;

  private:
    HANDLE m_hFile = INVALID_HANDLE_VALUE;
    std::u16string m_strPath;
};
