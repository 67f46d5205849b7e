// Local stream sockets named by a file path, the way every link between our processes meets.
//
// Every socket made here is close-on-exec. A path that does not fit a socket address is refused
// with ENAMETOOLONG (an empty one with ENOENT) before any socket is made; on every failure errno
// tells why and no descriptor is left open.
#pragma once

#include <sys/un.h>

#include <string>

namespace platform {

// Fills `addr` for the socket file `path`; false when the path is empty or does not fit.
bool UnixSocketAddress(const std::string& path, sockaddr_un* addr);

// A stream socket connected to `path`, or -1.
int ConnectUnixSocket(const std::string& path);

// A stream socket bound to `path` and listening with room for `backlog` waiting peers, or -1. A
// file already at `path` makes the bind fail: the caller decides whether an old one may go.
int ListenUnixSocket(const std::string& path, int backlog);

}  // namespace platform
