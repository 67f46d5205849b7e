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
#include "platform/ui/frontend.h"
#include "platform/ui/property_sheet.h"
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

// A control put on top without moving or sizing stays where it is in its dialog; one moved goes
// to its place in the dialog's client area.
TEST_F(ScreenFrontend, AChildPlacedOnTopKeepsItsPlaceInItsDialog) {
    HWND dlg = Open(9105, u"Child", u"Label", SS_LEFT);
    ASSERT_TRUE(dlg);
    HWND label = GetDlgItem(dlg, 100);
    ASSERT_TRUE(label);
    RECT was{}, now{};
    GetWindowRect(label, &was);
    ASSERT_TRUE(
        SetWindowPos(label, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW));
    GetWindowRect(label, &now);
    EXPECT_EQ(now.left, was.left);
    EXPECT_EQ(now.top, was.top);
    EXPECT_EQ(now.right, was.right);
    EXPECT_EQ(now.bottom, was.bottom);
    EXPECT_TRUE(GetWindowLongPtrW(label, GWL_EXSTYLE) & WS_EX_TOPMOST);
    ASSERT_TRUE(SetWindowPos(label, nullptr, 4, 6, 0, 0, SWP_NOSIZE | SWP_NOZORDER));
    POINT origin{0, 0};
    ClientToScreen(dlg, &origin);
    GetWindowRect(label, &now);
    EXPECT_EQ(now.left - origin.x, 4);
    EXPECT_EQ(now.top - origin.y, 6);
    EXPECT_EQ(now.right - now.left, was.right - was.left);
    DestroyWindow(dlg);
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
    EXPECT_FALSE(GetWindowLongPtrW(a, GWL_EXSTYLE) & WS_EX_TOPMOST);
    ASSERT_TRUE(SetWindowPos(a, HWND_TOPMOST, 0, 0, kWidth, kHeight, SWP_DRAWFRAME));
    UpdateWindow(a);
    EXPECT_EQ(ui::screen::FrontDialog(), a);
    EXPECT_TRUE(GetWindowLongPtrW(a, GWL_EXSTYLE) & WS_EX_TOPMOST);  // as its style says
    EXPECT_FALSE(GetWindowLongPtrW(b, GWL_EXSTYLE) & WS_EX_TOPMOST);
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

// A full-screen result dialog: its own painting (a green fill, a ringed disc, a large centred
// word), a badge window of its own class, and a tab sheet whose page holds a ticked list.
class Painted : public ui::Dialog {
  public:
    Painted() : Dialog(ui::DialogTemplate{0, u"", {0, 0, 150, 190}, {}, WS_POPUP}) {
        sheet.AddPage(&page);
    }
    struct Page : ui::PropertyPage {
        Page()
            : PropertyPage(ui::DialogTemplate{0, u"Component", {0, 0, 134, 60},
                                              {ui::ListView(1000, {4, 4, 122, 50})}, WS_CHILD}) {}
        BOOL OnInitDialog() override {
            HWND list = GetDlgItem(1000);
            ListView_SetExtendedListViewStyle(list, LVS_EX_CHECKBOXES | LVS_EX_SUBITEMIMAGES);
            LVCOLUMNW col;
            col.mask = LVCF_TEXT | LVCF_WIDTH;
            col.pszText = const_cast<LPWSTR>(u"Item");
            col.cx = 120;
            ListView_InsertColumn(list, 0, &col);
            HIMAGELIST images = ImageList_Create(16, 16, ILC_COLOR, 1, 0);
            ImageList_AddIcon(images, LoadIconW(nullptr, MAKEINTRESOURCEW(9146)));
            ListView_SetImageList(list, images, LVSIL_SMALL);
            for (int i = 0; i < 2; ++i) {
                LVITEMW item;
                item.mask = LVIF_TEXT | LVIF_IMAGE;
                item.iItem = i;
                item.pszText = const_cast<LPWSTR>(i == 0 ? u"Button" : u"LED");
                item.iImage = i == 0 ? 0 : -1;
                ListView_InsertItem(list, &item);
            }
            ListView_SetCheckState(list, 0, TRUE);
            return TRUE;
        }
    } page;
    ui::PropertySheet sheet{u"VETA"};
    HWND badge = nullptr;

    BOOL OnInitDialog() override {
        sheet.Create(m_hWnd, WS_CHILD | WS_VISIBLE);
        MoveWindow(sheet.GetSafeHwnd(), 0, 160, 240, 140, FALSE);
        TCITEMW tab;
        tab.mask = TCIF_TEXT;
        tab.pszText = const_cast<LPWSTR>(u"Two");
        SendMessageW(sheet.GetTabControl(), TCM_INSERTITEMW, 1, reinterpret_cast<LPARAM>(&tab));
        WNDCLASSW wc;
        wc.lpfnWndProc = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
            if (m != WM_PAINT) return DefWindowProcW(h, m, w, l);
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(h, &ps);
            HBRUSH brush = CreateSolidBrush(RGB(255, 255, 0));
            HGDIOBJ old = SelectObject(dc, brush);
            Ellipse(dc, 0, 0, 48, 48);
            SelectObject(dc, old);
            DeleteObject(brush);
            EndPaint(h, &ps);
            return 0;
        };
        wc.lpszClassName = u"ScreenTestBadge";
        RegisterClassW(&wc);
        badge = CreateWindowExW(0, u"ScreenTestBadge", u"CWidWnd", WS_CHILD | WS_VISIBLE, 180, 40,
                                48, 48, m_hWnd, nullptr, nullptr, nullptr);
        return TRUE;
    }
    void OnPaint(HDC dc) override {
        RECT all{0, 0, kWidth, kHeight};
        HBRUSH green = CreateSolidBrush(RGB(0, 200, 0));
        FillRect(dc, &all, green);
        DeleteObject(green);
        HBRUSH yellow = CreateSolidBrush(RGB(255, 255, 0));
        HPEN blue = CreatePen(PS_SOLID, 3, RGB(0, 0, 255));
        HGDIOBJ oldBrush = SelectObject(dc, yellow);
        HGDIOBJ oldPen = SelectObject(dc, blue);
        Ellipse(dc, 4, 40, 52, 88);
        SelectObject(dc, oldBrush);
        SelectObject(dc, oldPen);
        DeleteObject(yellow);
        DeleteObject(blue);
        LOGFONTW lf;
        lf.lfHeight = 48;
        HFONT font = CreateFontIndirectW(&lf);
        HGDIOBJ oldFont = SelectObject(dc, font);
        SetTextColor(dc, RGB(0, 0, 255));
        SetBkMode(dc, TRANSPARENT);
        RECT r{40, 100, 200, 300};
        DrawTextW(dc, u"PASS", -1, &r, DT_CALCRECT);
        r.left = 4;
        r.right = 236;
        DrawTextW(dc, u"PASS", -1, &r, DT_CENTER);
        SelectObject(dc, oldFont);
        DeleteObject(font);
    }
};

