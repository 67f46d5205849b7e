// The link text's markup, keyboard accelerators, subclassing, and the drawing Power records.
#include <gtest/gtest.h>

#include "platform/ui/accel.h"
#include "platform/ui/graphics.h"
#include "platform/ui/pocket_sheet.h"
#include "platform/ui/view.h"

namespace {

// The text splits into five pieces: "Adjust ", the brightness link, " and ", the beam link and "
// settings.". A link's words before the first space are its program and the rest are its
// arguments, so "ctlpnl cplmain,15" gives file "ctlpnl" and args "cplmain,15". A program with no
// space after it leaves args empty.
TEST(LinkText, LinksAndPlainWords) {
    const auto pieces = ui::ParseLinkText(
        u"Adjust <file:brightness.exe{brightness}> and <file:ctlpnl cplmain,15{beam}> settings.");
    ASSERT_EQ(pieces.size(), 5u);
    EXPECT_EQ(pieces[0].text, u"Adjust ");
    EXPECT_TRUE(pieces[0].file.empty());
    EXPECT_EQ(pieces[1].text, u"brightness");
    EXPECT_EQ(pieces[1].file, u"brightness.exe");
    EXPECT_TRUE(pieces[1].args.empty());
    EXPECT_EQ(pieces[3].text, u"beam");
    EXPECT_EQ(pieces[3].file, u"ctlpnl");
    EXPECT_EQ(pieces[3].args, u"cplmain,15");
    EXPECT_EQ(pieces[4].text, u" settings.");
}

TEST(LinkText, AnUnclosedLinkIsPlainText) {
    // Each text lacks one closing mark: both the brace and the ">", only the ">", or the braces.
    // Each comes back whole as a single plain piece.
    for (const char16_t* text : {u"a <file:x{y", u"a <file:x{y}", u"a <file:x y>"}) {
        const auto pieces = ui::ParseLinkText(text);
        ASSERT_EQ(pieces.size(), 1u);
        EXPECT_EQ(pieces[0].text, text);
        EXPECT_TRUE(pieces[0].file.empty());
    }
}

WPARAM g_command = 0;
// Keeps the wParam of the last WM_COMMAND its window got, so a test can see which command an
// accelerator or a handed-on message produced; every message still goes on to DefWindowProcW.
LRESULT Recorder(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_COMMAND) g_command = w;
    return DefWindowProcW(h, m, w, l);
}

TEST(Accelerators, KeysAndCharactersBecomeCommands) {
    // Table 77 holds four entries: Alt with the character '/', Alt+F4 and Enter as virtual keys,
    // and Shift+A as a virtual key.
    ui::RegisterAcceleratorTable(77, {{FALT, u'/', 40003}, {FVIRTKEY | FALT, VK_F4, 40002},
                                      {FVIRTKEY, VK_RETURN, 40013}, {FVIRTKEY | FSHIFT, 'A', 9}});
    WNDCLASSW wc;
    wc.lpfnWndProc = Recorder;
    wc.lpszClassName = u"AccelTestWindow";
    RegisterClassW(&wc);
    HWND hwnd = CreateWindowExW(0, u"AccelTestWindow", u"", 0, 0, 0, 10, 10, nullptr, nullptr,
                                nullptr, nullptr);
    ASSERT_TRUE(hwnd);
    HACCEL accel = LoadAcceleratorsW(nullptr, MAKEINTRESOURCEW(77));
    ASSERT_TRUE(accel);
    // No table was registered under 78, so loading it fails.
    EXPECT_FALSE(LoadAcceleratorsW(nullptr, MAKEINTRESOURCEW(78)));
    struct Case {
        UINT message;
        WPARAM key;
        WORD command;  // 0: not translated
    };
    // An FALT entry matches only the system form of its message (WM_SYSCHAR, WM_SYSKEYDOWN), and a
    // virtual key matches only on its key-down. A plain 'A' key-down without Shift held gives no
    // command.
    const Case cases[] = {{WM_SYSCHAR, u'/', 40003}, {WM_CHAR, u'/', 0},
                          {WM_SYSKEYDOWN, VK_F4, 40002}, {WM_KEYDOWN, VK_F4, 0},
                          {WM_KEYDOWN, VK_RETURN, 40013}, {WM_KEYUP, VK_RETURN, 0},
                          {WM_KEYDOWN, 'A', 0}};
    for (const Case& c : cases) {
        g_command = 0;
        MSG msg;
        msg.hwnd = hwnd;
        msg.message = c.message;
        msg.wParam = c.key;
        // A translated message returns 1 and sends WM_COMMAND with the command in the low word. An
        // untranslated one returns 0 and leaves g_command at 0.
        EXPECT_EQ(TranslateAcceleratorW(hwnd, accel, &msg), c.command ? 1 : 0) << c.message;
        EXPECT_EQ(LOWORD(g_command), c.command) << c.message;
    }
    DestroyWindow(hwnd);
}

int g_subclassed = 0;
WNDPROC g_previous = nullptr;
// Counts WM_USER + 5 and hands every message, that one included, on to the procedure it replaced.
LRESULT Subclass(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_USER + 5) ++g_subclassed;
    return CallWindowProcW(g_previous, h, m, w, l);
}

