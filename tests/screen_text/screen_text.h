// Finding text on a picture of the handheld's screen, pixel by pixel in the screen font (tests).
//
//   emulator::RgbImage img;  // from a screenshot
//   EXPECT_TRUE(screen_text::FindText(img, "ROM ZK62EN 1.00", kBlack, kWhite));
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "emulator/screenshot.h"

namespace screen_text {

using Rgb = std::array<std::uint8_t, 3>;

// Whether the text is drawn in `ink` with its top-left corner at (x, y): every glyph pixel, set
// or clear, as the font has it, clear pixels showing `paper`. A text drawn in a font `scale` times
// the screen font's height has each glyph pixel as a square of that side.
bool TextAt(const emulator::RgbImage& img, int x, int y, const std::string& text, Rgb ink,
            Rgb paper, int scale = 1);

// Where the text is on the picture (searched everywhere).
std::optional<std::pair<int, int>> FindText(const emulator::RgbImage& img, const std::string& text,
                                            Rgb ink, Rgb paper, int scale = 1);

}  // namespace screen_text
