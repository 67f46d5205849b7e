// Throughput of ByteSum over memory. Run: byte_sum_bench (Google Benchmark flags apply).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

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

// Labels the run with its rate in MB/s (10^6 bytes per second of wall time).
void ReportRate(benchmark::State& state, std::size_t bytes, Clock::time_point start) {
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double megabytes =
        static_cast<double>(state.iterations()) * static_cast<double>(bytes) / 1e6;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    char label[32];
    std::snprintf(label, sizeof label, "%.0f MB/s", seconds > 0 ? megabytes / seconds : 0.0);
    state.SetLabel(label);
}

void BM_ByteSum(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    const auto data = Data(size);
    const auto start = Clock::now();
    for (auto _ : state) benchmark::DoNotOptimize(ByteSum(data.data(), data.size(), 0));
    ReportRate(state, size, start);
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
    ReportRate(state, size, start);
}
BENCHMARK(BM_ByteLoop)->Arg(16 * 1024)->Arg(32 * 1024 * 1024)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
