// Power's rules that need no screen: the battery texts and bar, the timeout tables, the modes and
// speeds, the label fonts' languages; the Processor page's speed watch and the sheet's close, on
// windows of this process; the pages as dialogs of this process on a handheld and a registry of
// the test's own (each timeout entry, the wake boxes, the registry boxes, Apply, the speed watch's
// start, the Battery page's timer, the sheet callback).
#include "device/power/power.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "platform/ce/ce.h"
#include "platform/ce/device_model.h"
#include "platform/registry/registry.h"
#include "platform/testing/child_process.h"
#include "platform/testing/clock_speed.h"
#include "platform/testing/private_ui_dir.h"
#include "platform/testing/temp_folder.h"
#include "platform/ui/operator.h"
#include "platform/ui/resources.h"
#include "shared/device_records.h"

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

// A handheld of the test's own: the processor mode, the wake sources and the power line the pages
// ask it for, and the wake requests they make.
class TestHandheld : public ce::DeviceModel {
  public:
    std::span<const ce::MemoryArea> MemoryMap() const override { return {}; }
    BOOL IoControl(DWORD code, void* in, DWORD inSize, void* out, DWORD outSize,
                   DWORD* returned) const override {
        const auto word = [](const void* p) { return *static_cast<const DWORD*>(p); };
        if (code == IOCTL_OEM_GET_CPU_MODE && cpuMode && out && outSize >= 4) {
            *static_cast<DWORD*>(out) = *cpuMode;
            if (returned) *returned = 4;
            return TRUE;
        }
        if (code == IOCTL_OEM_GET_WAKE_STATE && in && inSize == 4 && out && outSize >= 4) {
            const DWORD source = word(in);
            const bool on = (source == 0x800 && programWakes) || (source == 0x801 && recordWakes);
            *static_cast<DWORD*>(out) = on ? 1 : 0;
            if (returned) *returned = 4;
            return TRUE;
        }
        if (code == IOCTL_OEM_GET_POWER_INFO && fullSpeedWord && out && outSize >= 28) {
            std::memset(out, 0, 28);
            std::memcpy(static_cast<BYTE*>(out) + 20, &*fullSpeedWord, 4);
            if (returned) *returned = 28;
            return TRUE;
        }
        if ((code == IOCTL_HAL_ENABLE_WAKE || code == IOCTL_HAL_DISABLE_WAKE) && in &&
            inSize == 4) {
            wakeRequests.emplace_back(code, word(in));
            return TRUE;
        }
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    bool Version(OSVERSIONINFO*) const override { return false; }
    std::optional<LANGID> Language() const override { return std::nullopt; }
    bool PowerStatus(SYSTEM_POWER_STATUS_EX2* status) const override {
        if (!statusReadable) return false;
        *status = SYSTEM_POWER_STATUS_EX2{};
        status->ACLineStatus = acLine;
        status->BatteryFlag = 1;
        status->BatteryLifePercent = 50;
        return true;
    }
    std::optional<ce::ScreenSize> Screen() const override { return std::nullopt; }
    bool TurnScreen(int) const override { return false; }
    std::u16string AutorunFolder() const override { return u""; }

    std::optional<DWORD> cpuMode;        // none: the request fails
    std::optional<DWORD> fullSpeedWord;  // the power record's word 20; none: the request fails
    // The page's speed watch reads these on its own thread.
    std::atomic<bool> statusReadable{true};
    std::atomic<BYTE> acLine{AC_LINE_OFFLINE};
    bool programWakes = false, recordWakes = false;
    mutable std::vector<std::pair<DWORD, DWORD>> wakeRequests;  // request, source
};

constexpr char16_t kTimeoutsKey[] = u"SYSTEM\\CurrentControlSet\\Control\\Power\\Timeouts";

// The pages as dialogs of this process, on a handheld and a registry of the test's own.
class PowerPages : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::testing::UsePrivateUiDirectory();
        RegisterPowerResources();
        ASSERT_TRUE(platform::registry::UseHive((dir_ / "registry.db").string()));
        saved_ = ce::InstalledDeviceModel();
        ce::InstallDeviceModel(&handheld_);
    }
    void TearDown() override {
        if (page_) DestroyWindow(page_);
        ce::InstallDeviceModel(saved_);
    }
    static void PutValue(const char16_t* name, DWORD type, const void* data, DWORD size) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kTimeoutsKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        EXPECT_EQ(RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }
    static std::optional<DWORD> Timeout(const char16_t* name) {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kTimeoutsKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
            return std::nullopt;
        DWORD v = 0, size = sizeof v, type = 0;
        const LONG r =
            RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&v), &size);
        RegCloseKey(key);
        if (r != ERROR_SUCCESS || size != sizeof v) return std::nullopt;
        return v;
    }
    static std::u16string Text(HWND page, int id) {
        WCHAR text[256] = {};
        GetDlgItemTextW(page, id, text, 256);
        return text;
    }
    // A click on a check box or radio button as the control makes it: its new state, then its
    // command.
    static void Click(HWND page, int id, bool checked) {
        CheckDlgButton(page, id, checked ? BST_CHECKED : BST_UNCHECKED);
        SendMessageW(page, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(page, id)));
    }
    static bool IsSet(HANDLE event) { return WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }

    platform::testing::TempFolder dir_{"power-pages"};
    TestHandheld handheld_;
    const ce::DeviceModel* saved_ = nullptr;
    HWND page_ = nullptr;
};

