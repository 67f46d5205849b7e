// The result dialog as the handheld's screen shows it: the verdict's colours and word, and the
// station badge with its number.
#include "device/selfdiag/test_result_dlg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "platform/core/clock.h"
#include "platform/ui/operator.h"
#include "platform/ui/screen_frontend.h"
#include "shared/screen_font.h"

namespace {

using ui::screen::kHeight;
using ui::screen::kWidth;

// Packs a colour the way the rendered screen stores it, 5 bits red, 6 green, 5 blue: Rgb565(0,
// 200, 0) keeps 200 >> 2 = 50 in bits 5 to 10, giving 1600. Pixels are compared by exact value, so
// each constant must match what the dialog paints.
constexpr std::uint16_t Rgb565(int r, int g, int b) {
    return static_cast<std::uint16_t>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
}
constexpr std::uint16_t kGreen = Rgb565(0, 200, 0);
constexpr std::uint16_t kRed = Rgb565(200, 0, 0);
constexpr std::uint16_t kBlue = Rgb565(0, 0, 255);
constexpr std::uint16_t kMagenta = Rgb565(255, 0, 255);
// Fill of the badge's disc; the four above are the verdicts' fills and inks.
constexpr std::uint16_t kYellow = Rgb565(255, 255, 0);

// The whole screen, row-major: the pixel at x, y sits at y * kWidth + x. Count compares exact
// values, so it counts only pixels painted in that very colour.
struct Picture {
    std::vector<std::uint16_t> px = std::vector<std::uint16_t>(kWidth * kHeight);
    std::uint16_t At(LONG x, LONG y) const {
        return px[static_cast<std::size_t>(y) * kWidth + static_cast<std::size_t>(x)];
    }
    int Count(std::uint16_t colour) const {
        return static_cast<int>(std::count(px.begin(), px.end(), colour));
    }
};

class ResultScreenTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The handheld's screen with its own font, drawn into memory.
        ui::screen::Display display;
        display.glyphWidth = screen_font::kGlyphWidth;
        display.glyphHeight = screen_font::kGlyphHeight;
        display.glyphPixel = [](unsigned char code, int x, int y) {
            return screen_font::PixelSet(screen_font::GlyphOf(code), x, y);
        };
        // Installed before each test so every RenderScreen draws text with the handheld's glyphs;
        // TearDown clears the device again.
        ui::screen::SetDisplay(display);
    }
    void TearDown() override { ui::SetScreenDevice({}); }

    // Opens the verdict on a thread of its own; its window once shown (null when it never came).
    HWND Open(DWORD station, BOOL pass) {
        // DoModal blocks until OK is pressed, so the dialog runs on its own UI thread while the
        // test looks at the screen; WaitForDialogId gives nothing when the dialog never shows.
        thread_ = std::make_unique<ui::UiThread>([station, pass] {
            CTestResultDlg dlg;
            dlg.m_nWid = station;
            dlg.m_bPass = pass;
            return dlg.DoModal();
        });
        auto dlg = op_.WaitForDialogId(kTestResultDialogId);
        return dlg ? dlg->hwnd : nullptr;
    }
    std::optional<Picture> Render() const {
        Picture p;
        // Empty when the screen could not be rendered, which callers treat like a picture that
        // fails their check.
        if (!ui::screen::RenderScreen(p.px)) return std::nullopt;
        return p;
    }
    // Renders until the picture satisfies `ok` (real-time deadline); the last picture.
    std::optional<Picture> RenderUntil(const std::function<bool(const Picture&)>& ok) const {
        std::optional<Picture> last;
        // WaitUntil stops when the lambda is true or the deadline passes; either way the last
        // picture is returned, so callers check it again.
        op_.WaitUntil([&] {
            last = Render();
            return last && ok(*last);
        });
        return last;
    }
    // Pictures are in screen coordinates while the dialog draws in client ones; this turns a
    // client point into the pixel to look at.
    static POINT OnScreen(HWND dlg, LONG x, LONG y) {
        POINT p{x, y};
        ClientToScreen(dlg, &p);
        return p;
    }
    void Close(HWND dlg) {
        // Pressing OK must end DoModal with IDOK within ten seconds, so each case's dialog is gone
        // before the next opens.
        ASSERT_TRUE(op_.Press(dlg, IDOK));
        EXPECT_EQ(thread_->Wait(std::chrono::seconds(10)), IDOK);
    }

    ui::Operator op_;
    std::unique_ptr<ui::UiThread> thread_;
};

