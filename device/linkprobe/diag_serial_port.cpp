/*
 * Drives one COM port for the echo test. Open names the port by its whole number, opens it for
 * exclusive use and calls Configure, closing the handle again when setup fails, so m_bOpen is set
 * only on a configured port. Configure takes m_nBaud and m_bFlowControl, so these must be set
 * before Open. Read polls the driver's queue and never waits, and Close acts only while m_bOpen is
 * set, so a second call or the destructor after it does nothing.
 */
#include "device/linkprobe/diag_serial_port.h"

#include <string>

#include "platform/core/text.h"

namespace {

// These equal the Win32 values for the DCB control fields and the ring event bit.
constexpr DWORD DTR_CONTROL_ENABLE = 1;
constexpr DWORD RTS_CONTROL_ENABLE = 1;
constexpr DWORD RTS_CONTROL_HANDSHAKE = 2;
constexpr DWORD EV_RING = 0x0100;

}  // namespace

BOOL CDiagSerialPort::Open(unsigned port) {
    m_nPort = port;
    // Port 12 gives "COM12:".
    const std::u16string name = u"COM" + platform::Utf8ToWide(std::to_string(port)) + u":";
    // Share mode 0 makes the open fail while another handle holds the port.
    m_hPort = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                          nullptr);
    if (m_hPort == INVALID_HANDLE_VALUE) return FALSE;
    if (!Configure()) {
        CloseHandle(m_hPort);
        m_hPort = INVALID_HANDLE_VALUE;
        return FALSE;
    }
    m_bOpen = TRUE;
    return TRUE;
}

BOOL CDiagSerialPort::Configure() {
    SetupComm(m_hPort, 4096, 4096);
    m_dcb.DCBlength = sizeof(DCB);
    // Reading the current state first keeps the driver's values in every field not set below.
    GetCommState(m_hPort, &m_dcb);
    m_dcb.BaudRate = m_nBaud;
    m_dcb.ByteSize = 8;
    m_dcb.Parity = NOPARITY;
    m_dcb.StopBits = ONESTOPBIT;
    m_dcb.fBinary = 1;
    m_dcb.fOutxDsrFlow = 0;
    m_dcb.fDtrControl = DTR_CONTROL_ENABLE;
    // With flow control, CTS gates output and RTS follows the handshake; without it, RTS is simply
    // held on.
    m_dcb.fOutxCtsFlow = m_bFlowControl ? 1 : 0;
    m_dcb.fRtsControl = m_bFlowControl ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
    m_dcb.fOutX = 0;
    m_dcb.fInX = 0;
    // With abort on error, the driver stops reads and writes after a line error until
    // ClearCommError is called, which is why Write and Read call it.
    m_dcb.fAbortOnError = 1;
    m_dcb.XonLim = 2730;
    m_dcb.XoffLim = 1365;
    if (!SetCommState(m_hPort, &m_dcb)) return FALSE;
    if (!SetCommMask(m_hPort, EV_RXCHAR | EV_CTS | EV_DSR | EV_RLSD | EV_RING)) return FALSE;
    COMMTIMEOUTS timeouts{};
    // MAXDWORD here with the other timeouts zero makes ReadFile return at once with whatever is
    // already buffered.
    timeouts.ReadIntervalTimeout = MAXDWORD;
    return SetCommTimeouts(m_hPort, &timeouts);
}

int CDiagSerialPort::Write(const BYTE* bytes, DWORD count) {
    DWORD written = 0;
    if (!WriteFile(m_hPort, bytes, count, &written, nullptr)) {
        DWORD errors = 0;
        ClearCommError(m_hPort, &errors, nullptr);
    }
    return 1;
}

DWORD CDiagSerialPort::Read(BYTE* buffer, DWORD size) {
    DWORD errors = 0;
    COMSTAT stat{};
    ClearCommError(m_hPort, &errors, &stat);
    if (size == 0 || stat.cbInQue == 0) return 0;
    DWORD got = 0;
    // Four bytes queued and a size of 10 read 4.
    const DWORD want = stat.cbInQue < size ? stat.cbInQue : size;
    if (!ReadFile(m_hPort, buffer, want, &got, nullptr)) {
        ClearCommError(m_hPort, &errors, nullptr);
        return 0;
    }
    return got;
}

int CDiagSerialPort::Close() {
    if (m_bOpen) {
        m_bOpen = FALSE;
        SetCommMask(m_hPort, 0);
        // DTR is dropped, pending transfers aborted and both queues emptied before the handle
        // closes.
        EscapeCommFunction(m_hPort, CLRDTR);
        PurgeComm(m_hPort, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
        CloseHandle(m_hPort);
        m_hPort = INVALID_HANDLE_VALUE;
    }
    return 1;
}
