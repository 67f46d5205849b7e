// A stand-in for a running handheld's control socket, for tests that run handheld code in their own
// process (temp_handheld.h): it answers "ok" to every command and keeps the commands, so a test
// sees what its code asked of the handheld ("reboot" for IOCTL_HAL_REBOOT) without a handheld
// that would act on it.
//
//   emulator::testing::TempHandheld hh;
//   ASSERT_TRUE(hh.Boot());
//   emulator::testing::ControlRecorder control(hh.State().ControlSocket());
//   ... the code under test ...
//   EXPECT_EQ(control.Commands(), std::vector<std::string>{"reboot"});
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/unix_socket.h"

namespace emulator::testing {

class ControlRecorder {
  public:
    explicit ControlRecorder(std::filesystem::path socket) : path_(std::move(socket)) {
        std::error_code ec;
        std::filesystem::remove(path_, ec);
        listener_ = platform::ListenUnixSocket(path_.string(), 8);
        if (listener_ >= 0) thread_ = std::thread([this] { Serve(); });
    }
    ~ControlRecorder() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (listener_ >= 0) ::close(listener_);
        std::error_code ec;
        std::filesystem::remove(path_, ec);
    }
    ControlRecorder(const ControlRecorder&) = delete;
    ControlRecorder& operator=(const ControlRecorder&) = delete;

    bool Listening() const { return listener_ >= 0; }
    // The commands answered so far, oldest first.
    std::vector<std::string> Commands() const {
        std::lock_guard<std::mutex> g(lock_);
        return commands_;
    }

  private:
    void Serve() {
        while (!stop_) {
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            const int peer = ::accept(listener_, nullptr, nullptr);
            if (peer < 0) continue;
            std::string line;
            char c = 0;
            // One command line a connection, as ce::SendControl sends it; a peer that stays
            // silent is dropped after a second.
            pollfd in{peer, POLLIN, 0};
            while (line.size() < 4096 && ::poll(&in, 1, 1000) > 0 && ::recv(peer, &c, 1, 0) == 1 &&
                   c != '\n')
                line += c;
            if (c == '\n') {
                {
                    std::lock_guard<std::mutex> g(lock_);
                    commands_.push_back(line);
                }
                static constexpr char kOk[] = "ok\n";
                (void)::send(peer, kOk, sizeof kOk - 1, MSG_NOSIGNAL);
            }
            ::close(peer);
        }
    }

    std::filesystem::path path_;
    int listener_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    mutable std::mutex lock_;
    std::vector<std::string> commands_;
};

}  // namespace emulator::testing
