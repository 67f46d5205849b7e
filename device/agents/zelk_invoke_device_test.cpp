// ZELKInvoke's exports that act on the handheld, called in this process as the agent host calls
// them, on a handheld state folder made for each test: the frame-buffer text, the backup window
// and the restarts (whose requests a stand-in control socket refuses, as a handheld that cannot
// restart would).

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>

#include "device/agents/screen_printer.h"
#include "device/agents/testing_control_stub.h"
#include "emulator/bootloader/boot.h"
#include "emulator/state_folder.h"
#include "platform/ce/ce.h"
#include "platform/ce/module.h"
#include "platform/core/debug.h"
#include "platform/core/le.h"
#include "platform/core/memory.h"
#include "platform/registry/registry.h"
#include "platform/testing/temp_folder.h"
#include "platform/ui/screen_frontend.h"
#include "platform/ui/view.h"
#include "shared/device_records.h"
#include "shared/screen_font.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Block = std::array<std::uint8_t, 4>;

ce::Module& Agent() {
    static std::unique_ptr<ce::Module> module = [] {
        std::string why;
        auto m = ce::Module::LoadPrivateCopy(ZELK_INVOKE_MODULE, "/tmp", &why);
        if (!m) ADD_FAILURE() << why;
        return m;
    }();
    return *module;
}

struct Answer {
    HRESULT hr = E_FAIL;
    DWORD cbOut = 0xDEAD;
    Bytes bytes;
};

Bytes ShowRequest(const std::string& text, DWORD frameBuffer = 0) {
    Bytes b((text.size() & ~std::size_t{3}) + 16, 0);
    le::Put32(b.data(), frameBuffer);
    std::memcpy(b.data() + 8, text.data(), text.size());
    return b;
}

Bytes Words(std::initializer_list<DWORD> words) {
    Bytes b;
    for (DWORD w : words) {
        b.resize(b.size() + 4);
        le::Put32(b.data() + b.size() - 4, w);
    }
    return b;
}

const Bytes kAll = {'A', 0, 'L', 0, 'L', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

class AgentDeviceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::ofstream(dir_ / "profile.txt") << "flash_size = 0x100000\n";
        emulator::StateFolder state(dir_);
        std::string why;
        ASSERT_TRUE(state.Ensure(&why)) << why;
        ASSERT_TRUE(state.BootOs(nullptr, &why)) << why;
        ce::SetStateDir(dir_);
        ce::ResetForTesting();
        ce::ForgetInterruptsForTesting();
        ASSERT_TRUE(platform::registry::UseHive(state.RegistryFile().string()));
    }
    void TearDown() override {
        ui::screen::StopScreenFrontend();
        platform::registry::UseHive((dir_ / "gone.db").string());
        ce::ResetForTesting();
    }

    // Calls an export with `input` in a block of its own (cbInput may claim less).
    Answer Call(const char* name, const Bytes& input, std::optional<DWORD> cbInput = {}) {
        auto fn = reinterpret_cast<RapiAgentFunction>(Agent().Export(name));
        EXPECT_NE(fn, nullptr) << name;
        if (!fn) return {};
        const std::size_t before = platform::LiveLocalBlocks();
        BYTE* block = nullptr;
        if (!input.empty()) {
            block = static_cast<BYTE*>(LocalAlloc(LPTR, input.size()));
            std::memcpy(block, input.data(), input.size());
        }
        Answer a;
        BYTE* out = nullptr;
        a.hr =
            fn(cbInput.value_or(static_cast<DWORD>(input.size())), block, &a.cbOut, &out, nullptr);
        EXPECT_EQ(platform::LiveLocalBlocks(), before + (out ? 1 : 0)) << name << " kept a block";
        if (out) {
            a.bytes.assign(out, out + a.cbOut);
            LocalFree(out);
        }
        return a;
    }

    std::vector<std::uint16_t> Screen() {
        Bytes raw(kFrameBufferBytes);
        EXPECT_TRUE(ce::PhysRead(kDefaultFrameBuffer, raw));
        std::vector<std::uint16_t> px(raw.size() / 2);
        for (std::size_t i = 0; i < px.size(); ++i) px[i] = le::Get16(&raw[2 * i]);
        return px;
    }
    void FillScreen(std::uint16_t colour) {
        Bytes raw(kFrameBufferBytes);
        for (std::size_t i = 0; i < raw.size(); i += 2) le::Put16(&raw[i], colour);
        ASSERT_TRUE(ce::PhysWrite(kDefaultFrameBuffer, raw));
    }
    Block BootBlock() {
        Block b{};
        EXPECT_TRUE(emulator::ReadBootModeBlock(emulator::StateFolder(dir_), &b));
        return b;
    }
    // Edge-detect status bits are set by the pins, not by writes: the test sets them in the
    // register file behind the mapping.
    void SetEdgeStatus(DWORD bits) {
        std::fstream f(emulator::StateFolder(dir_).RegisterFile(),
                       std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(0xC);
        std::uint8_t raw[4];
        le::Put32(raw, bits);
        f.write(reinterpret_cast<const char*>(raw), 4);
    }
    DWORD Reg(DWORD address) {
        DWORD v = 0;
        EXPECT_TRUE(ce::Read32(address, &v));
        return v;
    }

    // The handheld's state folder; its sockets want a short path.
    platform::testing::TempFolder temp_{"zelk-dev", "/tmp"};
    const std::filesystem::path dir_ = temp_.Path();
};

