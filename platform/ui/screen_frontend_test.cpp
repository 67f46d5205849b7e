// The handheld's screen frontend: which dialog is in front, the task bar, the caption band and
// the texts drawn in the screen font, and the frame buffer it writes.
#include "platform/ui/screen_frontend.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "platform/ce/ce.h"
#include "platform/ce/device_state.h"
#include "platform/core/le.h"
#include "platform/ui/resources.h"
#include "platform/ui/view.h"
#include "shared/device_records.h"
#include "shared/screen_font.h"

namespace {

using ui::screen::kHeight;
using ui::screen::kWidth;

// Where a black text on white is on the picture.
std::optional<std::pair<int, int>> FindText(const std::vector<std::uint16_t>& px,
                                            const std::string& text) {
    auto matches = [&](int x0, int y0) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            const auto& g = screen_font::GlyphOf(static_cast<unsigned char>(text[i]));
            for (int y = 0; y < 15; ++y)
                for (int x = 0; x < 8; ++x) {
                    const auto p = px[static_cast<std::size_t>(y0 + y) * kWidth +
                                      static_cast<std::size_t>(x0 + static_cast<int>(i) * 8 + x)];
                    if (p !=
                        (screen_font::PixelSet(g, x, y) ? ui::screen::kBlack : ui::screen::kWhite))
                        return false;
                }
        }
        return true;
    };
    const int w = static_cast<int>(text.size()) * 8;
    for (int y = 0; y + 15 <= kHeight; ++y)
        for (int x = 0; x + w <= kWidth; ++x)
            if (matches(x, y)) return std::make_pair(x, y);
    return std::nullopt;
}

HWND Open(int id, std::u16string caption, std::u16string text, DWORD align) {
    ui::DialogTemplate t;
    t.id = id;
    t.caption = std::move(caption);
    t.rect = {0, 0, 150, 150};
    t.style = WS_POPUP | WS_CAPTION;
    t.controls = {ui::Static(100, {10, 40, 120, 30}, std::move(text), align)};
    ui::RegisterDialogTemplate(t);
    HWND h = CreateDialogParamW(
        nullptr, id, nullptr, [](HWND, UINT, WPARAM, LPARAM) -> INT_PTR { return FALSE; }, 0);
    EXPECT_NE(h, nullptr);
    UpdateWindow(h);
    return h;
}

TEST(ScreenFrontend, FrontDialogTaskBarCaptionAndText) {
    std::vector<std::uint16_t> px(static_cast<std::size_t>(kWidth) * kHeight, 0x1234);
    EXPECT_FALSE(ui::screen::RenderScreen(px));  // nothing on screen: the picture stays
    EXPECT_EQ(px[0], 0x1234);

    HWND a = Open(9101, u"First", u"Alpha\nline two", SS_CENTER);
    HWND b = Open(9102, u"Second", u"Bravo", SS_LEFT);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(ui::screen::FrontDialog(), b);  // the newest

    // Brought to the top, full screen, task bar hidden: the first is what the screen shows.
    ASSERT_TRUE(SetWindowPos(a, HWND_TOPMOST, 0, 0, kWidth, kHeight, SWP_DRAWFRAME));
    UpdateWindow(a);
    EXPECT_EQ(ui::screen::FrontDialog(), a);
    ASSERT_TRUE(ui::screen::RenderScreen(px));
    EXPECT_EQ(px[5 * kWidth + 100], ui::screen::kTaskBar);  // task bar still there
    ASSERT_TRUE(SHFullScreen(a, SHFS_HIDETASKBAR | SHFS_HIDESIPBUTTON));
    ASSERT_TRUE(ui::screen::RenderScreen(px));
    EXPECT_EQ(px[5 * kWidth + 100], ui::screen::kCaptionBand);
    EXPECT_EQ(px[0], ui::screen::kBlack);  // the frame's corner
    auto alpha = FindText(px, "Alpha");
    auto two = FindText(px, "line two");
    ASSERT_TRUE(alpha);
    ASSERT_TRUE(two);
    EXPECT_EQ(two->second, alpha->second + 15);
    EXPECT_EQ(alpha->first + 5 * 8 / 2, two->first + 8 * 8 / 2);  // centred on one centre
    EXPECT_FALSE(FindText(px, "Bravo"));

    // Hidden, it gives the screen back to the other.
    ShowWindow(a, SW_HIDE);
    EXPECT_EQ(ui::screen::FrontDialog(), b);
    SHFullScreen(a, SHFS_SHOWTASKBAR);
    ASSERT_TRUE(ui::screen::RenderScreen(px));
    EXPECT_TRUE(FindText(px, "Bravo"));
    DestroyWindow(a);
    DestroyWindow(b);
    EXPECT_EQ(ui::screen::FrontDialog(), nullptr);
}

TEST(ScreenFrontend, FullScreenDialogsSitBelowTheTaskBar) {
    HWND a = Open(9103, u"Init", u"x", SS_LEFT);
    SHINITDLGINFO info;
    info.dwMask = SHIDIM_FLAGS;
    info.hDlg = a;
    info.dwFlags = SHIDIF_FULLSCREENNOMENUBAR;
    ASSERT_TRUE(SHInitDialog(&info));
    RECT r;
    ASSERT_TRUE(GetWindowRect(a, &r));
    EXPECT_EQ(r, (RECT{0, ui::screen::kTaskBarHeight, kWidth, kHeight}));
    info.hDlg = reinterpret_cast<HWND>(0x7);
    EXPECT_FALSE(SHInitDialog(&info));
    EXPECT_FALSE(SHFullScreen(info.hDlg, SHFS_HIDETASKBAR));
    DestroyWindow(a);
}

TEST(ScreenFrontend, TheFrontendDrawsIntoTheFrameBuffer) {
    char pattern[] = "/tmp/zelk-screen-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::filesystem::path dir = pattern;
    std::ofstream(dir / "profile.txt") << "flash_size = 0x100000\n";
    std::string why;
    ASSERT_TRUE(ce::DeviceState(dir).Ensure(&why)) << why;
    ce::SetStateDir(dir);
    ce::ResetForTesting();

    ui::screen::StartScreenFrontend();
    HWND a = Open(9104, u"Shown", u"On the handheld", SS_LEFT);
    SetWindowPos(a, HWND_TOPMOST, 0, 0, kWidth, kHeight, 0);
    SHFullScreen(a, SHFS_HIDETASKBAR);
    UpdateWindow(a);
    std::vector<std::uint16_t> px(static_cast<std::size_t>(kWidth) * kHeight);
    bool shown = false;
    for (int i = 0; i < 500 && !shown; ++i) {
        std::vector<std::uint8_t> raw(kFrameBufferBytes);
        ASSERT_TRUE(ce::PhysRead(kDefaultFrameBuffer, raw));
        for (std::size_t k = 0; k < px.size(); ++k) px[k] = le::Get16(&raw[2 * k]);
        shown = FindText(px, "On the handheld").has_value();
        if (!shown) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(shown);
    ui::screen::StopScreenFrontend();
    DestroyWindow(a);
    ce::ResetForTesting();
    std::filesystem::remove_all(dir);
}

}  // namespace