// Each entry of each timeout list shows its text and writes its seconds, with the other timeout
// written again as it stands, and tells the Power Manager to reload them.
TEST_F(PowerPages, EachTimeoutEntryWritesItsSecondsAndAReload) {
    const DWORD batt = 300, ac = 1800;
    PutValue(u"BattSuspendTimeout", REG_DWORD, &batt, 4);
    PutValue(u"ACSuspendTimeout", REG_DWORD, &ac, 4);
    HANDLE reload = CreateEventW(nullptr, FALSE, FALSE, u"PowerManager/ReloadActivityTimeouts");
    ASSERT_TRUE(reload);
    page_ = CreateDialogParamW(nullptr, IDD_ADVANCED, nullptr, AdvancedPageProc, 0);
    ASSERT_TRUE(page_);
    EXPECT_TRUE(IsSet(reload)) << "the set-up's read reloads too";
    EXPECT_EQ(SendDlgItemMessageW(page_, 402, CB_GETCURSEL, 0, 0), 3);
    EXPECT_EQ(SendDlgItemMessageW(page_, 404, CB_GETCURSEL, 0, 0), 4);
    struct Entry {
        int list, index;
        const char16_t* text;
        DWORD seconds;
    };
    const Entry entries[] = {
        {402, 0, u"30 Seconds", 30}, {402, 1, u"1 Minute", 60},    {402, 2, u"3 Minutes", 180},
        {402, 3, u"5 Minutes", 300}, {402, 4, u"15 Minutes", 900}, {404, 0, u"1 Minute", 60},
        {404, 1, u"3 Minutes", 180}, {404, 2, u"5 Minutes", 300},  {404, 3, u"15 Minutes", 900},
        {404, 4, u"30 Minutes", 1800},
    };
    DWORD expected[2] = {batt, ac};
    for (int list : {402, 404}) EXPECT_EQ(SendDlgItemMessageW(page_, list, CB_GETCOUNT, 0, 0), 5);
    for (const Entry& e : entries) {
        SCOPED_TRACE(std::to_string(e.list) + " " + std::to_string(e.index));
        WCHAR text[32] = {};
        SendDlgItemMessageW(page_, e.list, CB_GETLBTEXT, static_cast<WPARAM>(e.index),
                            reinterpret_cast<LPARAM>(text));
        EXPECT_EQ(std::u16string(text), e.text);
        SendDlgItemMessageW(page_, e.list, CB_SETCURSEL, static_cast<WPARAM>(e.index), 0);
        SendMessageW(page_, WM_COMMAND, MAKEWPARAM(e.list, CBN_SELCHANGE),
                     reinterpret_cast<LPARAM>(GetDlgItem(page_, e.list)));
        expected[e.list == 402 ? 0 : 1] = e.seconds;
        EXPECT_EQ(Timeout(u"BattSuspendTimeout"), expected[0]);
        EXPECT_EQ(Timeout(u"ACSuspendTimeout"), expected[1]);
        EXPECT_TRUE(IsSet(reload));
    }
    // A list's other notifications change nothing.
    const DWORD before = *Timeout(u"ACSuspendTimeout");
    SendDlgItemMessageW(page_, 404, CB_SETCURSEL, 0, 0);
    SendMessageW(page_, WM_COMMAND, MAKEWPARAM(404, CBN_DROPDOWN),
                 reinterpret_cast<LPARAM>(GetDlgItem(page_, 404)));
    EXPECT_EQ(Timeout(u"ACSuspendTimeout"), before);
    EXPECT_FALSE(IsSet(reload));
    CloseHandle(reload);
}