// The blue pixels inside the badge's ring read as the glyph of `digit` in the screen font, scaled
// up whole: the same pattern, cell by cell.
::testing::AssertionResult ShowsDigit(const Picture& p, POINT corner, char digit) {
    // Centre of the badge's square; radius 19 keeps only pixels clear of the ring, whose blue
    // would otherwise widen the digit's box.
    const double cx = corner.x + kWidSize / 2.0, cy = corner.y + kWidSize / 2.0;
    // Bounding box of the blue pixels, started inverted so the first hit sets it; x1 still -1
    // means none were found.
    LONG x0 = kWidth, y0 = kHeight, x1 = -1, y1 = -1;
    auto inside = [&](LONG x, LONG y) {
        const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
        return dx * dx + dy * dy < 19.0 * 19.0;  // well within the ring
    };
    for (LONG y = corner.y; y < corner.y + kWidSize; ++y)
        for (LONG x = corner.x; x < corner.x + kWidSize; ++x)
            if (inside(x, y) && p.At(x, y) == kBlue) {
                x0 = std::min(x0, x), y0 = std::min(y0, y);
                x1 = std::max(x1, x), y1 = std::max(y1, y);
            }
    if (x1 < 0) return ::testing::AssertionFailure() << "no number inside the ring";
    const auto& glyph = screen_font::GlyphOf(static_cast<unsigned char>(digit));
    // The same bounding box for the glyph's set cells, in font coordinates.
    int g0x = 8, g0y = 15, g1x = -1, g1y = -1;
    for (int y = 0; y < screen_font::kGlyphHeight; ++y)
        for (int x = 0; x < screen_font::kGlyphWidth; ++x)
            if (screen_font::PixelSet(glyph, x, y)) {
                g0x = std::min(g0x, x), g0y = std::min(g0y, y);
                g1x = std::max(g1x, x), g1y = std::max(g1y, y);
            }
    // The scale comes from the heights by integer division, then the width must be exactly the
    // glyph's width times it: a glyph 5 cells tall drawn 10 pixels tall gives scale 2 and demands
    // twice the glyph's width.
    const LONG scale = (y1 - y0 + 1) / (g1y - g0y + 1);
    if (scale < 1 || (x1 - x0 + 1) != (g1x - g0x + 1) * scale)
        return ::testing::AssertionFailure()
               << "the number's extent " << (x1 - x0 + 1) << "x" << (y1 - y0 + 1)
               << " is not that of '" << digit << "'";
    // Each pixel in the box maps back to glyph cell (x - x0) / scale, (y - y0) / scale; set cells
    // must be blue and clear ones not, so a wrong digit fails at its first differing pixel.
    for (LONG y = y0; y <= y1; ++y)
        for (LONG x = x0; x <= x1; ++x) {
            const bool set = screen_font::PixelSet(glyph, g0x + static_cast<int>((x - x0) / scale),
                                                   g0y + static_cast<int>((y - y0) / scale));
            if (set != (p.At(x, y) == kBlue))
                return ::testing::AssertionFailure()
                       << "pixel " << x << "," << y << " does not match '" << digit << "'";
        }
    return ::testing::AssertionSuccess();
}

// For each verdict the fill must cover points far from the word and the ink must form the word.
// OnPaint draws into a box from client x 4 to 236 with DT_CENTER, so the word's middle is at (4 +
// 236) / 2 = 120 and its top at client y 100.
TEST_F(ResultScreenTest, TheVerdictCoversTheScreenWithItsWordCentredAtHundred) {
    const struct {
        BOOL pass;
        std::uint16_t fill, ink;
    } cases[] = {{TRUE, kGreen, kBlue}, {FALSE, kRed, kMagenta}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pass ? "PASS" : "FAIL");
        HWND dlg = Open(kNoStation, c.pass);
        ASSERT_TRUE(dlg);
        const POINT top = OnScreen(dlg, 0, 100);
        // Any ink pixel at all means the dialog has painted its word.
        auto p = RenderUntil([&](const Picture& pic) { return pic.Count(c.ink) > 0; });
        ASSERT_TRUE(p);
        EXPECT_EQ(p->At(120, 300), c.fill);
        EXPECT_EQ(p->At(10, 60), c.fill);
        int minX = kWidth, maxX = -1, minY = kHeight;
        for (LONG y = 0; y < kHeight; ++y)
            for (LONG x = 0; x < kWidth; ++x)
                if (p->At(x, y) == c.ink) {
                    minX = std::min<int>(minX, x), maxX = std::max<int>(maxX, x);
                    minY = std::min<int>(minY, y);
                }
        EXPECT_GE(minY, top.y);
        EXPECT_LT(minY, top.y + 8) << "the word's top stands at 100";
        EXPECT_NEAR((minX + maxX) / 2.0, OnScreen(dlg, 120, 0).x, 4.0) << "centred";
        Close(dlg);
    }
}

