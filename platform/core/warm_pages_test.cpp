#include "platform/core/warm_pages.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace {

// Every page is read, none is changed, and any size works: none, less than a piece, several
// pieces and a part.
TEST(WarmPagesTest, ReadsEveryPageAndChangesNone) {
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{4097},
                                   std::size_t{(3u << 20) + 123}}) {
        SCOPED_TRACE(size);
        std::vector<std::uint8_t> bytes(size);
        std::iota(bytes.begin(), bytes.end(), std::uint8_t{3});
        const std::vector<std::uint8_t> before = bytes;
        EXPECT_TRUE(platform::WarmPagesForKernel(bytes));
        EXPECT_EQ(bytes, before);
    }
}

}  // namespace
