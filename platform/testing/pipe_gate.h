// A named pipe that holds whoever opens it for reading until Release (or the destructor): from
// then on a writer holds it open, so every open goes through at once. A test puts one where a
// program will read a file, to stop the program at that file for as long as the test needs.
//
//   PipeGate gate(folder / "b_gate.bin");   // the copy stops when it comes to this file
//   ... look at the program while it waits ...
//   gate.Release();
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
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
        if (writer_ < 0) writer_ = ::open(path_.c_str(), O_RDWR | O_NONBLOCK);
    }

  private:
    std::filesystem::path path_;
    int writer_ = -1;
};

}  // namespace platform::testing
