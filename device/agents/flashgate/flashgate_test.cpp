// Flashgate in this process, on a handheld state folder without a handheld: the wait screen's
// texts tick by on the platform clock, GPIO 87 and interrupt 30 are taken, boot mode 5 is in the
// block when the restart is asked for, and when every request is refused the block goes back.
#include "device/agents/flashgate/flashgate.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "device/agents/handheld_display.h"
#include "device/agents/testing_control_stub.h"
#include "emulator/bootloader/boot.h"
#include "emulator/state_folder.h"
#include "platform/ce/ce.h"
#include "platform/core/clock.h"
#include "platform/testing/clock_speed.h"
#include "platform/core/debug.h"
#include "platform/core/text.h"
#include "platform/testing/temp_folder.h"
#include "platform/ui/resources.h"
#include "platform/ui/screen_frontend.h"
#include "platform/ui/view.h"
#include "shared/device_records.h"

namespace {

using Block = std::array<std::uint8_t, 4>;

// A handheld state folder without a handheld, this process's handheld OS layer on it.
// Its sockets want a short path.
platform::testing::TempFolder MakeDevice() {
    platform::testing::TempFolder folder("zelk-fg", "/tmp");
    const std::filesystem::path dir = folder.Path();
    std::ofstream(dir / "profile.txt") << "flash_size = 0x100000\n";
    emulator::StateFolder state(dir);
    std::string why;
    EXPECT_TRUE(state.Ensure(&why)) << why;
    EXPECT_TRUE(state.BootOs(nullptr, &why)) << why;
    ce::SetStateDir(dir);
    ce::ResetForTesting();
    return folder;
}

TEST(Flashgate, WaitScreenTicksThenBootModeFiveAndTheBlockBackWhenRefused) {
    const platform::testing::TempFolder device = MakeDevice();
    const std::filesystem::path dir = device.Path();
    emulator::StateFolder state(dir);
    const Block before{0x07, 0, 0, 0};
    ASSERT_TRUE(emulator::WriteBootModeBlock(state, before));
    ASSERT_TRUE(ce::Write32(kRegGPDR2, 0));

    zelk::testing::RefusingControl control(dir);
    platform::ClearDebugOutput();
    // The first text stands until the first tick: the clock runs slowly (2.5 s of real time for
    // that tick's 500 ms) until the test has seen it, so a busy machine still shows it; then at 5,
    // each text standing for 100 ms of real time.
    platform::testing::ScopedClockSpeed speed(0.2);
    std::atomic<bool> done{false};
    int result = -1;
    std::thread program([&] {
        result = flashgate::FlashgateMain();
        done = true;
    });

    // The texts of the message control as they change.
    std::vector<std::u16string> texts;
    bool sawFront = false;
    while (!done) {
        const auto seen = ui::ModelGeneration();
        for (const auto& d : ui::OpenDialogs()) {
            if (d.templateId != flashgate::kWaitDialogId) continue;
            const auto* c = d.Control(flashgate::kMessageControl);
            if (c && (texts.empty() || texts.back() != c->text)) texts.push_back(c->text);
            if (!texts.empty() && platform::ClockSpeed() != 5) platform::SetClockSpeed(5);
            sawFront = sawFront || (d.rect == RECT{0, 0, 240, 320});
        }
        ui::WaitForModelChange(seen, std::chrono::milliseconds(20));
    }
    program.join();
    EXPECT_EQ(result, 0);

    // Ticks 1-20 show the spinner in turn; the 21st ends the dialog.
    const std::u16string base = u"Image Update\nWaitting for initialize!!";
    std::vector<std::string> traced;
    for (const auto& line : platform::DebugOutput())
        if (line.rfind("Image Update", 0) == 0) traced.push_back(line);
    ASSERT_EQ(traced.size(), 20u);
    const std::string spin = "|/-\\";
    for (std::size_t i = 0; i < traced.size(); ++i)
        EXPECT_EQ(traced[i],
                  "Image Update\nWaitting for initialize!!\n" + std::string(1, spin[i % 4]));
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.front(), base);
    for (const auto& t : texts) {
        const bool known =
            t == base || (t.size() == base.size() + 2 && t.rfind(base + u"\n", 0) == 0 &&
                          spin.find(static_cast<char>(t.back())) != std::string::npos);
        EXPECT_TRUE(known) << platform::WideToUtf8(t);
    }
    EXPECT_TRUE(sawFront) << "the wait screen never covered the whole screen";

    // Boot mode 5 at every restart request; all refused, so the old block is back.
    auto blocks = control.Blocks();
    ASSERT_EQ(blocks.size(), 100u);
    for (const auto& b : blocks) EXPECT_EQ(b, (Block{5, 0, 0xA5, 0xA5}));
    Block after{};
    ASSERT_TRUE(emulator::ReadBootModeBlock(state, &after));
    EXPECT_EQ(after, before);

