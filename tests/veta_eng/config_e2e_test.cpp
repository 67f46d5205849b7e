// The configuration page of the test build end to end: the suite comes from a storage card
// (Autorun copies it and starts Veta), a person taps the "Config" tab, passes the access-code
// gate on its keypad, picks tests, gathers command lines by "Setting..." (one holding a line feed
// is refused) and saves; the Component page runs as before; the card is write-protected, then
// too full for the file, then writable again; the rows are removed and the empty list saved; then
// the card is pulled.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "device/tests/common/result_store.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temp_folder.h"
#include "platform/ui/screen_frontend.h"
#include "tests/screen_text/screen_text.h"
#include "tests/suite/suite_handheld.h"

namespace fs = std::filesystem;

namespace {

using suite_e2e::ReadWholeFile;

std::string Utf16(std::string_view text) {
    std::string bytes;
    for (char c : text) bytes += {c, '\0'};
    return bytes;
}

class ConfigOnTheHandheld : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(Card());
        Put(AUTORUN_PROGRAM, "Autorun.exe");
        Put(VETA_ENG_PROGRAM, "VETA.exe");
        Put(RESULT_WRITER, "Button.exe");
        Put(RESULT_WRITER, "Buildcheck.exe");
        std::ofstream(Card() / "Button.cfg") << "item=Button\ncode=0x80010000\n";
        std::ofstream(Card() / "Buildcheck.cfg")
            << "item=OS Version\ncode=0x80030000\ncmdline=/T 5\n";
        // Its settings leave a command line with a line feed in it ("\n" in the file).
        Put(RESULT_WRITER, "Cellwatch.exe");
        std::ofstream(Card() / "Cellwatch.cfg") << "item=Battery Status\ncmdline=/T 5\\nButton\n";
        ASSERT_TRUE(hh_.Start());
    }
    void TearDown() override { hh_.Stop(); }

    fs::path Card() const { return card_.Path() / "2577"; }
    void Put(const fs::path& program, const std::string& name) const {
        fs::copy_file(program, Card() / name, fs::copy_options::overwrite_existing);
    }
    bool Insert(const std::string& how = "") const {
        return hh_.Control().Ok("card insert cf " + card_.String() + (how.empty() ? "" : " " + how));
    }
    std::string Runs() const { return ReadWholeFile(hh_.HostFile("Temp/result_writer.log")); }
    // Picks a test in the component box: its arrow, just left of "+", opens the list, which shows
    // as much of each name as its width takes.
    bool PickComponent(const std::string& name) const {
        const auto plus = screen_text::FindInk(hh_.Screenshot(), "+", {0, 0, 0});
        return plus && hh_.Tap(plus->first - 16, plus->second + 7) && hh_.TapText(name);
    }
    // Taps "-", the small button at the left of the lower "Setting..." (its label is found as a
    // whole glyph on the button's white: a bar alone is no label's ink).
    bool TapRemove() const {
        std::optional<std::pair<int, int>> lowest;
        for (int y = 0;;) {
            const auto at = hh_.InkBelow("ettin", y);
            if (!at) break;
            lowest = at;
            y = at->second + 1;
        }
        if (!lowest) return false;
        // Looked for on that row only (a short stretch of a frame line above could pass for one).
        const emulator::RgbImage screen = hh_.Screenshot();
        const int top = std::max(0, lowest->second - 8);
        emulator::RgbImage row{screen.width, std::min(screen.height - top, 32), {}};
        row.pixels.assign(screen.pixels.begin() + top * screen.width,
                          screen.pixels.begin() + (top + row.height) * screen.width);
        const auto minus = screen_text::FindText(row, "-", {0, 0, 0}, {255, 255, 255});
        return minus && minus->first < lowest->first &&
               hh_.Tap(minus->first + 4, top + minus->second + 7);
    }
    // Veta started by the card's Autorun, its Component tab on the screen.
    bool VetaUp() const {
        return hh_.WaitFor([&] { return hh_.HasProgram("\\Veta\\Veta.exe|QOX "); }) &&
               hh_.FindOnScreen("Test Item").has_value();
    }
    bool Shows(const std::string& text) const { return hh_.FindOnScreen(text).has_value(); }
    bool TapKey(char digit) const { return hh_.TapLabel(std::string(1, digit)); }

    // Veta closed as a person does: Esc, then "No" to the reboot question.
    bool CloseVeta() const {
        return hh_.Control().Command("key 0x1B") == "ok" && Shows("System will") &&
               hh_.TapLabel("No") &&
               hh_.WaitFor([&] { return hh_.LacksProgram("\\Veta\\Veta.exe|"); });
    }
    bool StartVeta() const {
        return hh_.Control().Command("run /Veta/Veta.exe").rfind("ok pid=", 0) == 0 &&
               Shows("Test Item");
    }
    // Taps the "Config" tab: true when the page opened at once, false when the gate asks.
    std::optional<bool> OpenConfig() const {
        if (!hh_.TapTab("Config")) return std::nullopt;
        std::optional<bool> opened;
        hh_.WaitFor([&] {
            const auto screen = hh_.Screenshot();
            if (screen_text::FindText(screen, "Selected", {0, 0, 0}, {255, 255, 255}))
                opened = true;
            if (screen_text::FindText(screen, "If entered", {0, 0, 0}, {255, 255, 255}))
                opened = false;
            return opened.has_value();
        });
        return opened;
    }
    // The "Config" tab is gone from the sheet: the gate's box went, and the tab row, looked
    // through from end to end, holds no "Config".
    bool ConfigGone() const {
        return hh_.WaitFor([&] {
            return !screen_text::FindText(hh_.Screenshot(), "If entered", {0, 0, 0},
                                          {255, 255, 255});
        }) && hh_.RowHoldsTab("Config") == false;
    }

    platform::testing::TempFolder card_{"eng_card"};
    suite_e2e::SuiteHandheld hh_;
};