// A timeout's box unticked writes 0 (never) and disables its list; ticked again it enables the
// list and writes the entry the list shows. The other timeout is written as it stands.
TEST_F(PowerPages, ATimeoutsBoxTurnsItsListAndItsValueOffAndOn) {
    const DWORD batt = 900, ac = 180;
    PutValue(u"BattSuspendTimeout", REG_DWORD, &batt, 4);
    PutValue(u"ACSuspendTimeout", REG_DWORD, &ac, 4);
    page_ = CreateDialogParamW(nullptr, IDD_ADVANCED, nullptr, AdvancedPageProc, 0);
    ASSERT_TRUE(page_);
    struct Step {
        int box, list;
        bool ticked;
        DWORD batt, ac;  // afterwards
    };
    const Step steps[] = {{401, 402, false, 0, 180},
                          {403, 404, false, 0, 0},
                          {401, 402, true, 900, 0},
                          {403, 404, true, 900, 180}};
    for (const Step& s : steps) {
        SCOPED_TRACE(std::to_string(s.box) + (s.ticked ? " ticked" : " unticked"));
        EXPECT_EQ(IsDlgButtonChecked(page_, s.box) == BST_CHECKED, !s.ticked);
        Click(page_, s.box, s.ticked);
        EXPECT_EQ(IsWindowEnabled(GetDlgItem(page_, s.list)) != FALSE, s.ticked);
        EXPECT_EQ(Timeout(u"BattSuspendTimeout"), s.batt);
        EXPECT_EQ(Timeout(u"ACSuspendTimeout"), s.ac);
    }
}

// The wake boxes show the OEM layer's wake state of their own source and switch that source
// through the HAL.
TEST_F(PowerPages, TheWakeBoxesAskAndSwitchTheirOwnSource) {
    const DWORD batt = 60, ac = 0;
    PutValue(u"BattSuspendTimeout", REG_DWORD, &batt, 4);
    PutValue(u"ACSuspendTimeout", REG_DWORD, &ac, 4);
    for (bool program : {true, false}) {
        SCOPED_TRACE(program ? "program buttons wake" : "record button wakes");
        handheld_.programWakes = program;
        handheld_.recordWakes = !program;
        handheld_.wakeRequests.clear();
        HWND page = CreateDialogParamW(nullptr, IDD_ADVANCED_WIDE, nullptr, AdvancedPageProc, 0);
        ASSERT_TRUE(page);
        EXPECT_EQ(IsDlgButtonChecked(page, 405) == BST_CHECKED, program);
        EXPECT_EQ(IsDlgButtonChecked(page, 406) == BST_CHECKED, !program);
        Click(page, 405, !program);
        Click(page, 406, program);
        const DWORD on = IOCTL_HAL_ENABLE_WAKE, off = IOCTL_HAL_DISABLE_WAKE;
        const std::vector<std::pair<DWORD, DWORD>> want = {{program ? off : on, 0x800},
                                                           {program ? on : off, 0x801}};
        EXPECT_EQ(handheld_.wakeRequests, want);
        DestroyWindow(page);
    }
}

// An external-power timeout that cannot be read has its own box; the battery's value is read.
TEST_F(PowerPages, AnUnreadableExternalPowerTimeoutHasItsOwnBox) {
    const DWORD batt = 900;
    const BYTE eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    PutValue(u"BattSuspendTimeout", REG_DWORD, &batt, 4);
    PutValue(u"ACSuspendTimeout", REG_BINARY, eight, 8);
    ui::Operator op;
    ui::UiThread t([] {
        GetPowerRegistry(nullptr);
        return INT_PTR{1};
    });
    const auto box = op.WaitForMessageBox();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->MessageText(), u"GetPowerRegistry error 3");
    op.Answer(box->hwnd, IDOK);
    EXPECT_EQ(t.Wait(std::chrono::seconds(20 * platform::testing::RealTimeScale())), 1);
    EXPECT_EQ(g_dwBattTimeout, 900u);
    EXPECT_EQ(g_nBattIndex, 4);
    EXPECT_FALSE(g_bACTimeoutKnown);
}

