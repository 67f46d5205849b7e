#include "device/agents/handheld_display.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/ce/ce.h"
#include "platform/ce/control.h"
#include "platform/ce/device_state.h"
#include "platform/core/command_line.h"
#include "platform/core/text.h"
#include "platform/ui/crossproc.h"
#include "platform/ui/frontend.h"
#include "platform/ui/ui.h"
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
    display.screen.turn = [](int degrees) { return ce::TurnScreen(degrees); };
    display.screen.degrees = [] {
        if (const auto turn = ce::CurrentScreenTurn()) return *turn;
        const auto screen = ce::CurrentScreen();
        return screen && screen->width > screen->height ? 90 : 0;
    };
    // The control socket of the handheld this process runs on (a script's `handheld` lines).
    display.control = [](const std::string& command, int timeoutMs) -> std::optional<std::string> {
        const auto dir = ce::StateDir();
        if (dir.empty()) return std::nullopt;
        return ce::SendControl(dir, command, timeoutMs);
    };
    // A tapped link starts a program of the handheld, as the shell starts it.
    display.startProgram = [](const std::u16string& file, const std::u16string& args) {
        PROCESS_INFORMATION pi{};
        if (!CreateProcessW(file.c_str(), args.empty() ? nullptr : args.c_str(), nullptr, nullptr,
                            FALSE, 0, nullptr, nullptr, nullptr, &pi))
            return false;
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
        return true;
    };
    // A process that meets the handheld's programs in the handheld's UI folder (its programs, its
    // shell, its agent hosts) shares the screen with them: it draws while it is in front, and a
    // turn it makes tells every one of them.
    const auto dir = ce::StateDir();
    const char* uiDir = std::getenv("PLATFORM_UI_DIR");
    std::error_code ec;
    display.shared = !dir.empty() && uiDir &&
                     std::filesystem::equivalent(uiDir, ce::DeviceState(dir).UiDir(), ec);
    if (display.shared)
        display.screen.tellTurn = [] {
            ui::PostToEveryTopLevelWindow(WM_SETTINGCHANGE, SETTINGCHANGE_RESET, 0);
        };
    return display;
}

std::optional<int> StartHandheldProgram(int argc, char** argv, const char* name, const char* usage,
                                        std::u16string* commandLine) {
    std::string line;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (platform::IsHelpOption(arg)) {
            std::fputs(usage, stdout);
            return 0;
        }
        if (arg.starts_with("--")) {
            std::fprintf(stderr, "%s: %s (see --help)\n", name,
                         platform::UnwantedArgument(arg).c_str());
            return 2;
        }
        line += (i > 1 ? " " : "") + arg;
    }
    if (const std::string why = WhyNotOnHandheld(); !why.empty()) {
        std::fprintf(stderr,
                     "%s: not on a running handheld (%s); it is the handheld's program, which "
                     "runs only there\n",
                     name, why.c_str());
        return 2;
    }
    *commandLine = platform::Utf8ToWide(line);
    // The script starts before the screen takes the frontend.
    if (const char* script = std::getenv("PLATFORM_UI_SCRIPT"); script && *script)
        ui::EnsureSomeoneAnswers();
    else
        ui::SelectFrontend(ui::FrontendKind::Headless);
    ui::screen::StartScreenFrontend(HandheldDisplay());
    return std::nullopt;
}

void CentreAcrossScreen(HWND dialog, std::initializer_list<int> ids) {
    RECT client{};
    if (!GetClientRect(dialog, &client)) return;
    LONG left = client.right, right = client.left;
    for (int id : ids) {
        RECT r{};
        if (!GetWindowRect(GetDlgItem(dialog, id), &r)) continue;
        POINT a{r.left, r.top}, b{r.right, r.bottom};
        ScreenToClient(dialog, &a);
        ScreenToClient(dialog, &b);
        left = std::min(left, a.x);
        right = std::max(right, b.x);
    }
    if (right <= left) return;
    const LONG shift = (client.right - client.left - (right - left)) / 2 - left;
    for (int id : ids) {
        HWND control = GetDlgItem(dialog, id);
        RECT r{};
        if (!GetWindowRect(control, &r)) continue;
        POINT a{r.left, r.top};
        ScreenToClient(dialog, &a);
        MoveWindow(control, a.x + shift, a.y, r.right - r.left, r.bottom - r.top, TRUE);
    }
}

std::string WhyNotOnHandheld() {
    const std::filesystem::path state = ce::StateDir();
    if (state.empty()) return "ZELK_DEVICE_STATE is not set";
    std::error_code ec;
    if (!std::filesystem::exists(ce::DeviceState(state).OsInfoFile(), ec))
        return "no handheld runs on " + state.string();
    return "";
}

}  // namespace zelk
