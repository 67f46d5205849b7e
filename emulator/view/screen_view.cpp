/*
 * Shows a handheld's screen in an SDL window, each screen pixel scaled by an integer factor, and
 * sends left clicks as "tap X Y" and certain keys as "button NAME" to the handheld's control
 * socket. Open must succeed before Step, which is called in a loop: it handles pending events,
 * follows a change of screen size read from the state folder, and redraws only when the frame
 * buffer differs from the last shown one. ReadWindow draws the texture once more to read the
 * window's picture back as RGB bytes.
 */
#include "emulator/view/screen_view.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "emulator/screenshot.h"
#include "emulator/state_folder.h"
#include "platform/ce/control.h"
#include "platform/ce/device_state.h"

namespace emulator {
namespace {

// The hardware button a key stands for, or nullptr.
const char* ButtonOf(SDL_Keycode key) {
    // Both Enter keys stand for "action"; any key not listed sends nothing.
    switch (key) {
        case SDLK_UP:
            return "up";
        case SDLK_DOWN:
            return "down";
        case SDLK_LEFT:
            return "left";
        case SDLK_RIGHT:
            return "right";
        case SDLK_RETURN:
        case SDLK_KP_ENTER:
            return "action";
        case SDLK_F1:
            return "app1";
        case SDLK_F2:
            return "app2";
        case SDLK_F3:
            return "app3";
        case SDLK_F4:
            return "app4";
        case SDLK_END:
            return "power";
        default:
            return nullptr;
    }
}

}  // namespace

ScreenView::ScreenView(std::filesystem::path stateDir, int scale)
    : stateDir_(std::move(stateDir)), scale_(scale) {}

ScreenView::~ScreenView() {
    // Released in the reverse order of their creation in Open.
    if (texture_) SDL_DestroyTexture(texture_);
    if (renderer_) SDL_DestroyRenderer(renderer_);
    if (window_) SDL_DestroyWindow(window_);
    // The video subsystem is quit only if Open started it.
    if (sdlStarted_) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        if (SDL_WasInit(0) == 0) SDL_Quit();  // what SDL keeps for the whole process goes too
    }
}

bool ScreenView::Open(std::string* why) {
    // A window on a handheld's screen does not keep the desktop's screen saver away (nor talk to
    // the session bus for that).
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    // why is written on every failure, so callers must pass a valid string.
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        *why = SDL_GetError();
        return false;
    }
    sdlStarted_ = true;
    // A driver that shows nothing is no display, unless it was asked for (tests use "offscreen").
    const std::string driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
    const char* asked = std::getenv("SDL_VIDEODRIVER");
    // A display-less driver is refused only when SDL picked it; a non-empty SDL_VIDEODRIVER
    // accepts it.
    if ((driver == "offscreen" || driver == "dummy" || driver == "evdev") && !(asked && *asked)) {
        *why = "SDL found only its \"" + driver + "\" driver";
        return false;
    }
    const std::string title = "handheld " + stateDir_.string();
    // The window is sized from the current screen, e.g. 240x320 at scale 2 gives 480x640.
    screen_ = ScreenNow();
    window_ = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                               screen_.width * scale_, screen_.height * scale_, 0);
    if (window_) renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
    if (renderer_) MakeTexture();
    // A failure at window, renderer or texture leaves texture_ null, so this single check covers
    // all three.
    if (!texture_) {
        *why = SDL_GetError();
        return false;
    }
    return true;
}

ce::ScreenSize ScreenView::ScreenNow() const {
    const StateFolder state(stateDir_);
    Profile profile;
    // Profile load errors are ignored, so the screen is derived from whatever the profile holds
    // after a failed load.
    state.LoadProfile(&profile, nullptr);
    return state.Screen(profile);
}

void ScreenView::MakeTexture() {
    if (texture_) SDL_DestroyTexture(texture_);
    // The texture has the screen's size, not the window's; the renderer scales it on copy.
    texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB565, SDL_TEXTUREACCESS_STREAMING,
                                 screen_.width, screen_.height);
}

