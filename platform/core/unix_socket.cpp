/*
 * Opens local stream sockets named by a path: UnixSocketAddress checks the path and fills the
 * address, then WithSocket makes a close-on-exec socket and hands it to a step that connects, or
 * binds and listens. When the step fails, the socket is closed and the step's errno is put back
 * for the caller.
 */
#include "platform/core/unix_socket.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

namespace {

// A socket made and then handed to `use`; closed, with errno kept, when `use` fails.
template <typename Use>
int WithSocket(const std::string& path, Use use) {
    sockaddr_un addr;
    if (!UnixSocketAddress(path, &addr)) return -1;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (!use(fd, reinterpret_cast<const sockaddr*>(&addr))) {
        // close can change errno, so it is saved and restored; the caller sees why connect, bind
        // or listen failed.
        int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

}  // namespace

bool UnixSocketAddress(const std::string& path, sockaddr_un* addr) {
    std::memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    // The path and its NUL must both fit in sun_path, so a path exactly as long as sun_path is
    // refused; the memset has already zeroed the bytes after the copy.
    if (path.empty() || path.size() >= sizeof addr->sun_path) {
        errno = path.empty() ? ENOENT : ENAMETOOLONG;
        return false;
    }
    std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
    return true;
}

int ConnectUnixSocket(const std::string& path) {
    return WithSocket(path, [](int fd, const sockaddr* addr) {
        return ::connect(fd, addr, sizeof(sockaddr_un)) == 0;
    });
}

int ListenUnixSocket(const std::string& path, int backlog) {
    return WithSocket(path, [backlog](int fd, const sockaddr* addr) {
        return ::bind(fd, addr, sizeof(sockaddr_un)) == 0 && ::listen(fd, backlog) == 0;
    });
}

}  // namespace platform
