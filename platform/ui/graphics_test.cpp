// Pens, ellipses, measured text, bitmaps, and the screen's measures and orientation.
#include "platform/ui/graphics.h"

#include <gtest/gtest.h>

#include <atomic>

#include "platform/ui/bitmap_button.h"
#include "platform/ui/operator.h"

namespace {

using ui::DialogTemplate;
using ui::Operator;
using ui::PaintOp;

// A dialog whose painting each test gives.
class Painter : public ui::Dialog {
  public:
    // Takes the paint callback by value and keeps it for the dialog's life. The template gives a
    // 160 x 120 dialog titled "Painter" with no controls, and that title is what PaintOf waits
    // for.
    explicit Painter(std::function<void(HDC)> paint)
        : Dialog(DialogTemplate{0, u"Painter", {0, 0, 160, 120}, {}}), paint_(std::move(paint)) {}
    // Each paint the dialog gets runs the test's callback on the same device context, and what it
    // draws is what PaintOf reads back as paint operations.
    void OnPaint(HDC dc) override { paint_(dc); }

  private:
    std::function<void(HDC)> paint_;
};

// Runs the dialog modally on its own UI thread and waits for the operator to see it. It copies the
// paint operations, closes the dialog with Escape and joins the thread. Joining before returning
// matters because the callbacks capture test locals by reference, and those locals are read only
// after the thread is done. Returns nothing if the dialog is never seen.
std::vector<PaintOp> PaintOf(std::function<void(HDC)> paint) {
    Operator op;
    ui::UiThread t([&] { return Painter(paint).DoModal(); });
    auto d = op.WaitForDialog(u"Painter");
    if (!d) return {};
    // Copied before Escape, so the list holds the painting done while the dialog was up.
    std::vector<PaintOp> ops = d->paintOps;
    op.Escape(d->hwnd);
    t.Wait();
    return ops;
}

// The badge: a yellow disc with a 3-pixel blue ring; the objects come back as they were.
TEST(Graphics, EllipseTakesTheSelectedBrushAndPen) {
    // Set inside the paint callback on the UI thread, and read only after PaintOf has joined that
    // thread.
    bool restored = false;
    auto ops = PaintOf([&](HDC dc) {
        Ellipse(dc, 0, 0, 10, 10);  // the defaults: a white disc, a black 1-pixel ring
        HBRUSH brush = CreateSolidBrush(RGB(255, 255, 0));
        HPEN pen = CreatePen(PS_SOLID, 3, RGB(0, 0, 255));
        HGDIOBJ oldBrush = SelectObject(dc, brush);
        HGDIOBJ oldPen = SelectObject(dc, pen);
        Ellipse(dc, 4, 40, 52, 88);
        // Hollow stock objects replace the yellow brush and the blue pen, so the third ellipse
        // must record no fill and a zero pen width.
        SelectObject(dc, GetStockObject(NULL_BRUSH));
        SelectObject(dc, GetStockObject(NULL_PEN));
        Ellipse(dc, 1, 1, 2, 2);
        // SelectObject hands back the object it replaces, so putting back the saved pen and brush
        // must return the hollow stock objects chosen just before. The created pen and brush are
        // deleted only after they are no longer selected.
        restored = SelectObject(dc, oldPen) == GetStockObject(NULL_PEN) &&
                   SelectObject(dc, oldBrush) == GetStockObject(NULL_BRUSH);
        DeleteObject(pen);
        DeleteObject(brush);
    });
    // Three Ellipse calls must give exactly three operations, in call order.
    ASSERT_EQ(ops.size(), 3u);
    EXPECT_EQ(ops[0].kind, PaintOp::Kind::Ellipse);
    EXPECT_EQ(ops[0].fill, RGB(255, 255, 255));
    EXPECT_EQ(ops[0].penWidth, 1);
    // The rectangle is recorded as passed: left, top, right, bottom, not a width and height.
    EXPECT_EQ(ops[1].rect, (RECT{4, 40, 52, 88}));
    EXPECT_EQ(ops[1].fill, RGB(255, 255, 0));
    EXPECT_EQ(ops[1].color, RGB(0, 0, 255));
    EXPECT_EQ(ops[1].penWidth, 3);
    EXPECT_FALSE(ops[2].fill.has_value()) << "a hollow brush fills nothing";
    EXPECT_EQ(ops[2].penWidth, 0);
    EXPECT_TRUE(restored);
}

// The verdict's text: measured in its font's size, then drawn centred with its colours.
TEST(Graphics, DrawTextMeasuresInTheSelectedFont) {
    // Left 40 and top 100 are kept away from zero so the test can see that measuring leaves them
    // alone.
    RECT measured{40, 100, 200, 300};
    int height = 0;
    auto ops = PaintOf([&](HDC dc) {
        LOGFONTW lf;
        lf.lfHeight = 48;
        lf.lfWeight = FW_BOLD;
        HFONT font = CreateFontIndirectW(&lf);
        HGDIOBJ old = SelectObject(dc, font);
        SetTextColor(dc, RGB(0, 0, 255));
        SetBkMode(dc, OPAQUE);
        SetBkColor(dc, RGB(0, 200, 0));
        // DT_CALCRECT returns the text height and grows the rectangle without drawing. With one
        // 48-pixel line the expected result is 48.
        height = DrawTextW(dc, u"PASS", -1, &measured, DT_CALCRECT);
        // The drawn box keeps the measured top and bottom (100 to 148) but widens to 4..236, so
        // the centred op's rect is {4, 100, 236, 148}.
        RECT r = measured;
        r.left = 4;
        r.right = 236;
        DrawTextW(dc, u"PASS", -1, &r, DT_CENTER);
        SetBkMode(dc, TRANSPARENT);
        // Same box but in transparent mode, so this second op must carry no background colour.
        DrawTextW(dc, u"7", -1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        SelectObject(dc, old);
        DeleteObject(font);
    });
    EXPECT_EQ(height, 48);
    // Worked: 48 * 6 / 13 is 22 in integer division, and four letters make 88. So right = 40 + 88
    // = 128 and bottom = 100 + 48 = 148.
    EXPECT_EQ(measured, (RECT{40, 100, 40 + 4 * (48 * 6 / 13), 148}))
        << "DT_CALCRECT sets the right and bottom edges only";
    // Two ops, one per drawing call; the measuring call adds none.
    ASSERT_EQ(ops.size(), 2u) << "measuring draws nothing";
    EXPECT_EQ(ops[0].text, u"PASS");
    EXPECT_EQ(ops[0].rect, (RECT{4, 100, 236, 148}));
    EXPECT_EQ(ops[0].format, DT_CENTER);
    EXPECT_EQ(ops[0].fontHeight, 48);
    EXPECT_TRUE(ops[0].bold);
    EXPECT_EQ(ops[0].color, RGB(0, 0, 255));
    EXPECT_EQ(ops[0].background, RGB(0, 200, 0));
    EXPECT_FALSE(ops[1].background.has_value()) << "transparent text has no background";
}

TEST(Graphics, BitmapsComeFromTheirRegisteredPixels) {
    // Id 4242 is never registered, so loading it must give a null handle.
    EXPECT_EQ(LoadBitmapW(nullptr, MAKEINTRESOURCEW(4242)), nullptr) << "nothing registered";
    ui::Image art;
    art.width = 16;
    art.height = 16;
    art.pixels.assign(256, RGB(255, 255, 255));
    // Registering pixels under 168 is what lets LoadBitmapW find the id, and the handle's name
    // becomes "bitmap#168".
    ui::RegisterBitmapImage(168, art);
    HBITMAP bitmap = LoadBitmapW(nullptr, MAKEINTRESOURCEW(168));
    ASSERT_TRUE(bitmap);
    BITMAP info;
    // GetObjectW returns the number of bytes it wrote, the whole BITMAP. The width comes from the
    // registered image.
    ASSERT_EQ(GetObjectW(bitmap, sizeof info, &info), static_cast<int>(sizeof info));
    EXPECT_EQ(info.bmWidth, 16);
    EXPECT_EQ(ui::NameOfBitmap(bitmap), u"bitmap#168");
    auto ops = PaintOf([&](HDC dc) {
        // A memory context holding the bitmap is the blit source that records an operation.
        HDC memory = CreateCompatibleDC(dc);
        HGDIOBJ old = SelectObject(memory, bitmap);
        // Expected as one Bitmap op named after the bitmap. Its rect, 8,9 to 24,25, is the
        // destination corner plus the 16 x 16 size.
        BitBlt(dc, 8, 9, 16, 16, memory, 0, 0, SRCCOPY);
        // Copying a window's context onto itself is refused and records nothing, which the
        // single-op check below relies on.
        EXPECT_FALSE(BitBlt(dc, 0, 0, 16, 16, dc, 0, 0, SRCCOPY)) << "a window's own context";
        SelectObject(memory, old);
        DeleteDC(memory);
    });
    ASSERT_EQ(ops.size(), 1u);
    EXPECT_EQ(ops[0].kind, PaintOp::Kind::Bitmap);
    EXPECT_EQ(ops[0].text, u"bitmap#168");
    EXPECT_EQ(ops[0].rect, (RECT{8, 9, 24, 25}));
}

// The menu button: owner-drawn, its bitmap shown and its size taken, pressed as any button.
TEST(Graphics, ABitmapButtonShowsItsBitmapAtItsSize) {
    // A 16 x 16 image registered under 1168 gives the button both its size and its name
    // "bitmap#1168".
    ui::Image art;
    art.width = 16;
    art.height = 16;
    art.pixels.assign(256, RGB(0, 0, 128));
    ui::RegisterBitmapImage(1168, art);
    Operator op;
    // Atomics, because the command handler writes them on the UI thread while the test thread
    // polls them.
    std::atomic<int> clicks{0};
    std::atomic<bool> missingRefused{false};
    ui::UiThread t([&] {
        struct Page : ui::Dialog {
            // The template's 9 x 9 owner-drawn button is what SizeToContent has to replace with
            // the bitmap's 16 x 16.
            Page()
                : Dialog(DialogTemplate{0,
                                        u"Page",
                                        {0, 0, 134, 122},
                                        {ui::Button(1048, {104, 109, 9, 9}, u"", BS_OWNERDRAW)}}) {}
            ui::BitmapButton menu;
            // Set after construction and before DoModal, so OnInitDialog can write through them.
            std::atomic<int>* clicks = nullptr;
            std::atomic<bool>* refused = nullptr;
            BOOL OnInitDialog() override {
                menu.Attach(m_hWnd, 1048);
                *refused = !menu.LoadBitmaps(4343);
                // Id 4343 has no registered pixels, so the load before this one fails. That
                // failure must not stop this load of 1168 from taking effect.
                menu.LoadBitmaps(1168);
                // Must come after the successful LoadBitmaps, since the size is taken from the
                // loaded bitmap.
                menu.SizeToContent();
                MapCommand(1048, [this] { ++*clicks; });
                return TRUE;
            }
        } page;
        page.clicks = &clicks;
        page.refused = &missingRefused;
        return page.DoModal();
    });
    auto d = op.WaitForDialog(u"Page");
    ASSERT_TRUE(d);
    const ui::ControlView* button = d->Control(1048);
    ASSERT_TRUE(button);
    EXPECT_EQ(button->image, u"bitmap#1168");
    // The top-left corner stays where the template put it; right and bottom are each that corner
    // plus 16.
    EXPECT_EQ(button->rect, (RECT{156, 177, 172, 193})) << "its corner kept, 16 x 16";
    EXPECT_TRUE(missingRefused);
    ASSERT_TRUE(op.Press(d->hwnd, 1048));
    // The click is handled on the UI thread, so the test waits for the counter instead of reading
    // it right after Press.
    ASSERT_TRUE(op.WaitUntil([&] { return clicks == 1; }));
    op.Escape(d->hwnd);
    t.Wait();
}

// The screen handed in by a device: measured by both calls, turned by the display settings.
TEST(Graphics, TheScreenIsMeasuredAndTurnedThroughItsDevice) {
    // Before a device is set here, the screen is a 1024-wide desktop, and a turn request is
    // refused with BADMODE.
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1024) << "the layer's desktop";
    DEVMODEW mode;
    mode.dmSize = sizeof mode;
    mode.dmFields = DM_DISPLAYORIENTATION | DM_DISPLAYQUERYORIENTATION;
    mode.dmDisplayOrientation = DMDO_0;
    EXPECT_EQ(ChangeDisplaySettingsEx(nullptr, &mode, nullptr, 0, nullptr), DISP_CHANGE_BADMODE)
        << "the desktop is landscape and does not turn";

    // State shared by the device callbacks and the test: the current size, the number of turns,
    // the last angle given to the turn callback, and how often the fourth callback ran.
    SIZE screen{320, 240};
    int turns = 0, degrees = 90, told = 0;
    ui::SetScreenDevice({[&] { return screen; },
                         [&](int to) {
                             ++turns;
                             degrees = to;
                             // An angle of 90 or 270 leaves a remainder and gives 320 x 240; 0 or
                             // 180 gives 240 x 320.
                             screen = to % 180 ? SIZE{320, 240} : SIZE{240, 320};
                             return true;
                         },
                         [&] { return degrees; }, [&] { ++told; }});
    // Each case holds one request: the DEVMODEW size, fields, orientation and flags to send. It
    // then holds the expected result, the screen size afterwards, the number of turns and the
    // orientation written back into the record.
    struct Case {
        const char* name;
        DWORD size, fields, orientation, flags;
        LONG result;
        SIZE after;
        int turns;
        DWORD reported;
    };
    // The cases run in order against one device, so each starts from the orientation the one
    // before left. turns and told are reset per case; screen and degrees are not.
    const Case cases[] = {
        {"query while landscape",
         192,
         DM_DISPLAYORIENTATION,
         0,
         CDS_TEST,
         DISP_CHANGE_SUCCESSFUL,
         {320, 240},
         0,
         DMDO_90},
        {"portrait",
         192,
         DM_DISPLAYORIENTATION | DM_DISPLAYQUERYORIENTATION,
         DMDO_0,
         0,
         DISP_CHANGE_SUCCESSFUL,
         {240, 320},
         1,
         DMDO_0},
        {"upside down: portrait still, turned",
         192,
         DM_DISPLAYORIENTATION,
         DMDO_180,
         0,
         DISP_CHANGE_SUCCESSFUL,
         {240, 320},
         1,
         DMDO_180},
        {"query while upside down",
         192,
         DM_DISPLAYORIENTATION,
         DMDO_0,
         CDS_TEST,
         DISP_CHANGE_SUCCESSFUL,
         {240, 320},
         0,
         DMDO_180},
        {"upside down again: nothing to do",
         192,
         DM_DISPLAYORIENTATION,
         DMDO_180,
         0,
         DISP_CHANGE_SUCCESSFUL,
         {240, 320},
         0,
         DMDO_180},
        {"a record too short",
         60,
         DM_DISPLAYORIENTATION,
         DMDO_90,
         0,
         DISP_CHANGE_BADPARAM,
         {240, 320},
         0,
         DMDO_90},
        {"no such orientation",
         192,
         DM_DISPLAYORIENTATION,
         3,
         0,
         DISP_CHANGE_BADMODE,
         {240, 320},
         0,
         3},
        {"landscape",
         192,
         DM_DISPLAYORIENTATION,
         DMDO_270,
         0,
         DISP_CHANGE_SUCCESSFUL,
         {320, 240},
         1,
         DMDO_270},
        {"query while turned 270",
         192,
         DM_DISPLAYORIENTATION,
         DMDO_0,
         CDS_TEST,
         DISP_CHANGE_SUCCESSFUL,
         {320, 240},
         0,
         DMDO_270},
        {"landscape the other way",
         192,
         DM_DISPLAYORIENTATION,
         DMDO_90,
         0,
         DISP_CHANGE_SUCCESSFUL,
         {320, 240},
         1,
         DMDO_90},
        {"query while turned 90",
         192,
         DM_DISPLAYORIENTATION,
         DMDO_0,
         CDS_TEST,
         DISP_CHANGE_SUCCESSFUL,
         {320, 240},
         0,
         DMDO_90},
        {"nothing asked", 192, 0, DMDO_0, 0, DISP_CHANGE_SUCCESSFUL, {320, 240}, 0, DMDO_0},
    };
    for (const Case& c : cases) {
        // Reset per case, so each row's turn count stands on its own.
        turns = 0;
        told = 0;
        DEVMODEW m;
        // A dmSize of 60 makes the "too short" case; every other case sends 192.
        m.dmSize = static_cast<WORD>(c.size);
        m.dmFields = c.fields;
        m.dmDisplayOrientation = c.orientation;
        EXPECT_EQ(ChangeDisplaySettingsEx(nullptr, &m, nullptr, c.flags, nullptr), c.result)
            << c.name;
        EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), c.after.cx) << c.name;
        EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), c.after.cy) << c.name;
        EXPECT_EQ(turns, c.turns) << c.name;
        // The fourth callback must run once per turn and never for queries, refusals or a turn to
        // the angle already set.
        EXPECT_EQ(told, c.turns) << c.name << ": every program is told of each turn";
        // A query with CDS_TEST writes the current orientation back and turns nothing. The
        // portrait case shows that the DM_DISPLAYQUERYORIENTATION field without CDS_TEST still
        // turns.
        EXPECT_EQ(m.dmDisplayOrientation, c.reported) << c.name;
    }
    // A named display is refused with BADPARAM even while a device is set.
    EXPECT_EQ(ChangeDisplaySettingsEx(u"\\\\.\\DISPLAY2", &mode, nullptr, 0, nullptr),
              DISP_CHANGE_BADPARAM);
    // The last case left the device landscape, so the screen context reports 320 x 240.
    HDC dc = GetDC(nullptr);
    EXPECT_EQ(GetDeviceCaps(dc, HORZRES), 320);
    EXPECT_EQ(GetDeviceCaps(dc, VERTRES), 240);
    ReleaseDC(nullptr, dc);
    // An empty device puts the desktop back, whose height is 768.
    ui::SetScreenDevice({});
    EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 768);
}