constexpr std::uint16_t kInk = 0x8080;

// Whether the cell (column, line) of the screen holds the glyph of `ch` in the text colour.
// `width`: the pixels of a row, as the screen is turned (240 portrait, 320 landscape).
::testing::AssertionResult CellShows(const std::vector<std::uint16_t>& px, int column, int line,
                                     unsigned char ch, int width = 240) {
    const auto& g = screen_font::GlyphOf(ch);
    for (int y = 0; y < 15; ++y)
        for (int x = 0; x < 8; ++x) {
            const std::uint16_t want = screen_font::PixelSet(g, x, y) ? kInk : 0xFFFF;
            const std::uint16_t got =
                px[static_cast<std::size_t>(line * 15 + y) * static_cast<std::size_t>(width) +
                   static_cast<std::size_t>(column * 8 + x)];
            if (got != want)
                return ::testing::AssertionFailure()
                       << "cell " << column << "," << line << " pixel " << x << "," << y << " is "
                       << got << ", not " << want << " of '" << ch << "'";
        }
    return ::testing::AssertionSuccess();
}

// Pixels outside the listed cells are white.
std::size_t NonWhiteOutside(const std::vector<std::uint16_t>& px,
                            const std::vector<std::pair<int, int>>& cells, int width = 240) {
    const int height = static_cast<int>(px.size()) / width;
    const int drawn = height / 15 * 15;  // the rows text cells cover
    std::size_t n = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            bool inCell = false;
            for (auto [c, l] : cells) inCell = inCell || (x / 8 == c && y / 15 == l && y < drawn);
            if (!inCell && px[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                              static_cast<std::size_t>(x)] != 0xFFFF)
                ++n;
        }
    return n;
}

TEST(ScreenFont, PrintableGlyphsAreDrawnAndTheRestBlank) {
    for (int c = 0; c < 256; ++c) {
        const auto& g = screen_font::GlyphOf(static_cast<unsigned char>(c));
        int set = 0;
        for (auto row : g) set += __builtin_popcount(row);
        if (c > 0x20 && c < 0x7F)
            EXPECT_GT(set, 0) << "character " << c;
        else
            EXPECT_EQ(set, 0) << "character " << c;
        // Row 0 and the outer columns stay clear, so neighbours never touch.
        EXPECT_EQ(g[0], 0) << c;
        for (auto row : g) EXPECT_EQ(row & 0x81, 0) << c;
    }
    // Distinct characters look distinct.
    EXPECT_NE(screen_font::GlyphOf('O'), screen_font::GlyphOf('0'));
    EXPECT_NE(screen_font::GlyphOf('l'), screen_font::GlyphOf('1'));
    EXPECT_NE(screen_font::GlyphOf('|'), screen_font::GlyphOf('!'));
}

