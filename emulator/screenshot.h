// The handheld's screen as a PNG file: the RGB565 frame buffer (mem/framebuffer.bin) as the screen
// is now (StateFolder::Screen: 240 x 320, or 320 x 240 while it is landscape), turned into 8-bit
// RGB (each channel widened with its top bits repeated: 0x1F -> 0xFF).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/ce/device_state.h"

namespace emulator {

struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<std::array<std::uint8_t, 3>> pixels;  // rows from the top

    std::array<std::uint8_t, 3> At(int x, int y) const {
        return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                      static_cast<std::size_t>(x)];
    }
};

// The 8-bit RGB of an RGB565 pixel.
std::array<std::uint8_t, 3> Rgb565ToRgb(std::uint16_t pixel);

// The frame buffer's 76 800 RGB565 pixels as they are now, rows from the top (240 or 320 to a
// row, as the screen is now).
bool ReadFrameBuffer(const ce::DeviceState& state, std::vector<std::uint16_t>* pixels,
                     std::string* error);

// Writes the frame buffer of the state folder to `png` (an absolute path); with `displayOff` (a
// suspended handheld) the screen is dark, as a person sees it. The file appears whole or not at
// all (written beside it, then renamed). False with a message on failure.
bool WriteScreenshot(const ce::DeviceState& state, const std::filesystem::path& png,
                     std::string* error, bool displayOff = false);

// Reads an 8-bit RGB or RGBA PNG (tests look at screenshots with it).
bool ReadPng(const std::filesystem::path& png, RgbImage* out, std::string* error);

}  // namespace emulator
