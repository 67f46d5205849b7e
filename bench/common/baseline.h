// Baselines: what this machine does on the bare path that a benchmark's own path runs over, so a
// figure can be read as a share of the machine's limit rather than as an absolute number.
//
//   double raw = bench::RawRoundTrips(2048, 8, 16 * 1024 + 4);   // seconds for the loop
//   double raw = bench::RawStream(image, 8 * 1024);               // seconds for the bytes, warm
//   double rate = bench::MemoryReadRate(buffer);                  // bytes per second
//   double raw = bench::RawFileCopy(package, copy, 64 * 1024);    // seconds for the copy
//
// The socket baselines run between this process and a child it forks, over a local stream socket
// pair (the kind the link and the serial ports use). The child does nothing but move the bytes, so
// they may be called from a process that already runs threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace bench {

// Seconds for `calls` round trips: `requestBytes` out to the child, `answerBytes` back, each
// call waiting for its whole answer before the next request. Negative when the child failed.
double RawRoundTrips(int calls, std::size_t requestBytes, std::size_t answerBytes);

// Seconds to stream `bytes` to the child in writes of `chunk` bytes, from the first write until
// the child has read the last byte and said so: the best this machine does for that job. The
// bytes are streamed once untimed first, the warm-up: the kernel's first copy from pages just
// written costs several times a later one on a virtual machine, and a stream is timed warm.
// Negative when the child failed.
double RawStream(std::span<const std::uint8_t> bytes, std::size_t chunk);

// Bytes per second of a vectorised summing read over `data` (128-bit lanes of 64-bit words,
// four sums at once), the best of `passes`: how fast this machine reads that buffer from memory.
double MemoryReadRate(std::span<const std::uint8_t> data, int passes = 5);

// Bytes per second of making a fresh buffer of `size` bytes and writing every byte of it, the
// best of `passes`: how fast this machine makes new memory.
double MemoryWriteRate(std::size_t size, int passes = 3);

// Seconds to read the file at `path` whole, from its start, in reads of `piece` bytes (from the
// page cache when it was read or written just before). Negative when it cannot be read.
double RawFileRead(const std::string& path, std::size_t piece);

// Seconds to copy the file `from` into the new file `to` in pieces of `piece` bytes, up to its
// closing. `to` is removed again. Negative when either file failed.
double RawFileCopy(const std::string& from, const std::string& to, std::size_t piece);

}  // namespace bench