void ScreenView::Send(const std::string& command) {
    auto answer = ce::SendControl(stateDir_.string(), command);
    // rfind at position 0 is a prefix test for "ok"; failures are only printed, never returned.
    if (!answer || answer->rfind("ok", 0) != 0)
        std::fprintf(stderr, "handheld view: %s: %s\n", command.c_str(),
                     answer ? answer->c_str() : "the handheld does not answer");
}

void ScreenView::Handle(const SDL_Event& e) {
    switch (e.type) {
        case SDL_QUIT:
            closed_ = true;
            break;
        case SDL_WINDOWEVENT:
            if (e.window.event == SDL_WINDOWEVENT_CLOSE) closed_ = true;
            // Emptying shown_ makes the next Step's comparison fail, forcing a redraw.
            if (e.window.event == SDL_WINDOWEVENT_EXPOSED) shown_.clear();  // draw again
            break;
        case SDL_MOUSEBUTTONDOWN:
            if (e.button.button == SDL_BUTTON_LEFT && e.button.x >= 0 && e.button.y >= 0) {
                // Integer division maps window pixels to screen pixels: at scale 2 a click at
                // (301, 99) becomes "tap 150 49"; the bounds check drops clicks outside the
                // screen.
                const int x = e.button.x / scale_, y = e.button.y / scale_;
                if (x < screen_.width && y < screen_.height)
                    Send("tap " + std::to_string(x) + " " + std::to_string(y));
            }
            break;
        case SDL_KEYDOWN:
            // Auto-repeated key events are ignored, so a held key sends one button press.
            if (e.key.repeat == 0)
                if (const char* button = ButtonOf(e.key.keysym.sym))
                    Send(std::string("button ") + button);
            break;
        default:
            break;
    }
}

bool ScreenView::Step() {
    SDL_Event e;
    while (SDL_PollEvent(&e)) Handle(e);
    if (closed_) return false;
    // The screen turned: the window takes its new shape.
    if (const ce::ScreenSize now = ScreenNow(); !(now == screen_)) {
        screen_ = now;
        SDL_SetWindowSize(window_, screen_.width * scale_, screen_.height * scale_);
        MakeTexture();
        if (!texture_) return false;
        shown_.clear();
    }
    std::vector<std::uint16_t> pixels;
    std::string why;
    // A frame buffer that cannot be read ends the loop just as closing the window does.
    if (!ReadFrameBuffer(ce::DeviceState(stateDir_), &pixels, &why)) return false;
    if (pixels == shown_) return true;
    // The pitch is width times 2 bytes because RGB565 stores 2 bytes per pixel.
    SDL_UpdateTexture(texture_, nullptr, pixels.data(), screen_.width * 2);
    SDL_RenderClear(renderer_);
    SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
    SDL_RenderPresent(renderer_);
    shown_ = std::move(pixels);
    // frames_ counts only frames actually drawn, not unchanged steps.
    ++frames_;
    return true;
}

bool ScreenView::ReadWindow(int* width, int* height, std::vector<std::uint8_t>* rgb) {
    if (!renderer_) return false;
    // The picture is read from the drawing the window shows, made once more (a presented
    // picture cannot be read back on every driver).
    SDL_RenderClear(renderer_);
    SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
    if (SDL_GetRendererOutputSize(renderer_, width, height) != 0) return false;
    // The size is computed in size_t so width times height times 3 cannot overflow int; the pitch
    // is 3 bytes a pixel.
    rgb->assign(static_cast<std::size_t>(*width) * static_cast<std::size_t>(*height) * 3, 0);
    return SDL_RenderReadPixels(renderer_, nullptr, SDL_PIXELFORMAT_RGB24, rgb->data(),
                                *width * 3) == 0;
}

}  // namespace emulator