TEST_F(ScreenFrontend, ALandscapeScreenIsDrawnAtItsWidth) {
    ui::screen::Display wide = TestDisplay();
    wide.screen.size = [] { return SIZE{320, 240}; };
    ui::screen::SetDisplay(wide);
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 320);
    HWND a = Open(9103, u"Wide", u"Alpha", SS_LEFT);
    ASSERT_TRUE(a);
    ASSERT_TRUE(SetWindowPos(a, HWND_TOPMOST, 0, 0, 320, 240, SWP_DRAWFRAME));
    UpdateWindow(a);
    std::vector<std::uint16_t> px(static_cast<std::size_t>(320) * 240, 0x1234);
    ASSERT_TRUE(ui::screen::RenderScreen(px));
    auto at = [&](int x, int y) { return px[static_cast<std::size_t>(y) * 320 + x]; };
    // The task bar across the whole width; below it the dialog's frame at its right and bottom
    // edges, white inside.
    EXPECT_EQ(at(300, 5), ui::screen::kTaskBar);
    EXPECT_EQ(at(319, 100), ui::screen::kBlack);
    EXPECT_EQ(at(318, 100), ui::screen::kWhite);
    EXPECT_EQ(at(200, 239), ui::screen::kBlack);
    EXPECT_EQ(at(200, 238), ui::screen::kWhite);
    // A picture too small for the screen is left alone.
    std::vector<std::uint16_t> small(static_cast<std::size_t>(320) * 239, 0x1234);
    EXPECT_FALSE(ui::screen::RenderScreen(small));
    EXPECT_EQ(small[0], 0x1234);
    ui::screen::SetDisplay(TestDisplay());
}