TEST(Subclassing, TheNewProcedureSeesMessagesFirstAndHandsThemOn) {
    WNDCLASSW wc;
    wc.lpfnWndProc = Recorder;
    wc.lpszClassName = u"SubclassTestWindow";
    RegisterClassW(&wc);
    HWND hwnd = CreateWindowExW(0, u"SubclassTestWindow", u"", 0, 0, 0, 10, 10, nullptr, nullptr,
                                nullptr, nullptr);
    ASSERT_TRUE(hwnd);
    // Read before the swap, this is the class's procedure, Recorder, which Subclass needs in order
    // to hand messages on.
    g_previous = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(hwnd, GWLP_WNDPROC));
    ASSERT_TRUE(g_previous);
    SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(Subclass));
    g_command = 0;
    SendMessageW(hwnd, WM_USER + 5, 0, 0);
    SendMessageW(hwnd, WM_COMMAND, 33, 0);
    EXPECT_EQ(g_subclassed, 1);
    EXPECT_EQ(g_command, 33u) << "handed on to the class's procedure";
    // Put back, the class's procedure alone answers.
    SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g_previous));
    // With the old procedure back, Subclass no longer sees the message, so the count stays at 1.
    SendMessageW(hwnd, WM_USER + 5, 0, 0);
    EXPECT_EQ(g_subclassed, 1);
    DestroyWindow(hwnd);
}

// A 2 by 10 green image is drawn stretched, and an outline is drawn; only the calls that succeed
// leave a record.
TEST(Drawing, StretchBltAndPolylineAreRecorded) {
    ui::Image img;
    img.width = 2;
    img.height = 10;
    img.pixels.assign(20, RGB(0, 160, 0));
    ui::RegisterBitmapImage(4711, img);
    WNDCLASSW wc;
    wc.lpfnWndProc = Recorder;
    wc.lpszClassName = u"DrawTestWindow";
    RegisterClassW(&wc);
    HWND hwnd = CreateWindowExW(0, u"DrawTestWindow", u"", 0, 0, 0, 100, 100, nullptr, nullptr,
                                nullptr, nullptr);
    ASSERT_TRUE(hwnd);
    HDC dc = GetDC(hwnd);
    HDC memory = CreateCompatibleDC(dc);
    HBITMAP bitmap = LoadBitmapW(nullptr, MAKEINTRESOURCEW(4711));
    HGDIOBJ old = SelectObject(memory, bitmap);
    EXPECT_TRUE(StretchBlt(dc, 5, 6, 40, 13, memory, 0, 0, 2, 10, SRCCOPY));
    // A zero-width destination fails and records nothing; so does the one-point Polyline below,
    // which leaves exactly two records.
    EXPECT_FALSE(StretchBlt(dc, 5, 6, 0, 13, memory, 0, 0, 2, 10, SRCCOPY)) << "no width";
    const POINT outline[5] = {{1, 2}, {1, 20}, {60, 20}, {60, 2}, {1, 2}};
    EXPECT_TRUE(Polyline(dc, outline, 5));
    EXPECT_FALSE(Polyline(dc, outline, 1));
    SelectObject(memory, old);
    DeleteDC(memory);
    ReleaseDC(hwnd, dc);
    const auto ops = ui::PaintOpsOf(hwnd);
    ASSERT_EQ(ops.size(), 2u);
    EXPECT_EQ(ops[0].kind, ui::PaintOp::Kind::Bitmap);
    EXPECT_TRUE(ops[0].stretched);
    // Drawn at (5,6) with size 40 by 13, the bitmap's record covers {5, 6, 45, 19}.
    EXPECT_EQ(ops[0].rect, (RECT{5, 6, 45, 19}));
    EXPECT_EQ(ops[1].kind, ui::PaintOp::Kind::Polyline);
    EXPECT_EQ(ops[1].points.size(), 5u);
    // The polyline's bounds run from its least x and y to one past its greatest: x 1 to 60 and y 2
    // to 20 give {1, 2, 61, 21}.
    EXPECT_EQ(ops[1].rect, (RECT{1, 2, 61, 21}));
    DestroyWindow(hwnd);
}

// A null record, a template id with no dialog, and a null handle are each refused. A header with
// no pages, or with a handle no page was made for, makes PropertySheetW return -1.
TEST(PropertySheetPages, BadInputIsRefused) {
    EXPECT_EQ(CreatePropertySheetPageW(nullptr), nullptr);
    PROPSHEETPAGEW psp;
    psp.pszTemplate = MAKEINTRESOURCEW(31999);  // no such dialog
    EXPECT_EQ(CreatePropertySheetPageW(&psp), nullptr);
    EXPECT_FALSE(DestroyPropertySheetPage(nullptr));
    PROPSHEETHEADERW psh;
    EXPECT_EQ(PropertySheetW(&psh), -1) << "no pages";
    HPROPSHEETPAGE bogus = reinterpret_cast<HPROPSHEETPAGE>(std::uintptr_t{0x1234});
    psh.nPages = 1;
    psh.phpage = &bogus;
    EXPECT_EQ(PropertySheetW(&psh), -1) << "a void page handle";
}

}  // namespace
