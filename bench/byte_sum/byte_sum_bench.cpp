// Throughput of ByteSum over memory. Run: byte_sum_bench (Google Benchmark flags apply).
//
// Each row's label holds its rate beside the baseline measured right after it on the same
// buffer: a vectorised summing read of 64-bit words, how fast this machine reads that memory. The
// ratio says how close the sum comes to it (1: as fast as reading the bytes at all).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "bench/common/baseline.h"
#include "bench/common/report.h"
#include "shared/byte_sum.h"

namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::uint8_t> Data(std::size_t size) {
    std::vector<std::uint8_t> data(size);
    std::uint32_t x = 0x12345678;
    for (auto& b : data) {
        x = x * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    return data;
}

// Labels the run with its rate in MB/s (2^20 bytes per second of wall time), the memory read
// rate of the same buffer and their ratio.
void ReportRate(benchmark::State& state, const std::vector<std::uint8_t>& data, const char* what,
                Clock::time_point start) {
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double bytes = static_cast<double>(state.iterations()) * static_cast<double>(data.size());
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    // As many passes as the sum made, at least a few, so both see the buffer alike (in cache or
    // not).
    const int passes = static_cast<int>(std::clamp<std::int64_t>(state.iterations(), 3, 1000));
    const double bytesPerSecond = bench::MemoryReadRate(data, passes);
    const bench::Rate memory{"memory read", bench::MbPerSecond(bytesPerSecond, 1.0)};
    state.SetLabel(bench::RatioLine(what, {"sum", bench::MbPerSecond(bytes, seconds)}, memory));
}

void BM_ByteSum(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    const auto data = Data(size);
    const auto start = Clock::now();
    for (auto _ : state) benchmark::DoNotOptimize(ByteSum(data.data(), data.size(), 0));
    ReportRate(state, data, "ByteSum", start);
}
BENCHMARK(BM_ByteSum)->Arg(16 * 1024)->Arg(32 * 1024 * 1024)->Unit(benchmark::kMicrosecond);

// The plain byte loop, for comparison.
void BM_ByteLoop(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    const auto data = Data(size);
    const auto start = Clock::now();
    for (auto _ : state) {
        std::uint32_t sum = 0;
        for (std::uint8_t b : data) {
            sum += b;
            benchmark::ClobberMemory();
        }
        benchmark::DoNotOptimize(sum);
    }
    ReportRate(state, data, "byte loop", start);
}
BENCHMARK(BM_ByteLoop)->Arg(16 * 1024)->Arg(32 * 1024 * 1024)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
