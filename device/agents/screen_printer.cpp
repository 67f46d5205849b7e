// The frame-buffer printer of ZELKInvoke and FnZELKShowString.

#include "device/agents/screen_printer.h"

#include <cmath>
#include <cstdio>
#include <span>

#include "device/agents/zelk_invoke.h"
#include "device/agents/zelk_invoke_device.h"
#include "platform/ce/ce.h"
#include "platform/core/le.h"
#include "platform/core/memory.h"
#include "shared/device_records.h"
#include "shared/screen_font.h"

namespace zelk {
namespace {

// A text cell is one glyph of the shared screen font (8 x 15, as the header gives it).
constexpr int kCellW = screen_font::kGlyphWidth;
constexpr int kCellH = screen_font::kGlyphHeight;

// The screen as it is turned now: the frame buffer's rows are as wide as the screen; the
// portrait when the device cannot tell (or tells of a screen the frame buffer does not hold).
ce::ScreenSize TurnedScreen() {
    // The fallback when the device's answer cannot be used: the frame buffer's own portrait size.
    const ce::ScreenSize portrait{static_cast<int>(kFrameBufferWidth),
                                  static_cast<int>(kFrameBufferHeight)};
    const auto screen = ce::CurrentScreen();
    // A reported size is kept only when its RGB565 picture, at 2 bytes a pixel, fills the frame
    // buffer exactly. For example, 320 x 240 x 2 equals 240 x 320 x 2 and is kept, while 320 x 320
    // is refused. The product is taken in 64 bits so that large values cannot overflow.
    if (!screen || screen->width <= 0 || screen->height <= 0 ||
        static_cast<std::uint64_t>(screen->width) * static_cast<std::uint64_t>(screen->height) *
                2 !=
            kFrameBufferBytes)
        return portrait;
    return *screen;
}

}  // namespace

// Whole cells only. In portrait, 240 / 8 gives 30 columns and 320 / 15 gives 21 lines, leaving
// pixel rows 315-319 outside any line.
int ScreenPrinter::Columns() const {
    return width_ / kCellW;
}

int ScreenPrinter::Lines() const {
    return height_ / kCellH;
}

// The picture is cleared and the cursor homed before any check, so a refused address leaves the
// printer unselected. FindArea must report a frame-buffer area that starts exactly at `address`.
bool ScreenPrinter::Select(DWORD address) {
    if (address == 0) address = kDefaultFrameBuffer;
    pixels_.clear();
    Home();
    auto area = ce::FindArea(address, kFrameBufferBytes);
    if (!area || area->kind != ce::AreaKind::FrameBuffer || area->base != address) return false;
    std::vector<std::uint8_t> bytes(kFrameBufferBytes);
    if (!ce::PhysRead(address, bytes)) return false;
    const ce::ScreenSize screen = TurnedScreen();
    width_ = screen.width;
    height_ = screen.height;
    // TurnedScreen guarantees width times height times 2 equals kFrameBufferBytes. Reading bytes[2
    // * i] therefore stays inside the copy.
    pixels_.resize(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_));
    for (std::size_t i = 0; i < pixels_.size(); ++i) pixels_[i] = le::Get16(&bytes[2 * i]);
    // The address is stored only on success; Flush writes back to it.
    address_ = address;
    return true;
}

void ScreenPrinter::Clear() {
    std::fill(pixels_.begin(), pixels_.end(), kPrinterWhite);
}

// Overwrites every pixel of the cell at the cursor: set glyph bits get `colour` and clear bits get
// white. Callers keep the cursor within Columns and Lines.
void ScreenPrinter::Glyph(unsigned char ch, std::uint16_t colour) {
    if (pixels_.empty()) return;
    const auto& g = screen_font::GlyphOf(ch);
    for (int row = 0; row < kCellH; ++row) {
        const int y = line_ * kCellH + row;
        for (int bit = 0; bit < kCellW; ++bit) {
            const int x = column_ * kCellW + bit;
            pixels_[static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) +
                    static_cast<std::size_t>(x)] =
                screen_font::PixelSet(g, bit, row) ? colour : kPrinterWhite;
        }
    }
}