TEST_F(AgentDeviceTest, ShowStringClearsTheScreenAndDrawsTheTextInItsCells) {
    FillScreen(0x1234);
    Answer a = Call("FnZELKShowString", ShowRequest("Hi%\nK"));
    EXPECT_EQ(a.hr, E_FAIL);  // the export reports failure in every case
    EXPECT_TRUE(a.bytes.empty());
    auto px = Screen();
    EXPECT_TRUE(CellShows(px, 0, 0, 'H'));
    EXPECT_TRUE(CellShows(px, 1, 0, 'i'));
    EXPECT_TRUE(CellShows(px, 2, 0, '%'));  // a percent sign is only a glyph
    EXPECT_TRUE(CellShows(px, 0, 1, 'K'));
    EXPECT_EQ(NonWhiteOutside(px, {{0, 0}, {1, 0}, {2, 0}, {0, 1}}), 0u);
}

TEST_F(AgentDeviceTest, LongTextsWrapAndTheTwentySecondLineScrolls) {
    // 31 characters: the 31st goes to line 1.
    std::string wide(30, 'A');
    wide += 'B';
    Call("FnZELKShowString", ShowRequest(wide));
    auto px = Screen();
    EXPECT_TRUE(CellShows(px, 29, 0, 'A'));
    EXPECT_TRUE(CellShows(px, 0, 1, 'B'));

    // 22 lines: line "0" scrolls away, line "21" is drawn on line 20, rows 315-319 untouched.
    FillScreen(0x0001);
    std::string text;
    for (int i = 0; i < 22; ++i) text += std::string(1, static_cast<char>('a' + i)) + "\n";
    text.pop_back();
    Call("FnZELKShowString", ShowRequest(text));
    px = Screen();
    EXPECT_TRUE(CellShows(px, 0, 0, 'b'));
    EXPECT_TRUE(CellShows(px, 0, 19, 'u'));
    EXPECT_TRUE(CellShows(px, 0, 20, 'v'));
    EXPECT_EQ(px[317 * 240 + 5], 0xFFFF);  // cleared with the whole screen, never drawn
}

// The printer lays its text out as the screen is turned, as every program's drawing is: rows of
// 320 pixels, 40 columns by 16 lines in landscape (90 and 270 degrees); 30 by 21 upright or upside
// down (180).
TEST_F(AgentDeviceTest, ShowStringFollowsTheScreensTurn) {
    struct Case {
        int degrees;
        int width, columns, lines;
    } cases[] = {{90, 320, 40, 16}, {270, 320, 40, 16}, {180, 240, 30, 21}, {0, 240, 30, 21}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.degrees);
        std::string why;
        ASSERT_TRUE(emulator::StateFolder(dir_).TurnScreen(c.degrees, &why)) << why;
        // A full line and one more character: the last column is the screen's.
        FillScreen(0x1234);
        Call("FnZELKShowString", ShowRequest(std::string(c.columns, 'A') + "B"));
        auto px = Screen();
        EXPECT_TRUE(CellShows(px, 0, 0, 'A', c.width));
        EXPECT_TRUE(CellShows(px, c.columns - 1, 0, 'A', c.width));
        EXPECT_TRUE(CellShows(px, 0, 1, 'B', c.width));
        std::vector<std::pair<int, int>> cells{{0, 1}};
        for (int i = 0; i < c.columns; ++i) cells.emplace_back(i, 0);
        EXPECT_EQ(NonWhiteOutside(px, cells, c.width), 0u);

        // One line more than the screen holds: the first scrolls away, the last is on the last.
        std::string text;
        for (int i = 0; i <= c.lines; ++i)
            text += std::string(1, static_cast<char>('a' + i)) + "\n";
        text.pop_back();
        Call("FnZELKShowString", ShowRequest(text));
        px = Screen();
        EXPECT_TRUE(CellShows(px, 0, 0, 'b', c.width));
        EXPECT_TRUE(
            CellShows(px, 0, c.lines - 1, static_cast<unsigned char>('a' + c.lines), c.width));
        std::vector<std::pair<int, int>> column;
        for (int l = 0; l < c.lines; ++l) column.emplace_back(0, l);
        EXPECT_EQ(NonWhiteOutside(px, column, c.width), 0u);
    }
}

