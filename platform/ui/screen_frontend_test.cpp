// The handheld's screen frontend: which dialog is in front, the task bar, the caption band and
// the texts drawn in the screen font, and the frame buffer it writes.
#include "platform/ui/screen_frontend.h"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/core/le.h"
#include "platform/testing/child_process.h"
#include "platform/ui/resources.h"
#include "platform/ui/view.h"

namespace {

using ui::screen::kHeight;
using ui::screen::kWidth;

// A font of the tests' own, 8 x 15: every code has a pattern of its own inside a clear border.
bool GlyphPixel(unsigned char code, int x, int y) {
    return x > 0 && x < 7 && y > 0 && y < 14 && code != ' ' && (code * 7 + x * 3 + y * 5) % 4 == 0;
}

// The frame buffer the frontend writes into, here in memory.
struct Frame {
    std::mutex lock;
    std::vector<std::uint8_t> bytes;
};
Frame& TheFrame() {
    static Frame f;
    return f;
}

ui::screen::Display TestDisplay() {
    ui::screen::Display d;
    d.glyphPixel = GlyphPixel;
    d.writeFrame = [](std::span<const std::uint8_t> picture) {
        std::lock_guard<std::mutex> g(TheFrame().lock);
        TheFrame().bytes.assign(picture.begin(), picture.end());
        return true;
    };
    return d;
}

// Every test draws with the test display.
class ScreenFrontend : public ::testing::Test {
  protected:
    void SetUp() override { ui::screen::SetDisplay(TestDisplay()); }
};

// Where a black text on white is on the picture.
std::optional<std::pair<int, int>> FindText(const std::vector<std::uint16_t>& px,
                                            const std::string& text) {
    auto matches = [&](int x0, int y0) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            const auto code = static_cast<unsigned char>(text[i]);
            for (int y = 0; y < 15; ++y)
                for (int x = 0; x < 8; ++x) {
                    const auto p = px[static_cast<std::size_t>(y0 + y) * kWidth +
                                      static_cast<std::size_t>(x0 + static_cast<int>(i) * 8 + x)];
                    if (p != (GlyphPixel(code, x, y) ? ui::screen::kBlack : ui::screen::kWhite))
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

TEST_F(ScreenFrontend, FrontDialogTaskBarCaptionAndText) {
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

TEST_F(ScreenFrontend, FullScreenDialogsSitBelowTheTaskBar) {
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

TEST_F(ScreenFrontend, TheFrontendDrawsIntoTheFrameBuffer) {
    ui::screen::StartScreenFrontend(TestDisplay());
    HWND a = Open(9104, u"Shown", u"On the handheld", SS_LEFT);
    SetWindowPos(a, HWND_TOPMOST, 0, 0, kWidth, kHeight, 0);
    SHFullScreen(a, SHFS_HIDETASKBAR);
    UpdateWindow(a);
    // The picture as the frame buffer holds it: RGB565, two little-endian bytes a pixel.
    auto shown = [] {
        std::vector<std::uint16_t> px(static_cast<std::size_t>(kWidth) * kHeight);
        std::lock_guard<std::mutex> g(TheFrame().lock);
        if (TheFrame().bytes.size() != px.size() * 2) return false;
        for (std::size_t k = 0; k < px.size(); ++k) px[k] = le::Get16(&TheFrame().bytes[2 * k]);
        return FindText(px, "On the handheld").has_value();
    };
    EXPECT_TRUE(platform::testing::WaitReal(shown));
    ui::screen::StopScreenFrontend();
    DestroyWindow(a);
}

TEST_F(ScreenFrontend, WithoutADisplayNothingIsDrawn) {
    ui::screen::SetDisplay({});
    HWND a = Open(9105, u"Unseen", u"x", SS_LEFT);
    std::vector<std::uint16_t> px(static_cast<std::size_t>(kWidth) * kHeight, 0x1234);
    EXPECT_FALSE(ui::screen::RenderScreen(px));
    EXPECT_FALSE(ui::screen::RenderNow());
    EXPECT_EQ(px[0], 0x1234);
    DestroyWindow(a);
}

}  // namespace
