// A stand-in for the handheld's control socket in tests that run handheld code in this process
// without a handheld: it answers every restart request with a refusal and notes the boot-mode
// block as it was when the request came.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "emulator/bootloader/boot.h"
#include "platform/ce/device_state.h"
#include "platform/core/unix_socket.h"

namespace zelk::testing {

class RefusingControl {
  public:
    explicit RefusingControl(const std::filesystem::path& stateDir) : state_(stateDir) {
        const std::string path = state_.ControlSocket().string();
        ::unlink(path.c_str());
        fd_ = platform::ListenUnixSocket(path, 16);
        thread_ = std::thread([this] { Serve(); });
    }
    ~RefusingControl() {
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
        ::unlink(state_.ControlSocket().c_str());
    }

    int Requests() {
        std::lock_guard<std::mutex> g(lock_);
        return static_cast<int>(blocks_.size());
    }
    // The boot-mode block at each restart request.
    std::vector<std::array<std::uint8_t, 4>> Blocks() {
        std::lock_guard<std::mutex> g(lock_);
        return blocks_;
    }

  private:
    void Serve() {
        while (!stop_) {
            int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            std::string line;
            char ch;
            while (::read(c, &ch, 1) == 1 && ch != '\n') line.push_back(ch);
            if (line == "os-reboot") {
                std::array<std::uint8_t, 4> b{};
                emulator::ReadBootModeBlock(state_, &b);
                std::lock_guard<std::mutex> g(lock_);
                blocks_.push_back(b);
            }
            const char answer[] = "error refused\n";
            [[maybe_unused]] auto n = ::write(c, answer, sizeof answer - 1);
            ::close(c);
        }
    }

    ce::DeviceState state_;
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex lock_;
    std::vector<std::array<std::uint8_t, 4>> blocks_;
};

}  // namespace zelk::testing
