/*
 * Matches text on a screenshot against the screen font pixel by pixel, each character taking an 8
 * by 15 cell. TextAt checks one corner exactly, ink and paper alike; FindText and FindAllText try
 * it at every corner where one cell fits, top row first and left to right. FindInk compares only
 * the box spanned by the text's inked pixels, so whatever surrounds it doesn't matter.
 */
#include "tests/screen_text/screen_text.h"

#include <algorithm>

#include "shared/screen_font.h"

namespace screen_text {

bool TextAt(const emulator::RgbImage& img, int x, int y, const std::string& text, Rgb ink,
            Rgb paper, int scale) {
    const int width = 8 * scale, height = 15 * scale;
    // Scale below 1 is refused before any drawing; with scale 2, "AB" needs 32 by 30 pixels inside
    // the image.
    if (scale < 1 || x < 0 || y < 0 || x + width * static_cast<int>(text.size()) > img.width ||
        y + height > img.height)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto& g = screen_font::GlyphOf(static_cast<unsigned char>(text[i]));
        for (int py = 0; py < height; ++py)
            for (int px = 0; px < width; ++px)
                if (img.At(x + static_cast<int>(i) * width + px, y + py) !=
                    (screen_font::PixelSet(g, px / scale, py / scale) ? ink : paper))
                    return false;
    }
    return true;
}

std::optional<std::pair<int, int>> FindText(const emulator::RgbImage& img, const std::string& text,
                                            Rgb ink, Rgb paper, int scale) {
    // The loop bounds only fit a single cell; TextAt itself rejects corners where longer text
    // would overrun.
    for (int y = 0; y + 15 * scale <= img.height; ++y)
        for (int x = 0; x + 8 * scale <= img.width; ++x)
            if (TextAt(img, x, y, text, ink, paper, scale)) return std::make_pair(x, y);
    return std::nullopt;
}

std::vector<std::pair<int, int>> FindAllText(const emulator::RgbImage& img, const std::string& text,
                                             Rgb ink, Rgb paper) {
    std::vector<std::pair<int, int>> all;
    for (int y = 0; y + 15 <= img.height; ++y)
        for (int x = 0; x + 8 <= img.width; ++x)
            if (TextAt(img, x, y, text, ink, paper)) all.emplace_back(x, y);
    return all;
}

std::optional<std::pair<int, int>> FindInk(const emulator::RgbImage& img, const std::string& text,
                                           Rgb ink) {
    const int width = 8 * static_cast<int>(text.size()), height = 15;
    auto set = [&](int px, int py) {
        // px / 8 picks the character and px % 8 its column.
        return screen_font::PixelSet(screen_font::GlyphOf(static_cast<unsigned char>(
                                         text[static_cast<std::size_t>(px / 8)])),
                                     px % 8, py);
    };
    // Bounds start inverted so the first set pixel fixes them; bottom stays -1 when no character
    // has ink, giving nullopt.
    int top = height, bottom = -1, left = width, right = -1;
    for (int py = 0; py < height; ++py)
        for (int px = 0; px < width; ++px)
            if (set(px, py)) {
                top = std::min(top, py), bottom = std::max(bottom, py);
                left = std::min(left, px), right = std::max(right, px);
            }
    if (bottom < 0) return std::nullopt;
    for (int y = 0; y + height <= img.height; ++y)
        for (int x = 0; x + width <= img.width; ++x) {
            bool match = true;
            int rows = 0;
            for (int py = top; py <= bottom && match; ++py) {
                // A frame line across the letters (a button smaller than the font) hides that row.
                bool line = true;
                for (int px = left; px <= right && line; ++px) line = img.At(x + px, y + py) == ink;
                if (line) continue;
                ++rows;
                for (int px = left; px <= right && match; ++px)
                    match = (img.At(x + px, y + py) == ink) == set(px, py);
            }
            // More than half the inked rows must be compared: rows 2 to 11 give (11 - 2) / 2 = 4,
            // so five rows that aren't lines are needed.
            if (match && rows > (bottom - top) / 2) return std::make_pair(x, y);
        }
    return std::nullopt;
}

}  // namespace screen_text