TEST(Graphics, AFontMadeFromItsValuesKeepsEachInItsPlace) {
    // Every argument is a distinct value, so two fields swapped would show as a wrong number.
    HFONT font = CreateFontW(36, 2, 3, 4, FW_BOLD, 1, 0, 1, 128, 5, 6, 7, FF_SWISS,
                             u"A face name longer than thirty-one characters");
    ASSERT_NE(font, nullptr);
    LOGFONTW lf;
    ASSERT_EQ(GetObjectW(font, sizeof lf, &lf), static_cast<int>(sizeof lf));
    EXPECT_EQ(lf.lfHeight, 36);
    EXPECT_EQ(lf.lfWidth, 2);
    EXPECT_EQ(lf.lfEscapement, 3);
    EXPECT_EQ(lf.lfOrientation, 4);
    EXPECT_EQ(lf.lfWeight, FW_BOLD);
    EXPECT_EQ(lf.lfItalic, 1);
    EXPECT_EQ(lf.lfUnderline, 0);
    EXPECT_EQ(lf.lfStrikeOut, 1);
    EXPECT_EQ(lf.lfCharSet, 128);
    EXPECT_EQ(lf.lfOutPrecision, 5);
    EXPECT_EQ(lf.lfClipPrecision, 6);
    EXPECT_EQ(lf.lfQuality, 7);
    EXPECT_EQ(lf.lfPitchAndFamily, FF_SWISS);
    // lfFaceName holds 32 characters including its terminator, so the long name keeps its first
    // 31.
    EXPECT_EQ(std::u16string(lf.lfFaceName), u"A face name longer than thirty-");
    EXPECT_TRUE(DeleteObject(font));
}

}  // namespace