    DWORD v = 0;
    ASSERT_TRUE(ce::Read32(kRegGPCR2, &v));
    EXPECT_EQ(v, 0x00800000u);
    ASSERT_TRUE(ce::Read32(kRegGPDR2, &v));
    EXPECT_EQ(v, 0x00800000u);
    EXPECT_TRUE(ce::InterruptTaken(30));

    ce::ResetForTesting();
}

// What a tick repeats, shown on one tick sent by hand: another program has taken the screen and
// GPIO 87 was let go; the tick takes the whole screen back, on top with the task bar hidden, and
// drives GPIO 87 low again.
TEST(Flashgate, EachTickTakesTheScreenBackAndDrivesGpio87LowAgain) {
    const platform::testing::TempFolder device = MakeDevice();
    const std::filesystem::path dir = device.Path();
    ui::screen::SetDisplay(zelk::HandheldDisplay());  // as Flashgate's start hands it in
    flashgate::RegisterWaitTemplate();
    flashgate::StartCountdown();
    HWND wait =
        CreateDialogParamW(nullptr, flashgate::kWaitDialogId, nullptr, flashgate::WaitDlgProc, 0);
    ASSERT_NE(wait, nullptr);

    ui::DialogTemplate t;
    t.id = 7301;
    t.caption = u"Another program";
    t.rect = {0, 0, 100, 60};
    t.style = WS_POPUP | WS_VISIBLE | WS_CAPTION;
    ui::RegisterDialogTemplate(t);
    HWND other = CreateDialogParamW(
        nullptr, 7301, nullptr, [](HWND, UINT, WPARAM, LPARAM) -> INT_PTR { return FALSE; }, 0);
    ASSERT_NE(other, nullptr);
    SetWindowPos(other, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    MoveWindow(wait, 20, 40, 100, 100, TRUE);
    SHFullScreen(wait, SHFS_SHOWTASKBAR | SHFS_SHOWSIPBUTTON);
    UpdateWindow(wait);
    UpdateWindow(other);
    ASSERT_EQ(ui::screen::FrontDialog(), other);
    ASSERT_TRUE(ce::Write32(kRegGPCR2, 0));
    ASSERT_TRUE(ce::Write32(kRegGPDR2, 0));

    SendMessageW(wait, WM_TIMER, flashgate::kTimerId, 0);

    auto view = ui::ViewOf(wait);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->Control(flashgate::kMessageControl)->text,
              u"Image Update\nWaitting for initialize!!\n|");
    EXPECT_EQ(view->rect, (RECT{0, 0, 240, 320}));
    EXPECT_EQ(ui::screen::FrontDialog(), wait);
    std::vector<std::uint16_t> px(240 * 320);
    ASSERT_TRUE(ui::screen::RenderScreen(px));
    EXPECT_NE(px[5 * 240 + 200], ui::screen::kTaskBar) << "the task bar is still shown";
    DWORD v = 0;
    ASSERT_TRUE(ce::Read32(kRegGPCR2, &v));
    EXPECT_EQ(v, 0x00800000u);
    ASSERT_TRUE(ce::Read32(kRegGPDR2, &v));
    EXPECT_EQ(v, 0x00800000u);

    DestroyWindow(other);
    DestroyWindow(wait);
    ce::ResetForTesting();
}

// A turn of the screen (WM_SETTINGCHANGE) while the wait screen shows: it takes the whole of the
// turned screen, its message in the middle, in every one of the four turns.
TEST(Flashgate, TheWaitScreenTakesTheScreenAsItIsTurned) {
    const platform::testing::TempFolder device = MakeDevice();
    SIZE screen{240, 320};
    ui::screen::Display display = zelk::HandheldDisplay();
    display.screen.size = [&] { return screen; };
    ui::screen::SetDisplay(display);
    flashgate::RegisterWaitTemplate();
    flashgate::StartCountdown();
    HWND wait =
        CreateDialogParamW(nullptr, flashgate::kWaitDialogId, nullptr, flashgate::WaitDlgProc, 0);
    ASSERT_NE(wait, nullptr);
    for (const SIZE turned : {SIZE{320, 240}, SIZE{240, 320}, SIZE{320, 240}, SIZE{240, 320}}) {
        screen = turned;
        SendMessageW(wait, WM_SETTINGCHANGE, SETTINGCHANGE_RESET, 0);
        auto view = ui::ViewOf(wait);
        ASSERT_TRUE(view);
        EXPECT_EQ(view->rect, (RECT{0, 0, turned.cx, turned.cy}));
        RECT message{};
        ASSERT_TRUE(GetWindowRect(GetDlgItem(wait, flashgate::kMessageControl), &message));
        EXPECT_NEAR((message.left + message.right) / 2, turned.cx / 2, 2)
            << "the message is in the middle of the " << turned.cx << " pixels";
        std::vector<std::uint16_t> px(static_cast<std::size_t>(turned.cx * turned.cy));
        EXPECT_TRUE(ui::screen::RenderScreen(px));
    }
    DestroyWindow(wait);
    ui::screen::SetDisplay({});
    ce::ResetForTesting();
}

}  // namespace