// Station 0 still gets a badge, since only kNoStation leaves it out. Timing starts just before
// opening, so the badge must not appear before kBadgeDelay has passed.
TEST_F(ResultScreenTest, AStationNumberShowsItsBadgeAtFourFortyAndItStays) {
    const struct {
        DWORD station;
        char digit;
    } cases[] = {{7, '7'}, {0, '0'}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.digit);
        const DWORD opened = GetTickCount();
        HWND dlg = Open(c.station, TRUE);
        ASSERT_TRUE(dlg);
        const POINT corner = OnScreen(dlg, 4, 40);
        const LONG mid = corner.y + kWidSize / 2;
        // Client point 28, 46 lies inside the disc below its 3-pixel ring, so it is yellow only
        // once the badge is shown.
        auto p = RenderUntil(
            [&](const Picture& pic) { return pic.At(corner.x + 24, corner.y + 6) == kYellow; });
        ASSERT_TRUE(p && p->At(corner.x + 24, corner.y + 6) == kYellow) << "no badge came";
        EXPECT_GE(GetTickCount() - opened, kBadgeDelay) << "the badge came before its time";
        // The disc fills 48 x 48 from 4,40: its 3-pixel blue ring at each edge, the parent's green
        // around it and in the corners the disc leaves.
        EXPECT_EQ(p->At(corner.x + 1, mid), kBlue);
        EXPECT_EQ(p->At(corner.x + kWidSize - 2, mid), kBlue);
        EXPECT_EQ(p->At(corner.x + 24, corner.y + 1), kBlue);
        EXPECT_EQ(p->At(corner.x + 24, corner.y + kWidSize - 2), kBlue);
        EXPECT_EQ(p->At(corner.x + 4, mid), kYellow);
        EXPECT_EQ(p->At(corner.x - 1, mid), kGreen);
        EXPECT_EQ(p->At(corner.x + kWidSize, mid), kGreen);
        EXPECT_EQ(p->At(corner.x + 24, corner.y - 1), kGreen);
        EXPECT_EQ(p->At(corner.x + 1, corner.y + 1), kGreen) << "the corners are not erased";
        EXPECT_TRUE(ShowsDigit(*p, corner, c.digit));

        // It does not blink: it is there at every look for a few seconds of the handheld's time.
        const DWORD start = GetTickCount();
        int looks = 0;
        // Returning true ends the wait, so a missing badge or digit stops the loop after one
        // failure; otherwise it keeps looking until 3000 ms of the handheld's tick count have
        // passed.
        EXPECT_TRUE(op_.WaitUntil([&] {
            auto again = Render();
            if (!again || again->At(corner.x + 24, corner.y + 6) != kYellow ||
                !ShowsDigit(*again, corner, c.digit)) {
                ADD_FAILURE() << "the badge went away after " << looks << " looks";
                return true;
            }
            ++looks;
            return GetTickCount() - start > 3000;
        }));
        Close(dlg);
    }
}

TEST_F(ResultScreenTest, NoStationNumberNoBadgeAtAnyTime) {
    HWND dlg = Open(kNoStation, TRUE);
    ASSERT_TRUE(dlg);
    const DWORD start = GetTickCount();
    // Any yellow pixel counts as a badge, since neither verdict's fill nor ink is yellow.
    EXPECT_TRUE(op_.WaitUntil([&] {
        auto p = Render();
        if (p && p->Count(kYellow) != 0) {
            ADD_FAILURE() << "a badge is shown";
            return true;
        }
        return GetTickCount() - start > 3000;  // ten times the badge's delay
    }));
    auto view = op_.Refresh(dlg);
    ASSERT_TRUE(view);
    EXPECT_TRUE(view->windows.empty());
    Close(dlg);
}

