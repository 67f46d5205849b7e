// "handheld view" on SDL's offscreen driver: the window follows the handheld's screen from its
// home screen to Flashgate's wait screen, and a click and a key become a tap and a button press
// that the handheld receives: a click presses the button of the program in front under it.
#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "emulator/screenshot.h"
#include "emulator/testing/handheld_fixture.h"
#include "emulator/view/screen_view.h"
#include "platform/testing/child_process.h"

// SDL's video layer keeps memory in the modules it loads for the life of the process (they are
// gone, unnamed, by the time a leak check runs): in a leak-checking build, what the test's thread
// allocates while a view lives is not counted.
extern "C" void __lsan_disable() __attribute__((weak));
extern "C" void __lsan_enable() __attribute__((weak));

namespace {

constexpr int kScale = 2;

class HandheldView : public ::testing::Test {
  protected:
    void SetUp() override {
        if (__lsan_disable) __lsan_disable();
        ::setenv("SDL_VIDEODRIVER", "offscreen", 1);
        hh_.SetProfile("flash_size", "0x100000");
        ASSERT_TRUE(hh_.Start());
    }
    void TearDown() override {
        if (__lsan_enable) __lsan_enable();
        ::unsetenv("SDL_VIDEODRIVER");
    }

    // Steps the view until `done` holds, up to 30 s of real time (a window's first frames wait
    // for the software renderer to start, slow on a busy machine).
    bool StepUntil(emulator::ScreenView& view, const std::function<bool()>& done) {
        // Stretched as every test limit is (ZELK_TEST_TIME_SCALE).
        auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::seconds(30) * platform::testing::RealTimeScale();
        while (std::chrono::steady_clock::now() < deadline) {
            if (!view.Step()) return false;
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    std::vector<std::uint16_t> FrameBuffer() {
        std::vector<std::uint16_t> fb;
        std::string why;
        EXPECT_TRUE(emulator::ReadFrameBuffer(ce::DeviceState(hh_.StateDir()), &fb, &why)) << why;
        return fb;
    }

    // Whether the window shows `fb` as a screen `width` pixels wide (`height` high), each handheld
    // pixel as a kScale x kScale block.
    static bool WindowShows(emulator::ScreenView& view, const std::vector<std::uint16_t>& fb,
                            int width = 240, int height = 320) {
        int w = 0, h = 0;
        std::vector<std::uint8_t> rgb;
        if (!view.ReadWindow(&w, &h, &rgb) || w != width * kScale || h != height * kScale)
            return false;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                auto want = emulator::Rgb565ToRgb(
                    fb[static_cast<std::size_t>(y / kScale) * static_cast<std::size_t>(width) +
                       static_cast<std::size_t>(x / kScale)]);
                const std::uint8_t* got = &rgb[(static_cast<std::size_t>(y) * w + x) * 3];
                // SDL widens the 5- and 6-bit channels its own way: within one step is the same.
                for (int i = 0; i < 3; ++i)
                    if (std::abs(int{got[i]} - int{want[static_cast<std::size_t>(i)]}) > 8)
                        return false;
            }
        return true;
    }

    emulator::testing::HandheldProcess hh_;
};

TEST_F(HandheldView, TheWindowFollowsTheScreenFromHomeToTheWaitScreen) {
    // The fresh handheld shows its home screen (its caption band is dark blue, not black).
    std::vector<std::uint16_t> home;
    auto homeDrawn = [&] {
        home = FrameBuffer();
        return !home.empty() && home[static_cast<std::size_t>(35) * 240 + 120] == 0x0010;
    };
    for (int i = 0; i < 500 * platform::testing::RealTimeScale() && !homeDrawn(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(homeDrawn());

    emulator::ScreenView view(hh_.StateDir(), kScale);
    std::string why;
    ASSERT_TRUE(view.Open(&why)) << why;
    // The window shows the home screen as it is now (the shell may have drawn more since the
    // first look).
    EXPECT_TRUE(StepUntil(view, [&] { return homeDrawn() && WindowShows(view, home); }));

    // Flashgate, started on the handheld, takes the whole screen: the window shows its wait
    // screen (on the platform clock at speed 1 it stays for its ten-second countdown).
    const std::map<std::string, std::string> env{{"ZELK_DEVICE_STATE", hh_.StateDir().string()},
                                                 {"PLATFORM_CLOCK_SPEED", "1"}};
    platform::testing::ChildProcess flashgate({FLASHGATE_PROGRAM}, env);
    ASSERT_TRUE(flashgate.Started());
    EXPECT_TRUE(StepUntil(view, [&] {
        auto fb = FrameBuffer();
        // No caption band: the wait screen, not the home screen.
        return fb != home && fb[static_cast<std::size_t>(35) * 240 + 120] != 0x0010 &&
               WindowShows(view, fb);
    }));
}

TEST_F(HandheldView, TheWindowTakesTheScreensShapeWhenItTurns) {
    // The home screen's caption band (dark blue) at the middle of the screen's row 35.
    auto homeDrawn = [&](int width) {
        auto fb = FrameBuffer();
        return !fb.empty() && fb[static_cast<std::size_t>(35) * static_cast<std::size_t>(width) +
                                 static_cast<std::size_t>(width / 2)] == 0x0010;
    };
    emulator::ScreenView view(hh_.StateDir(), kScale);
    std::string why;
    ASSERT_TRUE(view.Open(&why)) << why;
    EXPECT_TRUE(
        StepUntil(view, [&] { return homeDrawn(240) && WindowShows(view, FrameBuffer()); }));

    // A landscape screen: the home screen draws itself again in its shape, and so does the window.
    ASSERT_TRUE(hh_.Control().Ok("set screen_width 320"));
    EXPECT_TRUE(StepUntil(
        view, [&] { return homeDrawn(320) && WindowShows(view, FrameBuffer(), 320, 240); }));
    ASSERT_TRUE(hh_.Control().Ok("set screen_width 240"));
    EXPECT_TRUE(
        StepUntil(view, [&] { return homeDrawn(240) && WindowShows(view, FrameBuffer()); }));
}

TEST_F(HandheldView, AClickIsATapAndAKeyAButtonTheHandheldReceives) {
    emulator::ScreenView view(hh_.StateDir(), kScale);
    std::string why;
    ASSERT_TRUE(view.Open(&why)) << why;
    ASSERT_TRUE(view.Step());

    SDL_Event click{};
    click.type = SDL_MOUSEBUTTONDOWN;
    click.button.button = SDL_BUTTON_LEFT;
    click.button.x = 100 * kScale + 1;
    click.button.y = 150 * kScale + 1;
    ASSERT_EQ(SDL_PushEvent(&click), 1);
    SDL_Event key{};
    key.type = SDL_KEYDOWN;
    key.key.keysym.sym = SDLK_F1;
    ASSERT_EQ(SDL_PushEvent(&key), 1);
    ASSERT_TRUE(view.Step());

    std::string status = hh_.Control().Command("status");
    EXPECT_NE(status.find("taps=1 last_tap=100,150"), std::string::npos) << status;
    EXPECT_NE(status.find("buttons=1 last_button=app1"), std::string::npos) << status;
}

// A click at twice the scale is a tap at the handheld's pixel under it: it presses the button the
// program in front shows there. (The tap target's "Press" button is centred at 39,65: its dialog's
// client area starts at 3,48 and the button is 60 x 23 pixels at 6,6 of it.)
TEST_F(HandheldView, AClickPressesAButtonOfTheProgramInFront) {
    ASSERT_TRUE(hh_.PutFile(TAP_TARGET, "Windows/tapa.exe"));
    ASSERT_EQ(hh_.Control().Command("run \\Windows\\tapa.exe").rfind("ok pid=", 0), 0u);
    const auto log = hh_.HostFile("Temp/tapa.exe.log");
    auto logged = [&](const std::string& line) {
        std::ifstream in(log);
        std::string got;
        while (std::getline(in, got))
            if (got == line) return true;
        return false;
    };
    emulator::ScreenView view(hh_.StateDir(), kScale);
    std::string why;
    ASSERT_TRUE(view.Open(&why)) << why;
    ASSERT_TRUE(StepUntil(view, [&] {
        return logged("ready") &&
               hh_.Control().Command("front").find("\\Windows\\tapa.exe|") != std::string::npos;
    })) << hh_.Control().Command("front");
    // Until the program has its dialog on the screen a click finds nothing there: click again.
    ASSERT_TRUE(StepUntil(view,
                          [&] {
                              if (logged("command 1001 0")) return true;
                              SDL_Event click{};
                              click.type = SDL_MOUSEBUTTONDOWN;
                              click.button.button = SDL_BUTTON_LEFT;
                              click.button.x = 39 * kScale + 1;
                              click.button.y = 65 * kScale + 1;
                              EXPECT_EQ(SDL_PushEvent(&click), 1);
                              return false;  // looked at again once the next step has sent the tap
                          }))
        << "the program in front logged:\n"
        << std::ifstream(log).rdbuf();
    // The handheld counted the click as a tap at the pixel under it.
    EXPECT_NE(hh_.Control().Command("status").find("last_tap=39,65"), std::string::npos);
}

}  // namespace

namespace {

// The program as a person starts it: without a display it says so in its own first line (no
// display library's complaint before it), and a window ends with a message once its handheld
// has gone.
TEST_F(HandheldView, TheProgramSaysWhatIsMissingAndEndsWithItsHandheld) {
    const std::string program = std::string(ZELK_BIN_DIR) + "/handheld";
    const std::string state = hh_.StateDir().string();
    platform::testing::ChildProcess::Options bare;
    bare.removed = {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER", "XDG_RUNTIME_DIR"};
    bare.noInput = true;
    auto r = platform::testing::ChildProcess({program, "view", "--state", state}, bare).Wait(20);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.starts_with("handheld view: no display to open a window on")) << r.err;

    platform::testing::ChildProcess::Options offscreen;
    offscreen.env = {{"SDL_VIDEODRIVER", "offscreen"}};
    offscreen.noInput = true;
    const std::string said = (hh_.StateDir() / "view-said.txt").string();
    platform::testing::ChildProcess view(
        {"/bin/sh", "-c", "exec \"$0\" view --state \"$1\" >\"$2\"", program, state, said},
        offscreen);
    // The window is up once the view says so (its renderer starts slowly on a busy machine).
    ASSERT_TRUE(platform::testing::WaitReal(
        [&] {
            return platform::testing::ReadWholeFile(said).find(
                       "handheld view: the window shows") != std::string::npos;
        },
        std::chrono::seconds(30)))
        << view.Wait(1).err;
    hh_.Stop();
    r = view.Wait(20);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("handheld view: the handheld on " + state + " has stopped"),
              std::string::npos)
        << r.err;
}

}  // namespace