void ScreenPrinter::Scroll() {
    if (!pixels_.empty()) {
        const auto rowLen = static_cast<std::ptrdiff_t>(width_);
        const auto lines = static_cast<std::ptrdiff_t>(Lines());
        std::copy(pixels_.begin() + kCellH * rowLen, pixels_.begin() + lines * kCellH * rowLen,
                  pixels_.begin());
        std::fill(pixels_.begin() + (lines - 1) * kCellH * rowLen,
                  pixels_.begin() + lines * kCellH * rowLen, kPrinterWhite);
    }
    column_ = 0;
    line_ = Lines() - 1;
}

void ScreenPrinter::NewLine() {
    if (pixels_.empty()) return;  // nothing selected: nothing to write on
    column_ = 0;
    // On the last line a new line scrolls the picture instead of moving the cursor down.
    if (line_ >= Lines() - 1)
        Scroll();
    else
        ++line_;
}

void ScreenPrinter::Put(unsigned char ch, std::uint16_t colour) {
    if (pixels_.empty()) return;
    if (ch == '\n') {
        NewLine();
        return;
    }
    Glyph(ch, colour);
    if (++column_ < Columns()) return;
    column_ = 0;
    if (++line_ >= Lines()) Scroll();
}

void ScreenPrinter::Print(std::string_view text, std::uint16_t colour) {
    for (char c : text) Put(static_cast<unsigned char>(c), colour);
}

// The fraction is cut, not rounded: for 3.149, whole is 3 and floor(14.9) is 14, giving "3.14". A
// negative zero prints without a sign. The 400-byte buffer holds the widest "%.0f" of a double.
std::string FormatTwoDecimals(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    const bool negative = std::signbit(value) && value != 0.0;
    double a = std::fabs(value);
    double whole = std::floor(a);
    int cents = static_cast<int>(std::floor((a - whole) * 100.0));
    if (cents > 99) cents = 99;
    char buf[400];
    std::snprintf(buf, sizeof buf, "%s%.0f.%02d", negative ? "-" : "", whole, cents);
    return buf;
}

// Arguments are taken in order, and only by a directive whose kind matches the next one. A
// mismatched directive is drawn as written and leaves the argument for a later directive. "%%"
// draws a single '%', and a '%' at the very end is drawn as itself.
void ScreenPrinter::Format(std::string_view format, std::initializer_list<FormatArg> args,
                           std::uint16_t colour) {
    auto next = args.begin();
    for (std::size_t i = 0; i < format.size(); ++i) {
        const char c = format[i];
        if (c != '%' || i + 1 >= format.size()) {
            Put(static_cast<unsigned char>(c), colour);
            continue;
        }
        const char d = format[++i];
        const FormatArg* arg = next != args.end() ? &*next : nullptr;
        if (d == 'd' && arg && std::holds_alternative<std::int32_t>(*arg)) {
            Print(std::to_string(std::get<std::int32_t>(*arg)), colour);
            ++next;
        } else if (d == 'f' && arg && std::holds_alternative<double>(*arg)) {
            Print(FormatTwoDecimals(std::get<double>(*arg)), colour);
            ++next;
        } else if (d == 's' && arg && std::holds_alternative<std::string_view>(*arg)) {
            Print(std::get<std::string_view>(*arg), colour);
            ++next;
        } else if (d == 'd' || d == 'f' || d == 's') {
            Put('%', colour);  // no fitting argument: the directive as written
            Put(static_cast<unsigned char>(d), colour);
        } else {
            Put(static_cast<unsigned char>(d), colour);
        }
    }
}

// The whole frame buffer is always written, each pixel as a little-endian 16-bit word.
bool ScreenPrinter::Flush() {
    if (pixels_.empty()) return false;
    std::vector<std::uint8_t> bytes(kFrameBufferBytes);
    for (std::size_t i = 0; i < pixels_.size(); ++i) le::Put16(&bytes[2 * i], pixels_[i]);
    return ce::PhysWrite(address_, bytes);
}

std::uint16_t ScreenPrinter::Pixel(int x, int y) const {
    // Outside the picture, or with nothing selected, the answer is 0 rather than an error.
    if (pixels_.empty() || x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
    return pixels_[static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) +
                   static_cast<std::size_t>(x)];
}

ScreenPrinter& Printer() {
    // Allocated once and never deleted, so the printer's selection and cursor last between agent
    // calls and are never destroyed at exit.
    static auto* p = new ScreenPrinter;
    return *p;
}

}  // namespace zelk
