/*
 * Sends one command line over the handheld's control socket and reads back one answer line. A
 * command that holds a newline is refused before connecting, because the server reads only one
 * line per request. Sending loops over partial writes. Reading polls against a single deadline, so
 * interrupted calls and short reads never push the total wait past the stretched timeout.
 */
#include "platform/ce/control.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/ce/device_state.h"
#include "platform/core/clock.h"
#include "platform/core/unix_socket.h"

namespace ce {

std::optional<std::string> SendControl(const std::filesystem::path& stateDir,
                                       const std::string& command, int timeoutMs) {
    if (command.find('\n') != std::string::npos) return std::nullopt;
    int fd = platform::ConnectUnixSocket(DeviceState(stateDir).ControlSocket().string());
    if (fd < 0) return std::nullopt;
    // Closes the socket on every return below, the early failures included.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    std::string line = command + "\n";
    std::size_t sent = 0;
    while (sent < line.size()) {
        // With MSG_NOSIGNAL, a peer that has already hung up makes send fail with an error instead
        // of raising SIGPIPE in this process.
        ssize_t n = ::send(fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        sent += static_cast<std::size_t>(n);
    }
    std::string answer;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(platform::StretchedMs(timeoutMs));
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0) return std::nullopt;
        pollfd p{fd, POLLIN, 0};
        int r = ::poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return std::nullopt;
        char buf[512];
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        // Zero means the peer closed the connection. Whatever came without a newline is then taken
        // whole as the answer, unless nothing came at all.
        if (n <= 0) break;
        answer.append(buf, static_cast<std::size_t>(n));
        auto nl = answer.find('\n');
        if (nl != std::string::npos) return answer.substr(0, nl);
        if (answer.size() > 65536) return std::nullopt;
    }
    if (answer.empty()) return std::nullopt;
    return answer;
}

}  // namespace ce
