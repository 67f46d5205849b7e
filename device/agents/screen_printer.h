// The agent's text printer straight into the handheld's frame buffer (240 x 320, RGB565).
//
// Text cells are 8 x 15 pixels: 30 columns by 21 lines cover pixel rows 0-314. A glyph drawn at the
// cursor sets its pixels to the colour and its clear pixels to white; after column 29 the cursor
// goes to the next line, and when the line reaches 21 the picture scrolls up one line (rows 15-314
// move to 0-299, rows 300-314 turn white) and the cursor stays on line 20.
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

inline constexpr int kScreenColumns = 30;
inline constexpr int kScreenLines = 21;
inline constexpr std::uint16_t kPrinterWhite = 0xFFFF;

// An argument of the printer's formatter: "%d" takes an int, "%f" a double, "%s" a text.
using FormatArg = std::variant<std::int32_t, double, std::string_view>;

class ScreenPrinter {
  public:
    // Takes the frame buffer at `address` (0: the default 0xBE042000) and homes the cursor; false
    // (nothing selected) when the address does not hold the whole frame buffer or it cannot be
    // read.
    bool Select(DWORD address);
    bool Selected() const { return !pixels_.empty(); }
    DWORD Address() const { return address_; }

    void Home() { column_ = 0, line_ = 0; }
    int Column() const { return column_; }
    int Line() const { return line_; }

    // All 240 x 320 pixels white.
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
    std::vector<std::uint16_t> pixels_;
};

// Two decimals of a double, cut: 3.149 -> "3.14", -0.5 -> "-0.50".
std::string FormatTwoDecimals(double value);

// The agent's printer (its state lasts between calls).
ScreenPrinter& Printer();

}  // namespace zelk