TEST_F(AgentDeviceTest, ShowStringReadsNothingBeyondItsBlockAndWritesOnlyTheFrameBuffer) {
    // The block claims less than it holds: only the bytes inside it are drawn.
    FillScreen(0x1234);
    Bytes req = ShowRequest("ABCDEFGH");
    Call("FnZELKShowString", req, 10);
    auto px = Screen();
    EXPECT_TRUE(CellShows(px, 0, 0, 'A'));
    EXPECT_TRUE(CellShows(px, 1, 0, 'B'));
    EXPECT_EQ(NonWhiteOutside(px, {{0, 0}, {1, 0}}), 0u);

    struct Case {
        const char* what;
        Bytes input;
        std::optional<DWORD> cb;
    } cases[] = {
        {"no room for the words", Bytes{0, 0, 0, 0, 0, 0, 0}, {}},
        {"another address", ShowRequest("X", 0xBE042002), {}},
        {"the flash", ShowRequest("X", 0x80000000), {}},
        {"an unmapped address", ShowRequest("X", 0x12345678), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FillScreen(0x1234);
        Answer a = Call("FnZELKShowString", c.input, c.cb);
        EXPECT_EQ(a.hr, E_FAIL);
        auto after = Screen();
        EXPECT_TRUE(std::all_of(after.begin(), after.end(), [](auto p) { return p == 0x1234; }))
            << "something was drawn";
    }
}

TEST_F(AgentDeviceTest, PrinterFormatter) {
    zelk::ScreenPrinter p;
    ASSERT_TRUE(p.Select(0));
    struct Case {
        std::string format;
        std::vector<zelk::FormatArg> args;
        std::string shown;
    } cases[] = {
        {"n=%d", {std::int32_t{-42}}, "n=-42"},
        {"%f", {3.149}, "3.14"},
        {"%f", {-0.5}, "-0.50"},
        {"%f|%f", {2.999, 0.0}, "2.99|0.00"},
        {"%s!", {std::string_view("ok")}, "ok!"},
        {"100%%", {}, "100%"},
        {"%x", {}, "x"},
        {"%d%s", {}, "%d%s"},                    // no argument: as written
        {"%d", {std::string_view("no")}, "%d"},  // another kind: as written
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        p.Clear();
        p.Home();
        // The initializer list of the call is built from the case's arguments.
        switch (c.args.size()) {
            case 0:
                p.Format(c.format, {}, kInk);
                break;
            case 1:
                p.Format(c.format, {c.args[0]}, kInk);
                break;
            default:
                p.Format(c.format, {c.args[0], c.args[1]}, kInk);
                break;
        }
        EXPECT_EQ(p.Column(), static_cast<int>(c.shown.size()));
        for (std::size_t i = 0; i < c.shown.size(); ++i) {
            const auto& g = screen_font::GlyphOf(static_cast<unsigned char>(c.shown[i]));
            for (int y = 0; y < 15; ++y)
                for (int x = 0; x < 8; ++x)
                    ASSERT_EQ(p.Pixel(static_cast<int>(i) * 8 + x, y),
                              screen_font::PixelSet(g, x, y) ? kInk : 0xFFFF)
                        << "character " << i;
        }
    }
}

TEST_F(AgentDeviceTest, BackupWindowShowsMasksAndSpinsThenStops) {
    const DWORD icmr = 0xFFFFFFFF;
    ASSERT_TRUE(ce::Write32(kRegICMR, icmr));
    platform::ClearDebugOutput();
    Answer start = Call("FnStartBackup", kAll);
    ASSERT_EQ(start.hr, S_OK);
    ASSERT_EQ(start.bytes.size(), 4u);
    EXPECT_TRUE(platform::DebugOutputContains("FnStartBackup"));
    const DWORD handle = le::Get32(start.bytes.data());
    HWND hwnd = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(handle));
    ASSERT_TRUE(IsWindow(hwnd));
    EXPECT_EQ(Reg(kRegICMR), icmr & ~0x500u);

    auto view = ui::ViewOf(hwnd);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->caption, u"Backup ROM");
    ASSERT_NE(view->ControlByText(u"Copying and saving ROM image..."), nullptr);
    EXPECT_EQ(view->Control(1000)->text, u"");
    // Full screen over the task bar.
    EXPECT_EQ(view->rect.left, 0);
    EXPECT_EQ(view->rect.top, 0);
    EXPECT_EQ(ui::screen::FrontDialog(), hwnd);

    const std::u16string spins[] = {u"\\", u"|", u"/", u"-", u"\\"};
    for (DWORD step = 0; step < 5; ++step) {
        EXPECT_EQ(Call("FnBackupProgress", Words({handle, step})).hr, S_OK);
        EXPECT_EQ(ui::ViewOf(hwnd)->Control(1000)->text, spins[step]) << step;
    }
    // A request too short for its step is refused and changes nothing.
    EXPECT_EQ(Call("FnBackupProgress", Words({handle, 1}), 6).hr, E_FAIL);
    EXPECT_EQ(ui::ViewOf(hwnd)->Control(1000)->text, u"\\");

    // Edges of GPIO 0 and 1 pending: the stop clears that of GPIO 0 alone.
    SetEdgeStatus(0x3);
    ASSERT_EQ(Reg(kRegGEDR0), 0x3u);
    EXPECT_EQ(Call("FnStopBackup", Words({handle})).hr, S_OK);
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_EQ(Reg(kRegICMR), icmr);
    EXPECT_EQ(Reg(kRegGEDR0), 0x2u);
    EXPECT_TRUE(ce::LastIdleTimerReset().has_value());
}

