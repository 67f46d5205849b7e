/*
 * Checks the one-step flash write against a 128 KiB flash filled with a known pattern. The tests
 * cover every piece landing while the other bytes stay, a write stopped by the callback leaving
 * the old flash and no staging copy, and bounds checks. They also show that a leftover staging
 * copy is removed exactly once.
 */
#include "emulator/bootloader/flash_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/testing/temp_folder.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kSize = 0x20000;

std::vector<std::uint8_t> ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class FlashWriterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        old_.resize(kSize);
        // Multiplying by 7 makes neighbouring bytes differ, so a piece written at the wrong offset
        // shows in the comparison.
        for (std::size_t i = 0; i < old_.size(); ++i) old_[i] = static_cast<std::uint8_t>(i * 7);
        std::ofstream(flash_, std::ios::binary)
            .write(reinterpret_cast<const char*>(old_.data()), static_cast<long>(old_.size()));
    }

    platform::testing::TempFolder temp_{"zflashw"};
    const fs::path flash_ = temp_.Path() / "flash.bin";
    std::vector<std::uint8_t> old_;
    const std::vector<std::uint8_t> a_ = std::vector<std::uint8_t>(0x1000, 0xAA);
    const std::vector<std::uint8_t> b_ = std::vector<std::uint8_t>(0x800, 0xBB);
};

TEST_F(FlashWriterTest, EveryPieceGoesInAndTheRestStays) {
    const emulator::FlashPiece pieces[] = {{0, a_}, {0x10000, b_}};
    int asked = 0;
    std::string why;
    // The callback always answers true and only counts how often it is asked.
    ASSERT_TRUE(emulator::WriteFlashAsOne(flash_, kSize, pieces, [&] { return ++asked > 0; }, &why))
        << why;
    // Asked once per piece, so two pieces mean two calls.
    EXPECT_EQ(asked, 2);
    auto expected = old_;
    std::copy(a_.begin(), a_.end(), expected.begin());
    std::copy(b_.begin(), b_.end(), expected.begin() + 0x10000);
    EXPECT_TRUE(ReadAll(flash_) == expected);
    EXPECT_FALSE(fs::exists(emulator::FlashStagingFile(flash_)));
}

// A write stopped after its first piece (what a handheld that ends in the middle of the write
// leaves) keeps the whole old flash: the first piece never reaches it.
TEST_F(FlashWriterTest, AWriteCutAfterItsFirstPieceLeavesTheFlashAsItWas) {
    const emulator::FlashPiece pieces[] = {{0, a_}, {0x10000, b_}};
    int asked = 0;
    std::string why;
    EXPECT_FALSE(
        emulator::WriteFlashAsOne(flash_, kSize, pieces, [&] { return ++asked < 2; }, &why));
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(ReadAll(flash_) == old_);
    EXPECT_FALSE(fs::exists(emulator::FlashStagingFile(flash_)));
}

TEST_F(FlashWriterTest, RefusesPiecesOutsideTheFlashAndAFlashOfAnotherSize) {
    struct Case {
        const char* what;
        std::uint64_t offset;
        std::uint64_t flashSize;
    } cases[] = {
        {"past the end by one", kSize - a_.size() + 1, kSize},
        {"beyond the end", kSize + 1, kSize},
        {"flash of another size", 0, kSize * 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const emulator::FlashPiece pieces[] = {{c.offset, a_}};
        std::string why;
        EXPECT_FALSE(emulator::WriteFlashAsOne(flash_, c.flashSize, pieces, [] { return true; },
                                               &why));
        EXPECT_FALSE(why.empty());
        EXPECT_TRUE(ReadAll(flash_) == old_);
    }
    // The last byte of the flash is inside.
    const emulator::FlashPiece last[] = {{kSize - a_.size(), a_}};
    std::string why;
    EXPECT_TRUE(emulator::WriteFlashAsOne(flash_, kSize, last, [] { return true; }, &why)) << why;
}

TEST_F(FlashWriterTest, TheCopyOfACutWriteIsRemovedOnce) {
    std::ofstream(emulator::FlashStagingFile(flash_)) << "half a flash";
    EXPECT_TRUE(emulator::RemoveFlashStaging(flash_));
    // The first call removed the copy, so nothing is left to remove.
    EXPECT_FALSE(emulator::RemoveFlashStaging(flash_));
    EXPECT_TRUE(ReadAll(flash_) == old_);
}

}  // namespace