// Without the timeouts key each way has its own box, and the Power Manager is told to reload all
// the same.
TEST_F(PowerPages, WithoutTheKeyEachWayHasItsBoxAndStillReloads) {
    HANDLE reload = CreateEventW(nullptr, FALSE, FALSE, u"PowerManager/ReloadActivityTimeouts");
    ASSERT_TRUE(reload);
    struct Way {
        const char16_t* box;
        INT_PTR (*run)();
    };
    const Way ways[] = {{u"GetPowerRegistry error 1",
                         [] {
                             GetPowerRegistry(nullptr);
                             return INT_PTR{1};
                         }},
                        {u"SetPowerRegistry error 1", [] {
                             SetPowerRegistry();
                             return INT_PTR{1};
                         }}};
    for (const Way& way : ways) {
        SCOPED_TRACE(std::string(way.box, way.box + std::char_traits<char16_t>::length(way.box)));
        ui::Operator op;
        ui::UiThread t(way.run);
        const auto box = op.WaitForMessageBox();
        ASSERT_TRUE(box);
        EXPECT_EQ(box->MessageText(), way.box);
        op.Answer(box->hwnd, IDOK);
        EXPECT_EQ(t.Wait(std::chrono::seconds(20 * platform::testing::RealTimeScale())), 1);
        EXPECT_TRUE(IsSet(reload));
    }
    HKEY key = nullptr;
    EXPECT_NE(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kTimeoutsKey, 0, KEY_READ, &key), ERROR_SUCCESS);
    CloseHandle(reload);
}

// Apply hands each mode to the OEM layer through that mode's event and shows the speed the mode
// runs at; a radio choosing a mode other than the applied one enables Apply, Apply disables it.
// (The mode cannot be read here, so none is applied at first.)
TEST_F(PowerPages, ApplySetsEachModesEventAndShowsItsSpeed) {
    g_nSpeedClass = 5;
    const char16_t* const names[4] = {u"CPUHighPerformanceMode", u"CPUNormalMode",
                                      u"CPUPowerSaveMode", u"CPUAutoMode"};
    HANDLE events[4];
    for (int i = 0; i < 4; ++i) {
        events[i] = CreateEventW(nullptr, FALSE, FALSE, names[i]);
        ASSERT_TRUE(events[i]);
    }
    page_ = CreateDialogParamW(nullptr, IDD_PROCESSOR, nullptr, ProcessorPageProc, 0);
    ASSERT_TRUE(page_);
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(page_, 506)));
    struct Case {
        int radio, mode;
        BYTE acLine;
        const char16_t* shown;
    };
    const Case cases[] = {
        {507, 0, AC_LINE_OFFLINE, u"Current Speed: 520MHz "},
        {503, 2, AC_LINE_ONLINE, u"Current Speed: 208MHz "},
        {505, 3, AC_LINE_OFFLINE, u"Current Speed: 208MHz "},
        {501, 1, AC_LINE_OFFLINE, u"Current Speed: 520MHz "},
        {505, 3, AC_LINE_ONLINE, u"Current Speed: 520MHz "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.radio);
        handheld_.acLine = c.acLine;
        for (int radio : {507, 501, 503, 505}) CheckDlgButton(page_, radio, BST_UNCHECKED);
        Click(page_, c.radio, true);
        EXPECT_EQ(g_nChosenMode, c.mode);
        EXPECT_TRUE(IsWindowEnabled(GetDlgItem(page_, 506)));
        SendMessageW(page_, WM_COMMAND, MAKEWPARAM(506, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(page_, 506)));
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(page_, 506)));
        EXPECT_EQ(g_nAppliedMode, c.mode);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(IsSet(events[i]), i == c.mode) << i;
        EXPECT_EQ(Text(page_, 1066), c.shown);
    }
    for (HANDLE e : events) CloseHandle(e);
}

// The sheet's notifications: the Pocket PC style, the title and the link line whole; once it is
// made, the sheet is known, the shell's ClearType setting read and the sheet subclassed.
TEST_F(PowerPages, TheSheetCallbackGivesItsTextsAndTakesTheSheetOver) {
    EXPECT_EQ(PowerSheetCallback(nullptr, PSCB_GETVERSION, 0), 0x20C);
    struct Text {
        UINT msg;
        std::u16string text;
    };
    const Text texts[] = {
        {PSCB_GETTITLE, u"Power"},
        {PSCB_GETLINKTEXT,
         u"Adjust <file:brightness.exe{brightness}> and <file:ctlpnl cplmain,15{beam}> settings "
         u"to conserve power."},
    };
    for (const Text& t : texts) {
        WCHAR buffer[300];
        std::fill(std::begin(buffer), std::end(buffer), u'#');
        EXPECT_EQ(PowerSheetCallback(nullptr, t.msg, reinterpret_cast<LPARAM>(buffer)), 0);
        EXPECT_EQ(std::u16string(buffer), t.text) << t.msg;
    }
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Microsoft\\Shell", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const DWORD on = 1;
    RegSetValueExW(key, u"ClearType", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&on), 4);
    RegCloseKey(key);
    HWND sheet = PlainWindow(u"Power");
    ASSERT_TRUE(sheet);
    g_bClearType = 0;
    EXPECT_EQ(PowerSheetCallback(sheet, PSCB_INITIALIZED, 0), 0);
    EXPECT_EQ(g_hSheet, sheet);
    EXPECT_EQ(g_bClearType, 1u);
    EXPECT_TRUE(GetWindowLongPtrW(sheet, GWL_STYLE) & 0x2);
    EXPECT_TRUE(g_hFontBold && g_hFontClearTypeBold && g_hFontClearTypeNormal);
    // Subclassed: Cancel ends it as OK does.
    EXPECT_EQ(SendMessageW(sheet, WM_COMMAND, IDCANCEL, 0), 0);
    EXPECT_FALSE(IsWindow(sheet));
    EXPECT_EQ(g_hFontBold, nullptr);
}