TEST_F(ConfigOnTheHandheld, TheGateOpensThePageWhichSavesTheTestsToCardAndSuiteFolder) {
    ASSERT_TRUE(Insert());
    ASSERT_TRUE(VetaUp()) << hh_.Control().Command("ps");

    // The gate: the code typed on the keypad, the box ticked, OK.
    ASSERT_TRUE(hh_.TapTab("Config"));
    ASSERT_TRUE(Shows("If entered"));
    for (char digit : std::string("40725586")) ASSERT_TRUE(TapKey(digit)) << digit;
    ASSERT_TRUE(hh_.TapText("If entered"));
    ASSERT_TRUE(hh_.TapLabel("OK"));
    ASSERT_TRUE(Shows("Selected"));
    EXPECT_EQ(ReadWholeFile(Card() / "VETAPASS.COD"), Utf16("0x026D6C52") + std::string(2, '\0'));

    // Button (the box's first entry) added; OS Version picked, its settings gathered, added.
    ASSERT_TRUE(hh_.TapLabel("+"));
    ASSERT_TRUE(PickComponent("OS Version")) << hh_.LastTapAnswer();
    ASSERT_TRUE(hh_.TapLabel("ettin"));
    ASSERT_TRUE(Shows("/T 5"));
    EXPECT_NE(Runs().find("Buildcheck.exe| /P"), std::string::npos);
    ASSERT_TRUE(hh_.TapLabel("+"));
    ASSERT_TRUE(Shows("OS Version /T 5"));
    ASSERT_TRUE(hh_.TapLabel("Save"));
    const std::string expected = Utf16("Button\nOS Version /T 5\n") + std::string(2, '\0');
    ASSERT_TRUE(hh_.WaitFor([&] { return ReadWholeFile(Card() / "VETACFG") == expected; }))
        << ReadWholeFile(Card() / "VETACFG");
    ASSERT_TRUE(
        hh_.WaitFor([&] { return ReadWholeFile(hh_.HostFile("Veta/VETACFG")) == expected; }));

    // The Component page has read the file again, and its list still shows the present programs
    // (it lists a configuration only when there is nothing else): Start runs OS Version as listed,
    // without the saved "/T 5".
    ASSERT_TRUE(hh_.TapTab("Component"));
    ASSERT_TRUE(hh_.TapLabel("Start"));
    const screen_text::Rgb blue{0, 0, 255}, white{255, 255, 255};
    const auto verdict = [&] {
        return screen_text::FindText(hh_.Screenshot(), "PASS", blue, white, 3).has_value();
    };
    ASSERT_TRUE(hh_.WaitFor(verdict)) << Runs();
    EXPECT_NE(Runs().find("Buildcheck.exe|\n"), std::string::npos) << Runs();
    EXPECT_EQ(Runs().find("Buildcheck.exe|/T 5"), std::string::npos) << Runs();
    ASSERT_EQ(hh_.Control().Command("press pad-centre"), "ok");
    ASSERT_TRUE(hh_.WaitFor([&] { return !verdict(); }));
    ASSERT_TRUE(hh_.TapTab("Config"));
    ASSERT_TRUE(Shows("Selected"));

    // Battery Status: its program leaves a command line with a line feed, which is refused; the
    // test is added without one.
    ASSERT_TRUE(PickComponent("Battery St")) << hh_.LastTapAnswer();
    ASSERT_TRUE(hh_.TapLabel("ettin"));
    ASSERT_TRUE(hh_.WaitFor([&] { return Runs().find("Cellwatch.exe| /P") != std::string::npos; }));
    ASSERT_TRUE(Shows("Selected"));
    ASSERT_TRUE(hh_.TapLabel("+"));
    const std::string three =
        Utf16("Button\nOS Version /T 5\nBattery Status\n") + std::string(2, '\0');

    // The card write-protected: the write fails, both files keep the saved list.
    ASSERT_TRUE(hh_.Control().Ok("card remove cf"));
    ASSERT_TRUE(Insert("ro"));
    ASSERT_TRUE(hh_.TapLabel("Save"));
    ASSERT_TRUE(Shows("Write to storage"));
    ASSERT_TRUE(hh_.TapLabel("OK"));
    EXPECT_EQ(ReadWholeFile(hh_.HostFile("Veta/VETACFG")), expected);
    EXPECT_EQ(ReadWholeFile(Card() / "VETACFG"), expected);

    // A card with room for part of the file only: what was written goes, the suite folder keeps
    // its file.
    ASSERT_TRUE(hh_.Control().Ok("card remove cf"));
    ASSERT_TRUE(Insert("free=10"));
    ASSERT_TRUE(hh_.TapLabel("Save"));
    ASSERT_TRUE(Shows("Write to storage"));
    ASSERT_TRUE(hh_.TapLabel("OK"));
    EXPECT_FALSE(fs::exists(Card() / "VETACFG")) << ReadWholeFile(Card() / "VETACFG").size();
    EXPECT_EQ(ReadWholeFile(hh_.HostFile("Veta/VETACFG")), expected);

    // Writable again: Battery Status is saved on a line of its own, without command line.
    ASSERT_TRUE(hh_.Control().Ok("card remove cf"));
    ASSERT_TRUE(Insert());
    ASSERT_TRUE(hh_.TapLabel("Save"));
    ASSERT_TRUE(hh_.WaitFor([&] { return ReadWholeFile(Card() / "VETACFG") == three; }))
        << ReadWholeFile(Card() / "VETACFG");
    ASSERT_TRUE(hh_.WaitFor([&] { return ReadWholeFile(hh_.HostFile("Veta/VETACFG")) == three; }));

    // Every row selected and removed with "-": the empty list is saved as two bytes.
    for (const char* row : {"Button", "OS Version /T 5", "Battery Status"}) {
        ASSERT_TRUE(hh_.TapLowestLabel(row)) << row;
        ASSERT_TRUE(TapRemove()) << row;
        // Gone from the list (below "Selected  Items:"; the box above may show the same name),
        // selected (white) or not, before the next row is looked for.
        ASSERT_TRUE(hh_.WaitFor([&] {
            const auto whole = hh_.Screenshot();
            const auto label = screen_text::FindInk(whole, "Selected", {0, 0, 0});
            if (!label) return false;
            emulator::RgbImage screen{whole.width, whole.height - label->second, {}};
            screen.pixels.assign(whole.pixels.begin() + label->second * whole.width,
                                 whole.pixels.end());
            return !screen_text::FindInk(screen, row, {0, 0, 0}) &&
                   !screen_text::FindInk(screen, row, {255, 255, 255});
        })) << row;
    }
    ASSERT_TRUE(hh_.TapLabel("Save"));
    const std::string empty(2, '\0');
    ASSERT_TRUE(hh_.WaitFor([&] { return ReadWholeFile(Card() / "VETACFG") == empty; }))
        << ReadWholeFile(Card() / "VETACFG").size();
    ASSERT_TRUE(hh_.WaitFor([&] { return ReadWholeFile(hh_.HostFile("Veta/VETACFG")) == empty; }));

    // The card pulled: the reason under its caption, and the page goes.
    ASSERT_TRUE(hh_.Control().Ok("card remove cf"));
    ASSERT_TRUE(hh_.TapLabel("Save"));
    ASSERT_TRUE(Shows("Storage Card may"));
    const screen_text::Rgb band = emulator::Rgb565ToRgb(ui::screen::kCaptionBand);
    EXPECT_TRUE(hh_.FindOnScreen("Config page would be removed", white, band));
    ASSERT_TRUE(hh_.TapLabel("OK"));
    ASSERT_TRUE(hh_.WaitFor([&] {
        return !screen_text::FindInk(hh_.Screenshot(), "Selected", {0, 0, 0}).has_value();
    }));
    ASSERT_TRUE(ConfigGone());
}

