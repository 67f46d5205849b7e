#include "tests/screen_text/screen_text.h"

#include "shared/screen_font.h"

namespace screen_text {

bool TextAt(const emulator::RgbImage& img, int x, int y, const std::string& text, Rgb ink,
            Rgb paper, int scale) {
    const int width = 8 * scale, height = 15 * scale;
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
    for (int y = 0; y + 15 * scale <= img.height; ++y)
        for (int x = 0; x + 8 * scale <= img.width; ++x)
            if (TextAt(img, x, y, text, ink, paper, scale)) return std::make_pair(x, y);
    return std::nullopt;
}

}  // namespace screen_text
