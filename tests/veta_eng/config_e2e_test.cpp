// The configuration page of the test build end to end: the suite comes from a storage card
// (Autorun copies it and starts Veta), a person taps the "Config" tab, passes the access-code
// gate on its keypad, picks tests, gathers a command line by "Setting..." and saves; then the card
// is write-protected, then pulled. (A command line with a line feed is refused: config_page_test.)
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "device/tests/common/result_store.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temp_folder.h"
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
        ASSERT_TRUE(hh_.Start());
    }
    void TearDown() override { hh_.Stop(); }

    fs::path Card() const { return card_.Path() / "2577"; }
    void Put(const fs::path& program, const std::string& name) const {
        fs::copy_file(program, Card() / name, fs::copy_options::overwrite_existing);
    }
    bool Insert(bool readOnly = false) const {
        return hh_.Control().Ok("card insert cf " + card_.String() + (readOnly ? " ro" : ""));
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
    // The box's arrow, just left of "+", opens its list.
    const auto plus = screen_text::FindInk(hh_.Screenshot(), "+", {0, 0, 0});
    ASSERT_TRUE(plus);
    ASSERT_TRUE(hh_.Tap(plus->first - 16, plus->second + 7)) << hh_.LastTapAnswer();
    ASSERT_TRUE(hh_.TapText("OS Version"));
    ASSERT_TRUE(hh_.TapLabel("ettin"));
    ASSERT_TRUE(Shows("/T 5"));
    EXPECT_NE(ReadWholeFile(hh_.HostFile("Temp/result_writer.log")).find("Buildcheck.exe| /P"),
              std::string::npos);
    ASSERT_TRUE(hh_.TapLabel("+"));
    ASSERT_TRUE(Shows("OS Version /T 5"));
    ASSERT_TRUE(hh_.TapLabel("Save"));
    const std::string expected = Utf16("Button\nOS Version /T 5\n") + std::string(2, '\0');
    ASSERT_TRUE(hh_.WaitFor([&] { return ReadWholeFile(Card() / "VETACFG") == expected; }))
        << ReadWholeFile(Card() / "VETACFG");
    ASSERT_TRUE(
        hh_.WaitFor([&] { return ReadWholeFile(hh_.HostFile("Veta/VETACFG")) == expected; }));

    // The card write-protected: the write fails, the suite folder keeps its file.
    ASSERT_TRUE(hh_.Control().Ok("card remove cf"));
    ASSERT_TRUE(Insert(true));
    ASSERT_TRUE(hh_.TapLabel("Save"));
    ASSERT_TRUE(Shows("Write to storage"));
    ASSERT_TRUE(hh_.TapLabel("OK"));
    EXPECT_EQ(ReadWholeFile(hh_.HostFile("Veta/VETACFG")), expected);
    EXPECT_EQ(ReadWholeFile(Card() / "VETACFG"), expected);

    // The card pulled: the reason, and the page goes.
    ASSERT_TRUE(hh_.Control().Ok("card remove cf"));
    ASSERT_TRUE(hh_.TapLabel("Save"));
    ASSERT_TRUE(Shows("Storage Card may"));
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
