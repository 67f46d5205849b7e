// Windows Sockets start-up and clean-up: a count of starts per process.

#include <atomic>
#include <cstring>

#include "platform/ce/ce.h"

namespace {

std::atomic<int> g_starts{0};
thread_local int t_lastError = 0;

int Refuse(int error) {
    t_lastError = error;
    SetLastError(static_cast<DWORD>(error));
    return error;
}

}  // namespace

int WSAStartup(WORD versionRequested, WSADATA* data) {
    if (!data) return Refuse(10014);  // WSAEFAULT
    const unsigned major = versionRequested & 0xFF, minor = versionRequested >> 8;
    std::memset(data, 0, sizeof *data);
    data->wHighVersion = 0x0202;
    std::strcpy(data->szDescription, "Handheld sockets");
    std::strcpy(data->szSystemStatus, "Running");
    data->iMaxSockets = 64;
    data->iMaxUdpDg = 65467;
    if (major < 1) {
        data->wVersion = 0x0202;
        return Refuse(WSAVERNOTSUPPORTED);
    }
    // The version granted: the one asked for, or 2.2 when more is asked.
    data->wVersion = major > 2 || (major == 2 && minor > 2) ? WORD(0x0202) : versionRequested;
    ++g_starts;
    return 0;
}

int WSACleanup() {
    int now = g_starts.load();
    while (now > 0 && !g_starts.compare_exchange_weak(now, now - 1)) {
    }
    if (now <= 0) {
        Refuse(WSANOTINITIALISED);
        return SOCKET_ERROR;
    }
    return 0;
}

int WSAGetLastError() {
    return t_lastError;
}
