// The screen picture: every pixel of the frame buffer in the PNG file, the file whole or absent.
#include "emulator/screenshot.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "emulator/state_folder.h"
#include "shared/device_records.h"

namespace {

namespace fs = std::filesystem;

// Each test gets its own temporary state folder with a minimal profile; the folder is removed
// afterwards.
class ScreenshotTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/zelk-shot-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        // The folder is given a profile before Ensure is called on it.
        std::ofstream(dir_ / "profile.txt") << "flash_size = 0x100000\n";
        std::string why;
        // The frame buffer file is expected to exist after this; PaintFrameBuffer opens it without
        // creating it.
        ASSERT_TRUE(emulator::StateFolder(dir_).Ensure(&why)) << why;
    }
    void TearDown() override { fs::remove_all(dir_); }

    // A frame buffer where each pixel's value depends on its place.
    static std::uint16_t PixelAt(int x, int y) {
        // The six fixed colours include the channel extremes; the others come from a formula that
        // wraps in 16 bits, so high and low bytes both vary.
        static const std::uint16_t kCorners[] = {0xFFFF, 0x0000, 0xF800, 0x07E0, 0x001F, 0x8080};
        // Example: x = 7, y = 0 gives (7 + 0) % 7 == 0, so the colour is kCorners[(1 + 0) % 6] =
        // 0x0000.
        if ((x + y) % 7 == 0) return kCorners[(x / 7 + y) % 6];
        return static_cast<std::uint16_t>(x * 131 + y * 977);
    }
    void PaintFrameBuffer() {
        std::vector<char> raw(kFrameBufferBytes);
        // Painted as 240-wide rows, two bytes per pixel with the low byte first, the layout
        // ReadFrameBuffer decodes.
        for (int y = 0; y < 320; ++y)
            for (int x = 0; x < 240; ++x) {
                const std::uint16_t p = PixelAt(x, y);
                raw[static_cast<std::size_t>(y * 240 + x) * 2] = static_cast<char>(p & 0xFF);
                raw[static_cast<std::size_t>(y * 240 + x) * 2 + 1] = static_cast<char>(p >> 8);
            }
        // Opening with in|out writes over the existing file without truncating it; if the file
        // were missing, nothing would be written.
        std::fstream f(emulator::StateFolder(dir_).FrameBufferFile(),
                       std::ios::in | std::ios::out | std::ios::binary);
        f.write(raw.data(), static_cast<std::streamsize>(raw.size()));
    }

    fs::path dir_;
};

TEST_F(ScreenshotTest, EveryPixelOfTheFrameBufferIsInThePicture) {
    // Channel endpoints and one mid value (0x0010 widens to 132) pin down the bit replication.
    EXPECT_EQ(emulator::Rgb565ToRgb(0xFFFF), (std::array<std::uint8_t, 3>{255, 255, 255}));
    EXPECT_EQ(emulator::Rgb565ToRgb(0xF800), (std::array<std::uint8_t, 3>{255, 0, 0}));
    EXPECT_EQ(emulator::Rgb565ToRgb(0x07E0), (std::array<std::uint8_t, 3>{0, 255, 0}));
    EXPECT_EQ(emulator::Rgb565ToRgb(0x0010), (std::array<std::uint8_t, 3>{0, 0, 132}));

    PaintFrameBuffer();
    const fs::path png = dir_ / "screen.png";
    std::string why;
    ASSERT_TRUE(emulator::WriteScreenshot(emulator::StateFolder(dir_), png, &why)) << why;
    emulator::RgbImage img;
    ASSERT_TRUE(emulator::ReadPng(png, &img, &why)) << why;
    // The fresh folder is expected to give the portrait size.
    ASSERT_EQ(img.width, 240);
    ASSERT_EQ(img.height, 320);
    for (int y = 0; y < 320; ++y)
        for (int x = 0; x < 240; ++x)
            ASSERT_EQ(img.At(x, y), emulator::Rgb565ToRgb(PixelAt(x, y))) << x << "," << y;
}

TEST_F(ScreenshotTest, BadRequestsLeaveNoFile) {
    std::string why;
    // A relative path: refused (the handheld's folder is not the asker's).
    EXPECT_FALSE(emulator::WriteScreenshot(emulator::StateFolder(dir_), "screen.png", &why));
    // Nothing may appear in the working directory for a refused relative path.
    EXPECT_FALSE(fs::exists("screen.png"));
    // A folder that does not exist.
    EXPECT_FALSE(
        emulator::WriteScreenshot(emulator::StateFolder(dir_), dir_ / "no" / "s.png", &why));
    // A missing folder fails with a reason when the temporary file is opened.
    EXPECT_FALSE(why.empty());
    // No frame buffer: nothing is written.
    fs::remove(emulator::StateFolder(dir_).FrameBufferFile());
    EXPECT_FALSE(emulator::WriteScreenshot(emulator::StateFolder(dir_), dir_ / "s.png", &why));
    EXPECT_FALSE(fs::exists(dir_ / "s.png"));
    // No leftover temporary file may remain after the failed write.
    for (const auto& e : fs::directory_iterator(dir_))
        EXPECT_EQ(e.path().filename().string().find(".part"), std::string::npos);
    // Not a picture.
    std::ofstream(dir_ / "fake.png") << "not a png";
    emulator::RgbImage img;
    EXPECT_FALSE(emulator::ReadPng(dir_ / "fake.png", &img, &why));
}

}  // namespace