TEST_F(AgentDeviceTest, StopBackupRestoresTheInterruptsWhateverItIsGiven) {
    for (auto input : {Words({0x7FFF0000}), Bytes{1, 2}}) {
        ASSERT_TRUE(ce::Write32(kRegICMR, 0xFFFFFAFF));
        Answer a = Call("FnStopBackup", input);
        EXPECT_EQ(a.hr, input.size() >= 4 ? S_OK : E_FAIL);
        EXPECT_EQ(Reg(kRegICMR), 0xFFFFFFFFu);
    }
}

TEST_F(AgentDeviceTest, StartBackupWithoutAWindowStillMasksAndAnswersHandleZero) {
    ASSERT_TRUE(ce::Write32(kRegICMR, 0xFFFFFFFF));
    ui::FailNextWindowCreations(1);
    Answer start = Call("FnStartBackup", kAll);
    ui::FailNextWindowCreations(0);
    EXPECT_EQ(start.hr, S_OK);
    ASSERT_EQ(start.bytes.size(), 4u);
    EXPECT_EQ(start.cbOut, 4u);
    EXPECT_EQ(le::Get32(start.bytes.data()), 0u);
    EXPECT_EQ(Reg(kRegICMR), 0xFFFFFAFFu);
    // The stop of that backup skips the window and still lets the interrupts back in.
    EXPECT_EQ(Call("FnStopBackup", start.bytes).hr, S_OK);
    EXPECT_EQ(Reg(kRegICMR), 0xFFFFFFFFu);
}

TEST_F(AgentDeviceTest, BackupWindowIsDrawnOnTheScreen) {
    FillScreen(0x0000);
    Answer start = Call("FnStartBackup", kAll);
    ASSERT_EQ(start.hr, S_OK);
    std::vector<std::uint16_t> px(240 * 320);
    ASSERT_TRUE(ui::screen::RenderScreen(px));
    // The caption band at the top, white client area below with some text in black.
    EXPECT_EQ(px[5 * 240 + 200], ui::screen::kCaptionBand);
    std::size_t black = 0;
    for (int y = 40; y < 320; ++y)
        for (int x = 1; x < 239; ++x) black += px[static_cast<std::size_t>(y) * 240 + x] == 0;
    EXPECT_GT(black, 100u);
    Call("FnStopBackup", start.bytes);
}

// A turn of the screen while the backup window shows: it takes the whole turned screen (over the
// task bar) and is drawn there, in each of the four turns.
TEST_F(AgentDeviceTest, BackupWindowTakesTheScreenAsItIsTurned) {
    Answer start = Call("FnStartBackup", kAll);
    ASSERT_EQ(start.hr, S_OK);
    HWND hwnd = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(le::Get32(start.bytes.data())));
    ASSERT_TRUE(IsWindow(hwnd));
    for (const DWORD turn : {DMDO_90, DMDO_180, DMDO_270, DMDO_0}) {
        SCOPED_TRACE(turn);
        DEVMODEW mode{};
        mode.dmSize = sizeof mode;
        mode.dmFields = DM_DISPLAYORIENTATION;
        mode.dmDisplayOrientation = turn;
        ASSERT_EQ(ChangeDisplaySettingsEx(nullptr, &mode, nullptr, 0, nullptr),
                  DISP_CHANGE_SUCCESSFUL);
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
        const int cx = GetSystemMetrics(SM_CXSCREEN), cy = GetSystemMetrics(SM_CYSCREEN);
        EXPECT_EQ(cx, turn == DMDO_90 || turn == DMDO_270 ? 320 : 240);
        RECT r{};
        ASSERT_TRUE(GetWindowRect(hwnd, &r));
        EXPECT_EQ(r, (RECT{0, 0, cx, cy}));
        std::vector<std::uint16_t> px(static_cast<std::size_t>(cx * cy));
        ASSERT_TRUE(ui::screen::RenderScreen(px));
        EXPECT_EQ(px[static_cast<std::size_t>(5 * cx + cx - 20)], ui::screen::kCaptionBand)
            << "the caption band reaches across the turned screen";
        std::size_t black = 0;
        for (int y = 30; y < cy; ++y)
            for (int x = 1; x < cx - 1; ++x) black += px[static_cast<std::size_t>(y * cx + x)] == 0;
        EXPECT_GT(black, 100u);
    }
    Call("FnStopBackup", start.bytes);
}

