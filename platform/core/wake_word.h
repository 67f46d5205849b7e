// A wake-up shared by the processes that map one file: a 32-bit counter that whoever changes
// something bumps, and that anyone waiting for a change sleeps on (a futex on a shared mapping)
// until it moves, without looking again and again.
//
//   auto word = platform::WakeWord::Open(dir / "events.wake");   // every process, the same file
//   std::uint32_t seen = word->Load();      // before looking at the state it guards
//   ... the state is not what we wait for ...
//   word->WaitWhile(seen, timeout);         // back at once if it moved since Load
//   ...                                     // the other side: change the state, then
//   word->Bump();                           // wakes every sleeper of every process
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>

namespace platform {

class WakeWord {
  public:
    // The word of that file (made when missing); null when it cannot be had.
    static std::shared_ptr<WakeWord> Open(const std::filesystem::path& path);
    ~WakeWord();
    WakeWord(const WakeWord&) = delete;
    WakeWord& operator=(const WakeWord&) = delete;

    std::uint32_t Load() const { return word_->load(); }
    // Moves the word on and wakes everyone sleeping on it.
    void Bump();
    // Sleeps while the word is `seen`, at most `timeout` (negative: no limit). True when it moved
    // (or a signal or a spurious wake-up ended the sleep: the caller looks again either way).
    bool WaitWhile(std::uint32_t seen, std::chrono::nanoseconds timeout) const;

  private:
    explicit WakeWord(std::atomic<std::uint32_t>* word) : word_(word) {}
    std::atomic<std::uint32_t>* word_;
};

}  // namespace platform
