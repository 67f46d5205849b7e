// Power's rules that need no screen: the battery texts and bar, the timeout tables, the modes and
// speeds, the label fonts' languages; the Processor page's speed watch and the sheet's close, on
// windows of this process.
#include "device/power/power.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/testing/child_process.h"
#include "platform/ui/resources.h"

namespace {

TEST(BatteryPage, PercentShownFromTheReading) {
    const std::pair<int, int> cases[] = {{57, 57}, {0, 0}, {100, 100}, {101, 100},
                                         {200, 100}, {255, 0}, {1, 1}};
    for (auto [reading, shown] : cases) EXPECT_EQ(ShownPercent(reading), shown) << reading;
}

TEST(BatteryPage, StatusAndBackupStringsByFlag) {
    const std::pair<BYTE, UINT> status[] = {{1, 702}, {2, 702},  {4, 702},  {8, 703},
                                            {12, 704}, {128, 701}, {0, 40022}, {255, 40022},
                                            {3, 40022}};
    for (auto [flag, id] : status) EXPECT_EQ(BatteryStatusString(flag), id) << int(flag);
    struct Case {
        BYTE flag;
        UINT level, explain;
    };
    const Case backup[] = {{1, 40015, 40019}, {2, 40016, 40020}, {4, 40017, 40021},
                           {128, 40030, 40031}, {0, 40022, 0},    {8, 40022, 0}};
    for (const Case& c : backup) {
        EXPECT_EQ(BackupStatusStrings(c.flag).level, c.level) << int(c.flag);
        EXPECT_EQ(BackupStatusStrings(c.flag).explain, c.explain) << int(c.flag);
    }
}

TEST(BatteryPage, SpeedClassFromTheLowNibble) {
    EXPECT_EQ(SpeedClassOf(0x15), 5);
    EXPECT_EQ(SpeedClassOf(0x07), 0);
    EXPECT_EQ(SpeedClassOf(0x03), 3);
    EXPECT_EQ(SpeedClassOf(0xF6), 6);
    EXPECT_EQ(SpeedClassOf(0x02), 0);
}

TEST(BatteryPage, BarFillColourAndPieces) {
    const RECT rc{10, 20, 160, 36};  // 150 x 16
    struct Case {
        int percent;
        int fill;
        BarColour colour;
    };
    const Case cases[] = {{57, 83, BarColour::Green},   {41, 60, BarColour::Green},
                          {40, 58, BarColour::Yellow},  {21, 30, BarColour::Yellow},
                          {20, 29, BarColour::Red},     {1, 1, BarColour::Red},
                          {100, 147, BarColour::Green}, {150, 147, BarColour::Green},
                          {0, 0, BarColour::None},      {255, 0, BarColour::None}};
    for (const Case& c : cases) {
        const BarLayout bar = LayOutBar(rc, c.percent);
        EXPECT_EQ(bar.fill, c.fill) << c.percent;
        EXPECT_EQ(bar.colour, c.colour) << c.percent;
    }
    const BarLayout bar = LayOutBar(rc, 57);
    ASSERT_TRUE(bar.left && bar.middle && bar.right);
    EXPECT_EQ(bar.left->bitmap, 112);
    EXPECT_EQ(bar.middle->box, (RECT{14, 22, 95, 35}));
    EXPECT_EQ(bar.right->box, (RECT{93, 22, 95, 35}));
    EXPECT_EQ(LayOutBar(rc, 30).left->bitmap, 106);
    EXPECT_EQ(LayOutBar(rc, 10).left->bitmap, 109);
}

TEST(BatteryPage, PiecesUnderAPixelAreLeftOut) {
    // 1 % of a narrow bar: one pixel of fill, no middle piece (never a negative width).
    const BarLayout one = LayOutBar(RECT{0, 0, 50, 16}, 2);
    EXPECT_EQ(one.fill, 0);
    EXPECT_FALSE(one.left || one.middle || one.right);
    const BarLayout two = LayOutBar(RECT{0, 0, 103, 16}, 2);
    EXPECT_EQ(two.fill, 2);
    ASSERT_TRUE(two.left && two.right);
    EXPECT_FALSE(two.middle);
    // A bar too low for its pieces draws none.
    EXPECT_FALSE(LayOutBar(RECT{0, 0, 150, 3}, 50).left);
}

TEST(AdvancedPage, TimeoutIndexes) {
    EXPECT_EQ(TimeoutIndex(kBattTimeouts, 900), 4);
    EXPECT_EQ(TimeoutIndex(kBattTimeouts, 30), 0);
    EXPECT_EQ(TimeoutIndex(kBattTimeouts, 0), 2);
    EXPECT_EQ(TimeoutIndex(kBattTimeouts, 120), 2);
    EXPECT_EQ(TimeoutIndex(kACTimeouts, 1800), 4);
    EXPECT_EQ(TimeoutIndex(kACTimeouts, 60), 0);
    EXPECT_EQ(TimeoutIndex(kACTimeouts, 0xFFFFFFFF), 2);
}

TEST(ProcessorPage, ModesAndSpeeds) {
    EXPECT_EQ(ModeIndexOfCode(17), 0);
    EXPECT_EQ(ModeIndexOfCode(34), 1);
    EXPECT_EQ(ModeIndexOfCode(68), 2);
    EXPECT_EQ(ModeIndexOfCode(51), 3);
    EXPECT_EQ(ModeIndexOfCode(0), -1);
    EXPECT_EQ(ModeIndexOfCode(0x11000011), -1);
    EXPECT_EQ(ClassSpeed(3), 312);
    EXPECT_EQ(ClassSpeed(4), 416);
    EXPECT_EQ(ClassSpeed(5), 520);
    EXPECT_EQ(ClassSpeed(6), 624);
    EXPECT_EQ(ClassSpeed(0), 0);
    EXPECT_EQ(ClassSpeed(7), 0);
}

TEST(Frame, LabelFontLanguages) {
    for (LANGID l : {0x0407, 0x0409, 0x040C, 0x0410, 0x0416, 0x0C0A})
        EXPECT_TRUE(LanguageTakesLabelFonts(l)) << l;
    for (LANGID l : {0x0411, 0x0404, 0x0809, 0x0000}) EXPECT_FALSE(LanguageTakesLabelFonts(l)) << l;
}

TEST(Frame, LabelFontsFromTheStringTable) {
    RegisterPowerResources();
    HFONT label = LoadLabelFont(FW_BOLD);
    HFONT clear = LoadClearTypeFont(FW_NORMAL);
    ASSERT_TRUE(label && clear);
    LOGFONTW lf;
    ASSERT_EQ(GetObjectW(label, sizeof lf, &lf), static_cast<int>(sizeof lf));
    EXPECT_EQ(std::u16string(lf.lfFaceName), u"Times New Roman");
    EXPECT_EQ(lf.lfHeight, -(8 * 96 / 72 + 1));
    EXPECT_EQ(lf.lfWeight, FW_BOLD);
    EXPECT_EQ(lf.lfPitchAndFamily, 0x20);
    ASSERT_EQ(GetObjectW(clear, sizeof lf, &lf), static_cast<int>(sizeof lf));
    EXPECT_EQ(lf.lfHeight, -(8 * 96 / 72) - 1);
    EXPECT_EQ(lf.lfPitchAndFamily, 0x22);
    DeleteObject(label);
    DeleteObject(clear);
}

// Both page sets on the 240 x 320 screen: each page inside the room the sheet gives it (below
// its title, above its link line), each control inside its page, and no two shown controls over
// each other but the two battery pictures, which take turns in one place.
TEST(Resources, PagesFitTheScreenAndTheirControlsStandApart) {
    RegisterPowerResources();
    struct Set {
        const char* name;
        int dialogs[4];
        LONG roomWidth, roomHeight;  // pixels
    };
    const Set sets[] = {
        {"portrait", {IDD_BATTERY, IDD_ADVANCED, IDD_PROCESSOR, IDD_WLAN}, 237, 216},
        {"landscape",
         {IDD_BATTERY_WIDE, IDD_ADVANCED_WIDE, IDD_PROCESSOR_WIDE, IDD_WLAN_WIDE},
         317,
         136},
    };
    const auto pixels = [](const ui::DlgRect& d) {
        RECT r{d.x, d.y, d.x + d.cx, d.y + d.cy};
        MapDialogRect(nullptr, &r);
        return r;
    };
    for (const Set& set : sets) {
        for (int id : set.dialogs) {
            SCOPED_TRACE(std::string(set.name) + " page " + std::to_string(id));
            const auto tpl = ui::FindDialogTemplate(nullptr, id);
            ASSERT_TRUE(tpl);
            const RECT page = pixels(tpl->rect);
            EXPECT_LE(page.right, set.roomWidth);
            EXPECT_LE(page.bottom, set.roomHeight);
            std::vector<std::pair<int, RECT>> shown;
            for (const ui::ControlTemplate& c : tpl->controls) {
                const RECT r = pixels(c.rect);
                EXPECT_TRUE(r.left >= 0 && r.top >= 0 && r.right <= page.right &&
                            r.bottom <= page.bottom)
                    << "control " << c.id << " (" << std::string(c.text.begin(), c.text.end())
                    << ") leaves its page";
                if (!c.hidden) shown.emplace_back(c.id, r);
            }
            for (std::size_t i = 0; i < shown.size(); ++i)
                for (std::size_t j = i + 1; j < shown.size(); ++j) {
                    const auto& [a, ra] = shown[i];
                    const auto& [b, rb] = shown[j];
                    if (a == 1016 && b == 1017) continue;
                    const bool apart = ra.right <= rb.left || rb.right <= ra.left ||
                                       ra.bottom <= rb.top || rb.bottom <= ra.top;
                    EXPECT_TRUE(apart) << "controls " << a << " and " << b << " overlap";
                }
        }
    }
}

LRESULT Plain(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

// A window of no program's own class: a page or main window for the procedures called on it.
HWND PlainWindow(const char16_t* title, HWND parent = nullptr) {
    static const bool registered = [] {
        WNDCLASSW wc;
        wc.lpfnWndProc = Plain;
        wc.lpszClassName = u"PowerTestWindow";
        return RegisterClassW(&wc) != 0;
    }();
    if (!registered) return nullptr;
    return CreateWindowExW(0, u"PowerTestWindow", title, parent ? WS_CHILD : 0, 0, 0, 100, 100,
                           parent, nullptr, nullptr, nullptr);
}

TEST(ProcessorPage, ASpeedWatchEndsWithItsPage) {
    RegisterPowerResources();
    HWND page = PlainWindow(u"Processor");
    ASSERT_TRUE(page);
    const int started = StartedSpeedWatches();
    // The page answers FALSE to every message, its set-up's too.
    EXPECT_FALSE(ProcessorPageProc(page, WM_INITDIALOG, 0, 0));
    EXPECT_TRUE(platform::testing::WaitReal(
        [&] { return StartedSpeedWatches() == started + 1 && RunningSpeedWatches() == 1; }));
    ProcessorPageProc(page, WM_DESTROY, 0, 0);
    EXPECT_TRUE(platform::testing::WaitReal([] { return RunningSpeedWatches() == 0; }));
    DestroyWindow(page);
}

// The OEM layer's "400Mhz" cannot be had: a named-event store that refuses that name.
platform::NamedEventAnswer WithoutTheFastEvent(const platform::NamedEventRequest& request) {
    platform::NamedEventAnswer answer;
    if (request.name == u"400Mhz") {
        answer.handled = true;
        answer.error = ERROR_INVALID_NAME;
    }
    return answer;
}

TEST(ProcessorPage, ASpeedWatchWithoutItsEventsEndsWhileItsPageLives) {
    RegisterPowerResources();
    HWND page = PlainWindow(u"Processor");
    ASSERT_TRUE(page);
    const int started = StartedSpeedWatches();
    platform::SetNamedEventStore(WithoutTheFastEvent);
    ProcessorPageProc(page, WM_INITDIALOG, 0, 0);
    platform::SetNamedEventStore(nullptr);
    EXPECT_TRUE(platform::testing::WaitReal([&] {
        return StartedSpeedWatches() == started + 1 && RunningSpeedWatches() == 0;
    })) << RunningSpeedWatches()
        << " running";
    // Before it ended it handed the page the speed it started with: the speed text is not left
    // empty.
    MSG speed{};
    EXPECT_TRUE(platform::testing::WaitReal(
        [&] { return PeekMessageW(&speed, page, WM_SPEED_TEXT, WM_SPEED_TEXT, PM_REMOVE) != 0; }));
    ProcessorPageProc(page, WM_DESTROY, 0, 0);
    DestroyWindow(page);
}

// Message 0x3FF closes the sheet as OK does: it posts OK to the sheet; other commands stay the
// sheet's own.
TEST(Frame, MessageThreeFFPostsOkToTheSheet) {
    HWND sheet = PlainWindow(u"Power");
    ASSERT_TRUE(sheet);
    SheetSubclassProc(sheet, WM_SHEET_OK, 0, 0);
    MSG ok{};
    ASSERT_TRUE(PeekMessageW(&ok, sheet, WM_COMMAND, WM_COMMAND, PM_REMOVE));
    EXPECT_EQ(LOWORD(ok.wParam), IDOK);
    EXPECT_TRUE(IsWindow(sheet));
    // Another command does not close it.
    SheetSubclassProc(sheet, WM_COMMAND, 1234, 0);
    EXPECT_TRUE(IsWindow(sheet));
    DestroyWindow(sheet);
}

TEST(Frame, AClosedSheetLeavesNothingForALateSettingChangeToBuild) {
    RegisterPowerResources();
    HWND main = PlainWindow(u"Settings");
    ASSERT_TRUE(main);
    HWND sheet = PlainWindow(u"Power", main);
    ASSERT_TRUE(sheet);
    g_hSheet = sheet;
    g_hFontBold = LoadLabelFont(FW_BOLD);
    g_hFontClearTypeBold = LoadClearTypeFont(FW_BOLD);
    g_hFontClearTypeNormal = LoadClearTypeFont(FW_NORMAL);
    ASSERT_TRUE(g_hFontBold && g_hFontClearTypeBold && g_hFontClearTypeNormal);
    // OK closes the sheet: it, its fonts and the handle to it go.
    EXPECT_EQ(SheetSubclassProc(sheet, WM_COMMAND, IDOK, 0), 0);
    EXPECT_FALSE(IsWindow(sheet));
    EXPECT_EQ(g_hSheet, nullptr);
    EXPECT_EQ(g_hFontBold, nullptr);
    EXPECT_EQ(g_hFontClearTypeBold, nullptr);
    EXPECT_EQ(g_hFontClearTypeNormal, nullptr);

    // A setting change that reaches the main window after that builds no sheet. (A sheet built by
    // mistake would run until closed: it is closed here, and said.)
    std::atomic<bool> done{false}, built{false};
    std::thread closer([&] {
        while (!done) {
            if (HWND made = std::atomic_ref<HWND>(g_hSheet).load()) {
                built = true;
                PostMessageW(made, WM_COMMAND, IDOK, 0);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    EXPECT_EQ(PowerWndProc(main, WM_SETTINGCHANGE, SETTINGCHANGE_RESET, 0), 0);
    done = true;
    closer.join();
    EXPECT_FALSE(built);
    EXPECT_EQ(g_hSheet, nullptr);
    DestroyWindow(main);
}

}  // namespace
