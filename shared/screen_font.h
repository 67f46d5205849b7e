// The handheld's screen font: 256 glyphs of 8 x 15 pixels, indexed by the 8-bit character code.
// A glyph is 15 bytes, one per pixel row from the top, bit 7 the leftmost pixel. The printable
// ASCII characters (0x20-0x7E) have glyphs; every other code is blank.
#pragma once

#include <array>
#include <cstdint>

namespace screen_font {

inline constexpr int kGlyphWidth = 8;
inline constexpr int kGlyphHeight = 15;
inline constexpr int kGlyphCount = 256;

using Glyph = std::array<std::uint8_t, kGlyphHeight>;

// The glyph of an 8-bit character code.
const Glyph& GlyphOf(unsigned char code);

// Whether the pixel (x 0-7, y 0-14) of a glyph is set.
inline bool PixelSet(const Glyph& g, int x, int y) {
    return (g[static_cast<std::size_t>(y)] >> (7 - x)) & 1;
}

}  // namespace screen_font
