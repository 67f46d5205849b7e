// One 32-bit word in memory of its own that several processes map: what one stores, the others
// load at once, without a message and without waking anybody.
//
//   SharedWord word = SharedWord::Create();        // the owner, before starting the other process
//   ... hand word.Fd() to the other process, which maps it: SharedWord::Map(fd)
//   word.Store(2);                                 // either side
//   if (word.Load() == 2) ...                      // either side
//
// The agent host and its link's session keep the host's phase in one (agent_host.h); the handheld
// tells every agent host through one whether invokes must pass through their sessions.
#pragma once

#include <atomic>
#include <cstdint>

namespace emulator {

class SharedWord {
  public:
    SharedWord() = default;
    ~SharedWord();
    SharedWord(SharedWord&& other) noexcept;
    SharedWord& operator=(SharedWord&& other) noexcept;
    SharedWord(const SharedWord&) = delete;
    SharedWord& operator=(const SharedWord&) = delete;

    // A fresh word (0) in memory of its own; invalid when that memory cannot be had.
    static SharedWord Create();
    // The word behind a descriptor that Create made (in another process); invalid on failure.
    // The descriptor stays open and belongs to this word.
    static SharedWord Map(int fd);

    bool Valid() const { return word_ != nullptr; }
    // The descriptor to hand to the other process (-1 when invalid).
    int Fd() const { return fd_; }
    void Store(std::uint32_t value) { word_->store(value); }
    std::uint32_t Load() const { return word_->load(); }

  private:
    void Release();
    int fd_ = -1;
    std::atomic<std::uint32_t>* word_ = nullptr;
};

}  // namespace emulator