// The text a badge drew: its number and the height of the font it drew with.
std::optional<ui::PaintOp> BadgeText(CWidWnd& badge) {
    // Shows the badge and forces an immediate repaint, so the recorded paint ops hold the current
    // number; the first Text op is the one taken.
    ShowWindow(badge.GetSafeHwnd(), SW_SHOW);
    InvalidateRect(badge.GetSafeHwnd(), nullptr, TRUE);
    UpdateWindow(badge.GetSafeHwnd());
    for (const ui::PaintOp& op : ui::PaintOpsOf(badge.GetSafeHwnd()))
        if (op.kind == ui::PaintOp::Kind::Text) return op;
    return std::nullopt;
}

// The badge is created hidden as a child of the parent, and it answers WM_ERASEBKGND with TRUE
// while its paint ops hold no erase, which is what leaves the parent's pixels in the disc's
// corners.
TEST(WidWnd, AHiddenChildThatKeepsItsCorners) {
    ui::Operator op;  // the headless frontend
    CDialog parent(ui::DialogTemplate{0, u"Parent", {0, 0, 100, 100}, {}});
    ASSERT_TRUE(parent.Create());
    {
        CWidWnd badge;
        ASSERT_TRUE(badge.Create(parent.GetSafeHwnd()));
        HWND h = badge.GetSafeHwnd();
        WCHAR text[16] = {};
        GetWindowTextW(h, text, 16);
        EXPECT_EQ(std::u16string(text), u"CWidWnd");
        EXPECT_FALSE(IsWindowVisible(h));
        EXPECT_TRUE(GetWindowLongPtrW(h, GWL_STYLE) & WS_CHILD);
        EXPECT_EQ(GetParent(h), parent.GetSafeHwnd());
        EXPECT_EQ(SendMessageW(h, WM_ERASEBKGND, 0, 0), TRUE);
        // Move takes the parent's client coordinates and keeps the kWidSize square, so the window
        // rect is the parent's client origin plus 4, 40.
        badge.Move(4, 40);
        POINT corner{0, 0};
        ClientToScreen(parent.GetSafeHwnd(), &corner);
        RECT r{};
        GetWindowRect(h, &r);
        EXPECT_EQ(r, (RECT{corner.x + 4, corner.y + 40, corner.x + 4 + kWidSize,
                           corner.y + 40 + kWidSize}));
        badge.m_nNumber = 12;
        auto text12 = BadgeText(badge);
        ASSERT_TRUE(text12);
        EXPECT_EQ(text12->text, u"12");
        EXPECT_EQ(text12->color, RGB(0, 0, 255));
        EXPECT_EQ(text12->format, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        // Its painting: the disc over the whole window and the number, nothing erased.
        auto ops = ui::PaintOpsOf(h);
        ASSERT_FALSE(ops.empty());
        // The disc is the first paint op and covers the whole window, so nothing clears the square
        // before it.
        EXPECT_EQ(ops[0].kind, ui::PaintOp::Kind::Ellipse);
        EXPECT_EQ(ops[0].rect, (RECT{0, 0, kWidSize, kWidSize}));
        EXPECT_EQ(ops[0].penWidth, 3);
        EXPECT_EQ(ops[0].fill, RGB(255, 255, 0));
    }
    parent.DestroyWindow();
}

// The second badge object is made before the first and outlives it, so a badge exists throughout
// the first one's destruction and its text must still get the 36-pixel bold font; once every badge
// is gone, a new one must get the font again.
TEST(WidWnd, TheSharedFontLivesWhileAnyBadgeDoes) {
    ui::Operator op;
    CDialog parent(ui::DialogTemplate{0, u"Parent", {0, 0, 100, 100}, {}});
    ASSERT_TRUE(parent.Create());
    auto second = std::make_unique<CWidWnd>();
    {
        CWidWnd first;
        ASSERT_TRUE(first.Create(parent.GetSafeHwnd()));
        auto text = BadgeText(first);
        ASSERT_TRUE(text);
        EXPECT_EQ(text->fontHeight, 36);
        EXPECT_TRUE(text->bold);
    }
    ASSERT_TRUE(second->Create(parent.GetSafeHwnd()));
    auto text = BadgeText(*second);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->fontHeight, 36) << "the font went with the first badge";
    second.reset();
    CWidWnd again;  // after the last one: a fresh font
    ASSERT_TRUE(again.Create(parent.GetSafeHwnd()));
    text = BadgeText(again);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->fontHeight, 36);
    parent.DestroyWindow();
}

}  // namespace
