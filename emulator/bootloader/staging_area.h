// The boot loader's staging area: where a download's bytes wait until their sum is checked,
// before any of them reaches the flash.
//
//   StagingArea area;
//   area.Reserve(flashSize);        // when download mode starts: the room is made ready
//   ...
//   if (!area.Reserve(total)) ...   // a download: room for all of it (the room made ready is
//                                   // used again when it is large enough), or nothing
//   area.Append(bytes);             // takes what still fits, returns the count
//   ByteSum(area.Bytes() ...);      // what came so far
//   area.Release();                 // the memory goes back
//
// The room is mapped in one piece, with large pages where the kernel has them, and every page is
// touched and read once by the kernel when it is mapped: the cost of making memory ready (faults,
// zeroing, the kernel's dear first copy from a page) is paid before the port appears, not in the
// middle of a stream or the flash write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace emulator {

class StagingArea {
  public:
    StagingArea() = default;
    ~StagingArea() { Release(); }
    StagingArea(const StagingArea&) = delete;
    StagingArea& operator=(const StagingArea&) = delete;

    // Drops what was held and makes room for `capacity` bytes, in the room already made when it
    // is large enough; false (holding nothing) when the memory cannot be had.
    bool Reserve(std::size_t capacity);
    // Appends as much of `bytes` as still fits; the count taken.
    std::size_t Append(std::span<const std::uint8_t> bytes);
    std::span<const std::uint8_t> Bytes() const { return {base_, size_}; }
    std::size_t Capacity() const { return capacity_; }
    // The bytes the room was made for (at least the capacity).
    std::size_t Room() const { return room_; }
    void Release();

  private:
    void* mapping_ = nullptr;
    std::size_t mapped_ = 0;
    std::uint8_t* base_ = nullptr;
    std::size_t room_ = 0;
    std::size_t capacity_ = 0;
    std::size_t size_ = 0;
};

}  // namespace emulator