std::uint16_t Rgb(int r, int g, int b) {
    return static_cast<std::uint16_t>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
}

TEST_F(ScreenFrontend, ADialogsPaintingItsSheetAndItsTickedListAreDrawn) {
    ui::Image red;
    red.width = red.height = 16;
    red.pixels.assign(256, RGB(255, 0, 0));
    ui::RegisterIconImage(9146, red);
    ui::SelectFrontend(ui::FrontendKind::Headless);  // the screen shows it; nobody answers
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), kWidth) << "the programs measure the handheld's screen";
    EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), kHeight);
    Painted d;
    ASSERT_TRUE(d.Create());
    HWND h = d.GetSafeHwnd();
    ASSERT_TRUE(SetWindowPos(h, HWND_TOPMOST, 0, 0, kWidth, kHeight, SWP_SHOWWINDOW));
    SHFullScreen(h, SHFS_HIDETASKBAR);
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    std::vector<std::uint16_t> px(static_cast<std::size_t>(kWidth) * kHeight);
    ASSERT_TRUE(ui::screen::RenderScreen(px));
    auto at = [&](int x, int y) { return px[static_cast<std::size_t>(y) * kWidth + x]; };
    const std::uint16_t green = Rgb(0, 200, 0), blue = Rgb(0, 0, 255), yellow = Rgb(255, 255, 0);

    // The painting: green, the disc yellow inside its blue ring, the corner outside it green.
    EXPECT_EQ(at(120, 20), green);
    EXPECT_EQ(at(28, 64), yellow);
    EXPECT_EQ(at(5, 64), blue);
    EXPECT_EQ(at(6, 42), green);
    // The badge window's own painting at its place.
    EXPECT_EQ(at(204, 64), yellow);
    // "PASS" three times the font's size, centred across the screen, its top at 100.
    int minX = kWidth, maxX = -1, minY = kHeight, maxY = -1;
    for (int y = 90; y < 160; ++y)
        for (int x = 0; x < kWidth; ++x)
            if (at(x, y) == blue) {
                minX = std::min(minX, x), maxX = std::max(maxX, x);
                minY = std::min(minY, y), maxY = std::max(maxY, y);
            }
    ASSERT_GE(maxX, 0) << "no text drawn";
    EXPECT_GE(minY, 100);
    EXPECT_LT(maxY, 100 + 45);
    EXPECT_GT(maxY - minY, 30) << "the glyphs are scaled to the font";
    EXPECT_NEAR((minX + maxX) / 2.0, 120.0, 4.0);

    // The sheet's tabs: the selected one in the caption's colour, the other not.
    RECT tabs;
    ASSERT_TRUE(GetWindowRect(d.sheet.GetTabControl(), &tabs));
    EXPECT_EQ(at(tabs.left + 4, tabs.top + 2), ui::screen::kCaptionBand);
    const int second = tabs.left + (9 * 8 + 8) + 4;  // after "Component"
    EXPECT_NE(at(second, tabs.top + 2), ui::screen::kCaptionBand);
    // The page's list: the ticked row's box filled, the other's clear, the row's image, its text.
    RECT list;
    ASSERT_TRUE(GetWindowRect(GetDlgItem(d.page.GetSafeHwnd(), 1000), &list));
    const int row0 = list.top + 15 + 2 + 2, row1 = row0 + 17;
    EXPECT_EQ(at(list.left + 2 + 5, row0 + 2 + 5), ui::screen::kBlack);
    EXPECT_EQ(at(list.left + 2 + 5, row1 + 2 + 5), ui::screen::kWhite);
    EXPECT_EQ(at(list.left + 2 + 14 + 8, row0 + 8), Rgb(255, 0, 0));
    EXPECT_TRUE(FindText(px, "Button"));
    EXPECT_TRUE(FindText(px, "LED"));
    d.DestroyWindow();
}

}  // namespace
