// A named pipe that holds whoever opens it for reading until Release (or the destructor): from
// then on a writer holds it open, so every open goes through at once. A test puts one where a
// program will read a file, to stop the program at that file for as long as the test needs.
//
//   PipeGate gate(folder / "b_gate.bin");   // the copy stops when it comes to this file
//   WaitReal([&] { return PipeGate::Holds(pid); });
//   ... act on the program while it waits ...
//   gate.Release();
//
// A reader that takes one byte per step (the boot loader's download gate) is led step by step:
// Let(n) lets n more steps through; EndHolding (or the destructor) lets all the rest through.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

namespace platform::testing {

class PipeGate {
  public:
    explicit PipeGate(std::filesystem::path path) : path_(std::move(path)) {
        std::filesystem::create_directories(path_.parent_path());
        ::mkfifo(path_.c_str(), 0644);
    }
    ~PipeGate() {
        Release();
        if (writer_ >= 0) ::close(writer_);
    }
    PipeGate(const PipeGate&) = delete;
    PipeGate& operator=(const PipeGate&) = delete;

    void Release() {
        if (writer_ == -1) writer_ = ::open(path_.c_str(), O_RDWR | O_NONBLOCK);
    }

    // Whether a thread of process `pid` is held at a gate: it sleeps in the open of a pipe that
    // has no writer yet. A test that must act while the program waits there polls this.
    static bool Holds(pid_t pid) {
        const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
        std::error_code ec;
        for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
            if (FirstWord(task.path() / "wchan") == "wait_for_partner") return true;
            // Without the kernel's wait channel: asleep in open or openat.
            const std::string call = FirstWord(task.path() / "syscall");
            if (FirstWord(task.path() / "wchan").empty() && (call == "2" || call == "257"))
                return true;
        }
        return false;
    }

    // Lets `steps` more steps of a byte-per-step reader through (the first call opens the
    // writing end, which holds such a reader from then on). False when the pipe takes no more.
    bool Let(std::size_t steps) {
        Release();
        for (std::size_t i = 0; i < steps; ++i) {
            const char step = 1;
            if (::write(writer_, &step, 1) != 1) return false;
        }
        return writer_ >= 0;
    }
    // A byte-per-step reader is held no more: the writing end closes (the reader sees the
    // pipe's end once it has taken the steps let through).
    void EndHolding() {
        if (writer_ >= 0) ::close(writer_);
        writer_ = -2;  // not opened again
    }

  private:
    static std::string FirstWord(const std::filesystem::path& file) {
        std::ifstream in(file);
        std::string word;
        in >> word;
        return word == "0" ? std::string() : word;
    }

    std::filesystem::path path_;
    int writer_ = -1;
};

}  // namespace platform::testing