// A speed watch that finds no mode it knows (the boot-shared page unreadable here) starts from the
// power source: the class speed on external power; on battery what the OEM power record allows;
// 0 when the status cannot be read; nothing at all when the power record cannot be read.
TEST_F(PowerPages, ASpeedWatchWithoutAKnownModeStartsFromThePowerSource) {
    g_nSpeedClass = 4;
    struct Case {
        BYTE acLine;
        std::optional<DWORD> fullSpeedWord;
        bool statusReadable;
        std::optional<int> mhz;
    };
    const Case cases[] = {
        {AC_LINE_ONLINE, std::nullopt, true, 416}, {AC_LINE_OFFLINE, 1, true, 416},
        {AC_LINE_OFFLINE, 0, true, 208},           {AC_LINE_ONLINE, 1, false, 0},
        {AC_LINE_OFFLINE, std::nullopt, true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.acLine) + " " + std::to_string(c.fullSpeedWord.value_or(9)) +
                     (c.statusReadable ? "" : " unreadable"));
        handheld_.acLine = c.acLine;
        handheld_.fullSpeedWord = c.fullSpeedWord;
        handheld_.statusReadable = c.statusReadable;
        const int started = StartedSpeedWatches();
        HWND page = PlainWindow(u"Processor");
        ASSERT_TRUE(page);
        ProcessorPageProc(page, WM_INITDIALOG, 0, 0);
        MSG speed{};
        const auto shown = [&] {
            return PeekMessageW(&speed, page, WM_SPEED_TEXT, WM_SPEED_TEXT, PM_REMOVE) != 0;
        };
        if (c.mhz) {
            ASSERT_TRUE(platform::testing::WaitReal(shown));
            EXPECT_EQ(speed.wParam, static_cast<WPARAM>(*c.mhz));
        } else {
            // The watch ends without a word to the page.
            ASSERT_TRUE(platform::testing::WaitReal([&] {
                return StartedSpeedWatches() == started + 1 && RunningSpeedWatches() == 0;
            }));
            EXPECT_FALSE(shown());
        }
        ProcessorPageProc(page, WM_DESTROY, 0, 0);
        DestroyWindow(page);
        ASSERT_TRUE(platform::testing::WaitReal([] { return RunningSpeedWatches() == 0; }));
    }
}

// The Battery page reads the power status again once a second, on its timer 1.
TEST(BatteryPage, ItsTimerTicksOnceASecond) {
    platform::testing::ScopedClockSpeed speed(1);
    HWND page = PlainWindow(u"Battery");
    ASSERT_TRUE(page);
    EXPECT_FALSE(BatteryPageProc(page, WM_BATTERY_START_TIMER, 0, 0));
    const DWORD start = GetTickCount();
    // What a busy machine may add to the wait for a tick (more under a sanitizer).
    const DWORD slack = 700u * static_cast<DWORD>(platform::testing::RealTimeScale());
    for (DWORD tick = 1; tick <= 2; ++tick) {
        SCOPED_TRACE(tick);
        MSG timer{};
        ASSERT_TRUE(platform::testing::WaitReal(
            [&] { return PeekMessageW(&timer, page, WM_TIMER, WM_TIMER, PM_REMOVE) != 0; },
            std::chrono::seconds(10), std::chrono::milliseconds(1)));
        const DWORD since = GetTickCount() - start;
        EXPECT_EQ(timer.wParam, 1u);
        EXPECT_GE(since, tick * 1000u - 10u);
        EXPECT_LT(since, tick * 1000u + slack);
    }
    BatteryPageProc(page, WM_DESTROY, 0, 0);
    DestroyWindow(page);
}

}  // namespace
