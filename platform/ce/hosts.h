// IPv4 addresses and host look-ups of the handheld's sockets (after WSAStartup, ce.h).
#pragma once

#include "platform/core/types.h"

// Addresses and host look-ups. A host's name comes from the handheld's network (the device
// model's HostByAddress): never from the machine the emulator runs on.
inline constexpr DWORD INADDR_NONE = 0xFFFFFFFFu;
#ifndef AF_INET  // the same value where the host's socket header is in too
inline constexpr int AF_INET = 2;
#endif
inline constexpr int WSAENETDOWN = 10050;
inline constexpr int WSAEAFNOSUPPORT = 10047;
inline constexpr int WSAEFAULT = 10014;
inline constexpr int WSAHOST_NOT_FOUND = 11001;
struct hostent {
    char* h_name;
    char** h_aliases;
    short h_addrtype;
    short h_length;
    char** h_addr_list;
};
// "a.b.c.d" (four decimal numbers 0-255) as the 4 address bytes in order, read as one 32-bit word
// of this machine (network order in memory); INADDR_NONE for any other text.
DWORD inet_addr(const char* text);
// The host of a 4-byte IPv4 address (AF_INET): an entry kept per thread until its next call;
// null with WSAGetLastError WSANOTINITIALISED (no WSAStartup), WSAEFAULT (no address or a length
// other than 4), WSAEAFNOSUPPORT (another type), WSAENETDOWN (no network: the handheld has no
// link) or WSAHOST_NOT_FOUND (the network knows no name for it).
hostent* gethostbyaddr(const char* address, int length, int type);