TEST_F(AgentDeviceTest, ColdResetMarksACleanBootAndPutsTheBlockBackWhenNoRestartCame) {
    zelk::testing::RefusingControl control(dir_);
    const Block before{0x42, 0, 0, 0};
    ASSERT_TRUE(emulator::WriteBootModeBlock(emulator::StateFolder(dir_), before));
    EXPECT_EQ(Call("ColdReset", kAll).hr, S_OK);
    auto blocks = control.Blocks();
    ASSERT_EQ(blocks.size(), 100u);
    for (const auto& b : blocks) EXPECT_EQ(b, (Block{3, 0, 0xA5, 0xA5}));
    EXPECT_EQ(BootBlock(), before);
}

TEST_F(AgentDeviceTest, WarmResetRemovesTheDriverKeysOnlyWhenGivenABlock) {
    auto make = [](const char16_t* path) {
        HKEY k = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, 0, nullptr, &k, nullptr),
                  ERROR_SUCCESS);
        DWORD v = 1;
        RegSetValueExW(k, u"Dll", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4);
        RegSetValueExW(k, u"Order", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4);
        RegCloseKey(k);
    };
    auto exists = [](const char16_t* path) {
        HKEY k = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, 0, &k) != ERROR_SUCCESS) return false;
        RegCloseKey(k);
        return true;
    };
    const char16_t* removed[] = {u"Drivers\\BuiltIn\\Serial", u"Drivers\\BuiltIn\\usb",
                                 u"Drivers\\BuiltIn\\NDIS",
                                 u"System\\StorageManager\\AutoLoad\\PSM"};
    const char16_t* kept[] = {u"Drivers\\BuiltIn\\Touch",
                              u"System\\StorageManager\\AutoLoad\\FATFS"};
    for (auto p : removed) make(p);
    for (auto p : kept) make(p);

    zelk::testing::RefusingControl control(dir_);
    const Block before = BootBlock();
    Answer a = Call("WarmReset", {}, 0);
    EXPECT_EQ(a.hr, S_OK);
    EXPECT_EQ(a.cbOut, 0u);
    for (auto p : removed) EXPECT_TRUE(exists(p)) << "no block: nothing removed";

    a = Call("WarmReset", Words({1}));
    EXPECT_EQ(a.hr, S_OK);
    EXPECT_EQ(a.cbOut, 0u);
    for (auto p : removed) EXPECT_FALSE(exists(p));
    for (auto p : kept) EXPECT_TRUE(exists(p));
    EXPECT_TRUE(exists(u"Drivers\\BuiltIn"));
    EXPECT_EQ(control.Requests(), 200);
    EXPECT_EQ(BootBlock(), before);  // a warm reset leaves the block alone
}

TEST_F(AgentDeviceTest, Reset2EbootTakesTheInterruptDrivesGpio87AndStartsTheWaitScreen) {
    ASSERT_TRUE(ce::Write32(kRegGPDR2, 0x00000001));
    ASSERT_TRUE(ce::Write32(kRegGPCR2, 0));
    // No wait screen on the handheld: the start fails and the export still answers S_OK.
    EXPECT_EQ(Call("Reset2Eboot", kAll).hr, S_OK);
    EXPECT_TRUE(ce::InterruptTaken(30));
    EXPECT_EQ(Reg(kRegGPCR2), 0x00800000u);
    EXPECT_EQ(Reg(kRegGPDR2), 0x00800001u);
}

}  // namespace
