#include "device/agents/handheld_display.h"

#include "platform/ce/ce.h"
#include "shared/device_records.h"
#include "shared/screen_font.h"

namespace zelk {

ui::screen::Display HandheldDisplay() {
    ui::screen::Display display;
    display.glyphWidth = screen_font::kGlyphWidth;
    display.glyphHeight = screen_font::kGlyphHeight;
    display.glyphPixel = [](unsigned char code, int x, int y) {
        return screen_font::PixelSet(screen_font::GlyphOf(code), x, y);
    };
    display.writeFrame = [](std::span<const std::uint8_t> picture) {
        return ce::PhysWrite(kDefaultFrameBuffer, picture);
    };
    // A program the handheld started shares the screen with the handheld's other programs: it
    // draws while it is in front.
    WCHAR self[260];
    display.shared = GetModuleFileNameW(nullptr, self, 260) != 0;
    return display;
}

}  // namespace zelk
