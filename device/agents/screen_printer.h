// The agent's text printer straight into the handheld's frame buffer (RGB565), laid out as the
// screen is turned when the printer is selected: rows of 240 pixels in portrait (240 x 320, turned
// 0 or 180 degrees), of 320 in landscape (320 x 240, turned 90 or 270), as the rest of the screen.
//
// Text cells are 8 x 15 pixels: 30 columns by 21 lines cover pixel rows 0-314 in portrait, 40 by
// 16 rows 0-239 in landscape. A glyph drawn at the cursor sets its pixels to the colour and its
// clear pixels to white; after the last column the cursor goes to the next line, and past the last
// line the picture scrolls up one line (in portrait rows 15-314 move to 0-299, rows 300-314 turn
// white) and the cursor stays on the last line.
//
// The printer works on a copy of the frame buffer taken when it is selected and writes the
// picture back with Flush. It only ever writes the whole frame buffer at its fixed address: an
// address that does not hold the whole frame buffer is refused.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/core/types.h"

namespace zelk {

inline constexpr std::uint16_t kPrinterWhite = 0xFFFF;

// An argument of the printer's formatter: "%d" takes an int, "%f" a double, "%s" a text.
using FormatArg = std::variant<std::int32_t, double, std::string_view>;

class ScreenPrinter {
  public:
    // Takes the frame buffer at `address` (0: the default 0xBE042000), laid out as the screen is
    // turned now, and homes the cursor; false (nothing selected) when the address does not hold
    // the whole frame buffer or it cannot be read.
    bool Select(DWORD address);
    bool Selected() const { return !pixels_.empty(); }
    DWORD Address() const { return address_; }

    void Home() { column_ = 0, line_ = 0; }
    int Column() const { return column_; }
    int Line() const { return line_; }
    // The picture's size in pixels and in text cells, as the screen was turned at Select.
    int Width() const { return width_; }
    int Height() const { return height_; }
    int Columns() const;
    int Lines() const;

    // All the pixels white.
    void Clear();
    // One 8-bit character: a newline starts a new line, any other byte is drawn as its glyph.
    void Put(unsigned char ch, std::uint16_t colour);
    void NewLine();
    // Every byte of the text, as Put draws it.
    void Print(std::string_view text, std::uint16_t colour);
    // The formatter: "%d" a 32-bit number in decimal, "%f" a double with two decimals (cut, not
    // rounded), "%s" a text; any other character after '%' is drawn itself and takes no argument.
    // A directive whose argument is missing or of another kind is drawn as written.
    void Format(std::string_view format, std::initializer_list<FormatArg> args,
                std::uint16_t colour);

    // Writes the picture into the frame buffer; false when nothing is selected or the write failed.
    bool Flush();

    // The pixel (x, y) of the printer's picture (tests).
    std::uint16_t Pixel(int x, int y) const;

  private:
    void Glyph(unsigned char ch, std::uint16_t colour);
    void Scroll();

    DWORD address_ = 0;
    int column_ = 0;
    int line_ = 0;
    int width_ = 0;
    int height_ = 0;
    std::vector<std::uint16_t> pixels_;
};

// Two decimals of a double, cut: 3.149 -> "3.14", -0.5 -> "-0.50".
std::string FormatTwoDecimals(double value);

// The agent's printer (its state lasts between calls).
ScreenPrinter& Printer();

}  // namespace zelk
