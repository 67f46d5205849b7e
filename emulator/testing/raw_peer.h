// One connection to a handheld's link, driven byte by byte as a peer that is no desktop of ours
// drives it: a greeting and then silence, a frame head claiming bytes that never come, ...
//
//   emulator::testing::RawPeer peer(hh.RapiSocket());
//   ASSERT_TRUE(peer.Hello());
//   EXPECT_TRUE(peer.ClosedByHandheld(10s));
#pragma once

#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/core/le.h"
#include "platform/core/unix_socket.h"
#include "platform/rapi/wire.h"

namespace emulator::testing {

class RawPeer {
  public:
    explicit RawPeer(const std::string& socket) : fd_(platform::ConnectUnixSocket(socket)) {}
    ~RawPeer() {
        if (fd_ >= 0) ::close(fd_);
    }
    RawPeer(const RawPeer&) = delete;
    RawPeer& operator=(const RawPeer&) = delete;

    bool Connected() const { return fd_ >= 0; }

    bool Send(std::span<const std::uint8_t> bytes) {
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes.size());
    }
    // Sends a frame head claiming `length` payload bytes.
    bool Claim(std::uint32_t length) {
        std::uint8_t head[4];
        le::Put32(head, length);
        return Send(head);
    }
    bool Hello() {
        platform::rapi::wire::FrameBuilder b(platform::rapi::wire::Call::Hello);
        b.u32(platform::rapi::wire::kVersion).u32(static_cast<std::uint32_t>(::getpid()));
        auto answer = Call(b);
        if (!answer) return false;
        platform::rapi::wire::FrameReader r(*answer);
        r.u32();
        return r.u32() == 0 && r.ok();
    }
    // One request and its answer; nothing when the handheld closed the link instead.
    std::optional<std::vector<std::uint8_t>> Call(platform::rapi::wire::FrameBuilder& request) {
        if (!platform::rapi::wire::WriteFrame(fd_, request.Finish())) return std::nullopt;
        return Answer();
    }
    // The next answer; nothing when the handheld closed the link instead.
    std::optional<std::vector<std::uint8_t>> Answer() {
        std::vector<std::uint8_t> answer;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        auto late = [&] { return std::chrono::steady_clock::now() > deadline; };
        if (platform::rapi::wire::ReadFrame(fd_, answer, 1 << 20, late) !=
            platform::rapi::wire::ReadResult::Ok)
            return std::nullopt;
        return answer;
    }
    // Bytes sent that the handheld has not read yet.
    int Unread() const {
        int n = 0;
        return ::ioctl(fd_, SIOCOUTQ, &n) == 0 ? n : -1;
    }
    // Whether the handheld has closed the connection (waits up to `limit`).
    bool ClosedByHandheld(std::chrono::milliseconds limit) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
        char c;
        return ::recv(fd_, &c, 1, MSG_DONTWAIT) == 0;
    }

  private:
    int fd_;
};

}  // namespace emulator::testing
