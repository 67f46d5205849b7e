#include "tests/screen_text/screen_text.h"

#include "shared/screen_font.h"

namespace screen_text {

// Whether the text is drawn in `ink` with its top-left corner at (x, y): every glyph pixel, set
// or clear, as the font has it, clear pixels showing `paper`.
bool TextAt(const emulator::RgbImage& img, int x, int y, const std::string& text, Rgb ink,
            Rgb paper) {
    if (x < 0 || y < 0 || x + 8 * static_cast<int>(text.size()) > img.width || y + 15 > img.height)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto& g = screen_font::GlyphOf(static_cast<unsigned char>(text[i]));
        for (int gy = 0; gy < 15; ++gy)
            for (int gx = 0; gx < 8; ++gx)
                if (img.At(x + static_cast<int>(i) * 8 + gx, y + gy) !=
                    (screen_font::PixelSet(g, gx, gy) ? ink : paper))
                    return false;
    }
    return true;
}

// Where the text is on the picture (searched everywhere).
std::optional<std::pair<int, int>> FindText(const emulator::RgbImage& img, const std::string& text,
                                            Rgb ink, Rgb paper) {
    for (int y = 0; y + 15 <= img.height; ++y)
        for (int x = 0; x + 8 <= img.width; ++x)
            if (TextAt(img, x, y, text, ink, paper)) return std::make_pair(x, y);
    return std::nullopt;
}

}  // namespace screen_text
