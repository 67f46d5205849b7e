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
#include <vector>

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

// Every place the text is on the picture, from the top down and left to right on a line (the
// lines of a list that shows one text more than once).
std::vector<std::pair<int, int>> FindAllText(const emulator::RgbImage& img, const std::string& text,
                                             Rgb ink, Rgb paper);

// Where the text's letters are on the picture, whatever lies around them: every set glyph pixel
// is `ink`, and no clear pixel between the text's first and last inked rows and columns is (a
// label in a button whose frame runs through the blank rows of the font's cell); a row that is
// all ink (a frame line across a label taller than its button) is left out, most rows count.
std::optional<std::pair<int, int>> FindInk(const emulator::RgbImage& img, const std::string& text,
                                           Rgb ink);

}  // namespace screen_text
