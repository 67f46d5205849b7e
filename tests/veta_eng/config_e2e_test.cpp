// The configuration page of the test build end to end: the suite comes from a storage card
// (Autorun copies it and starts Veta), a person taps the "Config" tab, passes the access-code
// gate on its keypad, picks tests, gathers a command line by "Setting..." and saves; then the card
// is write-protected, then pulled.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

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
        std::ofstream(Card() / "Buildcheck.cfg") << "item=OS Version\ncode=0x80030000\ncmdline=/T 5\n";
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

    platform::testing::TempFolder card_{"eng_card"};
    suite_e2e::SuiteHandheld hh_;
};

TEST_F(ConfigOnTheHandheld, TheGateOpensThePageWhichSavesTheTestsToCardAndSuiteFolder) {
    ASSERT_TRUE(Insert());
    ASSERT_TRUE(VetaUp()) << hh_.Control().Command("ps");

    // The gate: the code typed on the keypad, the box ticked, OK.
    ASSERT_TRUE(hh_.TapLabel("Config", {255, 255, 255}));
    ASSERT_TRUE(Shows("You must enter"));
    for (char digit : std::string("40725586")) ASSERT_TRUE(TapKey(digit)) << digit;
    ASSERT_TRUE(hh_.TapText("If entered"));
    ASSERT_TRUE(hh_.TapLabel("OK"));
    ASSERT_TRUE(Shows("Component:"));
    EXPECT_EQ(ReadWholeFile(Card() / "VETAPASS.COD"),
              Utf16("0x026D6C52") + std::string(2, '\0'));

    // Button (the box's first entry) added; OS Version picked, its settings gathered, added.
    ASSERT_TRUE(hh_.TapLabel("+"));
    ASSERT_TRUE(hh_.TapText("Button"));  // the box opens its list
    ASSERT_TRUE(hh_.TapText("OS Version"));
    ASSERT_TRUE(hh_.TapLabel("Setting..."));
    ASSERT_TRUE(Shows("/T 5"));
    EXPECT_NE(ReadWholeFile(hh_.HostFile("Temp/result_writer.log")).find("Buildcheck.exe| /P"),
              std::string::npos);
    ASSERT_TRUE(hh_.TapLabel("+"));
    ASSERT_TRUE(Shows("OS Version /T 5"));
    ASSERT_TRUE(hh_.TapLabel("Save"));
    const std::string expected = Utf16("Button\nOS Version /T 5\n") + std::string(2, '\0');
    ASSERT_TRUE(hh_.WaitFor([&] { return ReadWholeFile(Card() / "VETACFG") == expected; }))
        << ReadWholeFile(Card() / "VETACFG");
    ASSERT_TRUE(hh_.WaitFor([&] { return ReadWholeFile(hh_.HostFile("Veta/VETACFG")) == expected; }));

    // A command line holding a line feed is refused: what the box shows stays.
    std::ofstream(Card() / "Buildcheck.cfg", std::ios::trunc)
        << "item=OS Version\ncode=0x80030000\ncmdline=/T 9\\nButton\n";
    fs::copy_file(Card() / "Buildcheck.cfg", hh_.HostFile("Veta/Buildcheck.cfg"),
                  fs::copy_options::overwrite_existing);
    ASSERT_TRUE(hh_.TapLabel("Setting..."));
    ASSERT_TRUE(hh_.WaitFor([&] {
        const std::string log = ReadWholeFile(hh_.HostFile("Temp/result_writer.log"));
        return log.find("Buildcheck.exe| /P\n") != log.rfind("Buildcheck.exe| /P\n");
    }));
    ASSERT_TRUE(Shows("Component:"));
    EXPECT_FALSE(screen_text::FindText(hh_.Screenshot(), "/T 9", {0, 0, 0}, {255, 255, 255}));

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
        return !screen_text::FindInk(hh_.Screenshot(), "Config", {255, 255, 255}).has_value() &&
               !screen_text::FindInk(hh_.Screenshot(), "Component:", {0, 0, 0}).has_value();
    }));
}

}  // namespace
