// Windows Sockets start-up and clean-up: a count of starts per process.

#include <atomic>
#include <cstring>
#include <string>

#include "platform/ce/device_model.h"

#include "platform/ce/ce.h"
#include "platform/ce/hosts.h"

namespace {

// Counts successful WSAStartup calls not yet matched by a WSACleanup; it is atomic because any
// thread may start or clean up, and gethostbyaddr refuses every lookup while it is zero or below.
std::atomic<int> g_starts{0};
// Each thread keeps its own sockets error, which WSAGetLastError returns; a successful
// gethostbyaddr sets it back to 0.
thread_local int t_lastError = 0;

// Records the code both as this thread's sockets error and as its last error, and returns it so
// WSAStartup can return it directly.
int Refuse(int error) {
    t_lastError = error;
    SetLastError(static_cast<DWORD>(error));
    return error;
}

}  // namespace

int WSAStartup(WORD versionRequested, WSADATA* data) {
    if (!data) return Refuse(10014);  // WSAEFAULT
    // The low byte is the major version and the high byte the minor: 0x0101 is 1.1, and 0x0302 is
    // major 2, minor 3.
    const unsigned major = versionRequested & 0xFF, minor = versionRequested >> 8;
    // The structure is cleared and filled before the version check, so even a refused start
    // reports 2.2 as the highest version.
    std::memset(data, 0, sizeof *data);
    data->wHighVersion = 0x0202;
    std::strcpy(data->szDescription, "Handheld sockets");
    std::strcpy(data->szSystemStatus, "Running");
    data->iMaxSockets = 64;
    data->iMaxUdpDg = 65467;
    // Only major 0 is refused. For example 0x0000 returns WSAVERNOTSUPPORTED with wVersion 2.2,
    // and the count is not raised, so no WSACleanup is owed.
    if (major < 1) {
        data->wVersion = 0x0202;
        return Refuse(WSAVERNOTSUPPORTED);
    }
    // The version granted: the one asked for, or 2.2 when more is asked.
    data->wVersion = major > 2 || (major == 2 && minor > 2) ? WORD(0x0202) : versionRequested;
    // Only a granted start is counted; each one allows exactly one successful WSACleanup.
    ++g_starts;
    return 0;
}

int WSACleanup() {
    int now = g_starts.load();
    // The count drops only while it is positive. On failure, including a spurious one,
    // compare_exchange_weak reloads now, so concurrent clean-ups cannot take it below zero.
    while (now > 0 && !g_starts.compare_exchange_weak(now, now - 1)) {
    }
    // now holds the count before the decrement. Two starts allow two clean-ups that return 0; a
    // third fails with WSANOTINITIALISED.
    if (now <= 0) {
        Refuse(WSANOTINITIALISED);
        return SOCKET_ERROR;
    }
    return 0;
}

int WSAGetLastError() {
    return t_lastError;
}

DWORD inet_addr(const char* text) {
    if (!text) return INADDR_NONE;
    BYTE bytes[4] = {};
    const char* p = text;
    for (int part = 0; part < 4; ++part) {
        unsigned value = 0;
        int digits = 0;
        // The cap lets a fourth digit be read, so "1234" fails the digits > 3 check below instead
        // of being split.
        while (*p >= '0' && *p <= '9' && digits < 4) {
            value = value * 10 + static_cast<unsigned>(*p++ - '0');
            ++digits;
        }
        if (digits == 0 || digits > 3 || value > 255) return INADDR_NONE;
        bytes[part] = static_cast<BYTE>(value);
        // A dot is consumed only after the first three parts; after the fourth, the end-of-text
        // check rejects "1.2.3.4.".
        if (part < 3 && *p++ != '.') return INADDR_NONE;
    }
    if (*p) return INADDR_NONE;
    DWORD address;
    std::memcpy(&address, bytes, sizeof address);
    return address;
}

// The result lives in thread_local storage: the next call on the same thread overwrites it, and
// other threads have their own.
hostent* gethostbyaddr(const char* address, int length, int type) {
    thread_local std::string name;
    thread_local char bytes[4];
    thread_local char* aliases[1];
    thread_local char* addresses[2];
    thread_local hostent entry;
    if (g_starts.load() <= 0) {
        Refuse(WSANOTINITIALISED);
        return nullptr;
    }
    if (!address || length != 4) {
        Refuse(WSAEFAULT);
        return nullptr;
    }
    if (type != AF_INET) {
        Refuse(WSAEAFNOSUPPORT);
        return nullptr;
    }
    const auto* b = reinterpret_cast<const unsigned char*>(address);
    const std::uint32_t hostOrder = std::uint32_t(b[0]) << 24 | std::uint32_t(b[1]) << 16 |
                                    std::uint32_t(b[2]) << 8 | b[3];
    const ce::DeviceModel* model = ce::InstalledDeviceModel();
    std::string found;
    // With no installed model the lookup fails with WSAENETDOWN; otherwise the model's error
    // passes through unchanged.
    const int error = model ? model->HostByAddress(hostOrder, &found) : WSAENETDOWN;
    if (error != 0) {
        Refuse(error);
        return nullptr;
    }
    // The name is copied into thread_local storage so that h_name still points to it after found
    // is gone.
    name = found;
    std::memcpy(bytes, address, 4);
    aliases[0] = nullptr;
    addresses[0] = bytes;
    addresses[1] = nullptr;
    // The alias list is empty, and the address list holds one entry: a copy of the four bytes
    // asked for.
    entry = {name.data(), aliases, AF_INET, 4, addresses};
    t_lastError = 0;
    return &entry;
}
