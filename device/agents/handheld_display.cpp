#include "device/agents/handheld_display.h"

#include <cstdlib>
#include <filesystem>

#include "platform/ce/ce.h"
#include "platform/ce/device_state.h"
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
    // The screen every program of the handheld measures, as the device has it now (a program may
    // have turned it); the frame buffer's portrait when the device cannot tell.
    display.screen.size = [] {
        const auto screen = ce::CurrentScreen();
        return screen ? SIZE{screen->width, screen->height}
                      : SIZE{static_cast<LONG>(kFrameBufferWidth),
                             static_cast<LONG>(kFrameBufferHeight)};
    };
    display.screen.turn = [](bool portrait) { return ce::TurnScreen(portrait); };
    // A process that meets the handheld's programs in the handheld's UI folder (its programs, its
    // shell, its agent hosts) shares the screen with them: it draws while it is in front.
    const auto dir = ce::StateDir();
    const char* uiDir = std::getenv("PLATFORM_UI_DIR");
    std::error_code ec;
    display.shared = !dir.empty() && uiDir &&
                     std::filesystem::equivalent(uiDir, ce::DeviceState(dir).UiDir(), ec);
    return display;
}

}  // namespace zelk
