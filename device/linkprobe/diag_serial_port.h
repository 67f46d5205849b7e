// The serial port of an echo test: a handheld COM port opened and set up as the test needs it
// (19200 baud, 8N1, flow control by the flag), read without waiting.
#pragma once

#include <cstddef>

#include "platform/ce/ce.h"

class CDiagSerialPort {
  public:
    CDiagSerialPort() = default;
    ~CDiagSerialPort() { Close(); }
    CDiagSerialPort(const CDiagSerialPort&) = delete;
    CDiagSerialPort& operator=(const CDiagSerialPort&) = delete;

    // Opens "COM<port>:" (the whole number) and configures it; FALSE when either fails.
    BOOL Open(unsigned port);
    BOOL Configure();
    // Writes the bytes (errors are cleared and otherwise ignored); 1.
    int Write(const BYTE* bytes, DWORD count);
    // Reads what has come, at most `size` bytes, without waiting; the count.
    DWORD Read(BYTE* buffer, DWORD size);
    int Close();

    unsigned m_nPort = 1;
    DWORD m_nBaud = 19200;
    BOOL m_bFlowControl = TRUE;
    DCB m_dcb{};
    HANDLE m_hPort = INVALID_HANDLE_VALUE;
    BOOL m_bOpen = FALSE;
};
