// The answer mark: one word of memory shared by an agent host and its link's session, which tells
// whether the host has begun to write its answer to the desktop.
//
//   AnswerMark mark = AnswerMark::Create();       // the session, before starting the host
//   ... hand mark.Fd() to the host, which maps it: AnswerMark::Map(fd)
//   mark.Clear();                                  // the session, before each request
//   mark.Set();                                    // the host, just before its answer goes out
//   if (mark.IsSet()) ...                          // the session: had the answer begun?
//
// Setting it wakes nobody: the session looks at it only when it must decide (the host died, or
// the desktop sent something), so an answer costs no message to the session before it goes out.
#pragma once

#include <atomic>
#include <cstdint>

namespace emulator {

class AnswerMark {
  public:
    AnswerMark() = default;
    ~AnswerMark();
    AnswerMark(AnswerMark&& other) noexcept;
    AnswerMark& operator=(AnswerMark&& other) noexcept;
    AnswerMark(const AnswerMark&) = delete;
    AnswerMark& operator=(const AnswerMark&) = delete;

    // A fresh mark in memory of its own (not set); invalid when that memory cannot be had.
    static AnswerMark Create();
    // The mark behind a descriptor that Create made (in another process); invalid on failure.
    // The descriptor stays open and belongs to this mark.
    static AnswerMark Map(int fd);

    bool Valid() const { return word_ != nullptr; }
    // The descriptor to hand to the other process (-1 when invalid).
    int Fd() const { return fd_; }
    void Set() { word_->store(1); }
    void Clear() { word_->store(0); }
    bool IsSet() const { return word_->load() != 0; }

  private:
    void Release();
    int fd_ = -1;
    std::atomic<std::uint32_t>* word_ = nullptr;
};

}  // namespace emulator
