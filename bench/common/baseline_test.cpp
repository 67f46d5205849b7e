/*
 * Checks the report helpers' formatting and the baselines' contracts. RatioLine prints each rate
 * with one decimal and the ratio with two. A zero baseline gives a ratio of 0, and an even count's
 * median is the lower middle. The socket and memory baselines give positive figures, and the file
 * baselines refuse a missing source and leave no copy behind.
 */
#include "bench/common/baseline.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "bench/common/report.h"
#include "platform/testing/temp_folder.h"

namespace {

TEST(BenchReportTest, OneLineWithBothRatesAndTheRatioOfPathToBaseline) {
    // 512.34 over 1024.9 is 0.4999, printed as 0.50, while each rate is rounded to one decimal.
    EXPECT_EQ(bench::RatioLine("download", {"stream", 512.34}, {"raw socket stream", 1024.9}),
              "download: stream 512.3 MB/s, raw socket stream 1024.9 MB/s, ratio 0.50");
    EXPECT_EQ(bench::RatioLine("link read", {"calls", 100, "80.0 us a call"},
                               {"raw loop", 400, "20.0 us a call"}),
              "link read: calls 100.0 MB/s (80.0 us a call), raw loop 400.0 MB/s (20.0 us a "
              "call), ratio 0.25");
    EXPECT_EQ(bench::Ratio({"a", 3}, {"b", 0}), 0);
    // 32 × 2^20 bytes in half a second is 64, so MbPerSecond counts 2^20 bytes as one MB.
    EXPECT_DOUBLE_EQ(bench::MbPerSecond(32.0 * 1024 * 1024, 0.5), 64);
}

TEST(BenchReportTest, MedianOfAFewFigures) {
    EXPECT_EQ(bench::Median({}), 0);
    EXPECT_EQ(bench::Median({3, 1, 2}), 2);
    // The sorted {1, 2, 3, 4} gives 2 and not 2.5.
    EXPECT_EQ(bench::Median({4, 1, 3, 2}), 2);  // the lower middle
}

// The baselines move every byte (a child that fails makes the figure negative, never a rate).
TEST(BenchBaselineTest, SocketBaselinesRunAndRefuseWhatCannotRun) {
    EXPECT_GT(bench::RawRoundTrips(50, 8, 16 * 1024 + 4), 0);
    std::vector<std::uint8_t> bytes(1 << 20, 7);
    EXPECT_GT(bench::RawStream(bytes, 8192), 0);
    // A chunk of 0 yields a negative figure instead of a stream that never ends.
    EXPECT_LT(bench::RawStream(bytes, 0), 0);
    EXPECT_GT(bench::MemoryReadRate(bytes, 2), 0);
    EXPECT_GT(bench::MemoryWriteRate(bytes.size(), 1), 0);
}

TEST(BenchBaselineTest, FileBaselinesReadAndCopyAndLeaveNoCopy) {
    const platform::testing::TempFolder dir("zbench");
    const std::vector<char> bytes(300000, 'x');
    std::ofstream(dir / "from", std::ios::binary).write(bytes.data(), bytes.size());
    EXPECT_GT(bench::RawFileRead((dir / "from").string(), 32 * 1024), 0);
    EXPECT_LT(bench::RawFileRead((dir / "missing").string(), 32 * 1024), 0);
    EXPECT_GT(bench::RawFileCopy((dir / "from").string(), (dir / "to").string(), 64 * 1024), 0);
    // The copy's target is removed even though the copy succeeded.
    EXPECT_FALSE(std::filesystem::exists(dir / "to"));
    EXPECT_LT(bench::RawFileCopy((dir / "missing").string(), (dir / "to").string(), 64 * 1024), 0);
}

}  // namespace