// The gate's card files and its setting, one Veta run each: the right files open the page at
// once, others ask; a wrong entry and Cancel remove the page; another "AccessCode" refuses the old
// file, 0 keeps the default.
TEST_F(ConfigOnTheHandheld, TheGateTakesTheCardsCodeFileByTheAccessCodeSetting) {
    ASSERT_TRUE(Insert());
    ASSERT_TRUE(VetaUp()) << hh_.Control().Command("ps");
    ASSERT_EQ(OpenConfig(), false);
    ASSERT_TRUE(TapKey('1'));
    ASSERT_TRUE(hh_.TapLabel("OK"));
    ASSERT_TRUE(ConfigGone()) << "a wrong entry leaves the page";
    EXPECT_FALSE(fs::exists(Card() / "VETAPASS.COD"));
    ASSERT_TRUE(CloseVeta());

    const struct {
        const char* name;
        std::string bytes;
        bool opens;
    } files[] = {
        {"written form", Utf16("0x026D6C52") + std::string(2, '\0'), true},
        {"decimal", Utf16("40725586"), true},
        {"lower-case hex", Utf16("0x26d6c52"), true},
        {"18 digits filling 36 bytes", Utf16("0x00000000026D6C52") + Utf16("99"), true},
        {"another number", Utf16("40725587"), false},
        {"empty", "", false},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        std::ofstream(Card() / "VETAPASS.COD", std::ios::binary | std::ios::trunc) << f.bytes;
        ASSERT_TRUE(StartVeta());
        ASSERT_EQ(OpenConfig(), f.opens);
        if (!f.opens) {
            // Cancel: the page goes; the next run asks again.
            ASSERT_TRUE(hh_.TapLabel("Cancel"));
            ASSERT_TRUE(ConfigGone());
        }
        ASSERT_TRUE(CloseVeta());
    }

    const std::string written = Utf16("0x026D6C52") + std::string(2, '\0');
    std::ofstream(Card() / "VETAPASS.COD", std::ios::binary | std::ios::trunc) << written;
    const struct {
        DWORD setting;
        bool opens;
    } settings[] = {{12345, false}, {0, true}, {0xFFFFFFFF, true}};
    for (const auto& c : settings) {
        SCOPED_TRACE(c.setting);
        ASSERT_TRUE(
            hh_.SetDword(HKEY_LOCAL_MACHINE, u"Software\\Kambrel\\VETA", u"AccessCode", c.setting));
        ASSERT_TRUE(StartVeta());
        ASSERT_EQ(OpenConfig(), c.opens);
        if (!c.opens) {
            ASSERT_TRUE(hh_.TapLabel("Cancel"));
        }
        ASSERT_TRUE(CloseVeta());
    }
}

}  // namespace
