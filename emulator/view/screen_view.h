// A live window on a running handheld's screen (SDL2): the frame buffer scaled up and drawn again
// whenever it changes, the window as wide and high as the screen is now (it follows a turn); a
// mouse click is a stylus tap and the keyboard presses the hardware buttons (arrows, Enter for
// action, F1-F4 for the application buttons, End for power), both sent to the handheld as control
// commands ("tap X Y", "button NAME").
//
//   ScreenView view(stateDir);
//   if (!view.Open(&why)) ...;            // no display: says why
//   while (view.Step()) sleep a frame;    // false once the window is closed
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/ce/ce.h"

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;
union SDL_Event;

namespace emulator {

class ScreenView {
  public:
    explicit ScreenView(std::filesystem::path stateDir, int scale = 2);
    ~ScreenView();
    ScreenView(const ScreenView&) = delete;
    ScreenView& operator=(const ScreenView&) = delete;

    // Opens the window; false with the reason when there is no display to open it on.
    bool Open(std::string* why);
    // Handles the input that came in and draws the screen again when it changed. False once the
    // window was closed (or the handheld's screen can no longer be read).
    bool Step();
    // What the window shows now, as 8-bit RGB triples of its pixels (rows from the top).
    bool ReadWindow(int* width, int* height, std::vector<std::uint8_t>* rgb);
    // Counts of the pictures drawn so far (each a new state of the frame buffer).
    int Frames() const { return frames_; }

  private:
    void Handle(const SDL_Event& e);
    void Send(const std::string& command);
    // The handheld's screen as it is now (portrait, or landscape while it is turned so).
    ce::ScreenSize ScreenNow() const;
    // A texture of the screen's size in the place of the old one (null when SDL cannot).
    void MakeTexture();

    std::filesystem::path stateDir_;
    int scale_;
    bool sdlStarted_ = false;
    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* texture_ = nullptr;
    ce::ScreenSize screen_;
    std::vector<std::uint16_t> shown_;
    int frames_ = 0;
    bool closed_ = false;
};

}  // namespace emulator
