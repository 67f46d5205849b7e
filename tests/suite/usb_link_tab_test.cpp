// Veta's USB Link tab as a person tries it: the suite installed by the desktop's Kitdrop, Veta
// started with "handheld ctl run", the tab reached on its tab row and its buttons tapped where the
// screen shows them; the cradle plugged or not ("handheld ctl unplug"), the desktop's link up or
// down (this test process is the desktop), and what the tab says read off the screen, with
// Result.TXT beside.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/rapi/rapi.h"
#include "platform/testing/temp_folder.h"
#include "tests/screen_text/screen_text.h"
#include "tests/suite/suite_handheld.h"

namespace fs = std::filesystem;
using suite_e2e::ReadWholeFile;

namespace {

constexpr screen_text::Rgb kBlack{0, 0, 0};
constexpr screen_text::Rgb kWhite{255, 255, 255};

class UsbLinkTab : public ::testing::Test {
  protected:
    void Start(const char* language = nullptr) {
        if (language) hh_.SetProfile("language", language);
        ASSERT_TRUE(hh_.Start());
        const std::string report =
            hh_.InstallWithKitdrop(desktop_.Path(), SUITE_KITDROP, APPMGR_PROGRAM);
        ASSERT_EQ(report.rfind("OK ", 0), 0u) << report;
    }
    void TearDown() override {
        if (linkUp_) CeRapiUninit();
        hh_.Stop();
    }

    // The desktop's remote-API link, as the desktop's sync program holds it.
    void LinkUp() {
        platform::rapi::SetEndpoint(hh_.RapiSocket());
        ASSERT_EQ(CeRapiInit(), S_OK);
        linkUp_ = true;
    }

    // Veta started, its USB Link tab tapped; `shows` is a text of the page.
    void OpenTab(const std::string& shows) {
        ASSERT_TRUE(hh_.Control().Ok("run \\Veta\\Veta.exe"));
        ASSERT_TRUE(hh_.FindOnScreen("Test Item")) << "Veta's Component page";
        ASSERT_TRUE(hh_.TapTab("USB Link")) << hh_.LastTapAnswer();
        ASSERT_TRUE(hh_.FindOnScreen(shows));
    }

    // The page's two lines: the cable's and the link's, each under its label, once the check
    // after the page opened (or after Test) has filled both.
    bool Shows(const std::string& cableLabel, const std::string& cable,
               const std::string& linkLabel, const std::string& link) const {
        return hh_.WaitFor([&] {
            const emulator::RgbImage shot = hh_.Screenshot();
            const auto c = screen_text::FindText(shot, cableLabel, kBlack, kWhite);
            const auto l = screen_text::FindText(shot, linkLabel, kBlack, kWhite);
            if (!c || !l) return false;
            // A value starts a few pixels right of its label, on the next line; its first twelve
            // letters are looked for in that corner alone (the Test button's frame crosses the end
            // of a long cable line; "Active" is not found in "Not Active": its letters start 32
            // pixels further right).
            auto under = [&](std::pair<int, int> label, const std::string& whole) {
                const std::string value = whole.substr(0, 12);
                emulator::RgbImage corner;
                corner.width = 24 + 8 * static_cast<int>(value.size());
                corner.height = 32;
                for (int y = label.second + 8; y < label.second + 8 + corner.height; ++y)
                    for (int x = label.first; x < label.first + corner.width; ++x)
                        corner.pixels.push_back(x < shot.width && y < shot.height
                                                    ? shot.At(x, y)
                                                    : screen_text::Rgb{255, 255, 255});
                return screen_text::FindInk(corner, value, kBlack).has_value();
            };
            return under(*c, cable) && under(*l, link);
        });
    }

    // Taps "Test": the button right of the link's label (the page's first line names "Test" too).
    void TapTest(const std::string& linkLabel) {
        const auto label = hh_.FindOnScreen(linkLabel);
        ASSERT_TRUE(label);
        ASSERT_TRUE(hh_.TapWhere([&]() -> std::optional<std::pair<int, int>> {
            const auto at = hh_.InkBelow("Test", label->second - 6);
            if (!at || at->first <= label->first) return std::nullopt;
            return std::make_pair(at->first + 4, at->second + 7);
        })) << hh_.LastTapAnswer();
    }

    std::string ResultFile() const { return ReadWholeFile(hh_.HostFile("Veta/Result.TXT")); }

    platform::testing::TempFolder desktop_{"usb_tab"};
    suite_e2e::SuiteHandheld hh_;
    bool linkUp_ = false;
};

TEST_F(UsbLinkTab, PlugAndLinkAreReadAgainOnTestAndFailNotesIt) {
    Start();
    OpenTab("USB Cable");
    // Plugged, no desktop link: the sync port is free.
    ASSERT_TRUE(Shows("USB Cable", "Cable Connected", "Sync Status", "Not Active"));
    const emulator::RgbImage saved = hh_.SaveScreenshot(hh_.StateDir() / "usb-link-tab.png");
    for (const char* text : {"USB Cable", "Cable Connected", "Sync Status", "Not Active"})
        EXPECT_TRUE(screen_text::FindText(saved, text, kBlack, kWhite)) << text;

    // The desktop's link comes up: Test reads it again.
    LinkUp();
    TapTest("Sync Status");
    ASSERT_TRUE(Shows("USB Cable", "Cable Connected", "Sync Status", "Active"));
    EXPECT_FALSE(screen_text::FindText(hh_.Screenshot(), "Not Active", kBlack, kWhite));

    // The cradle taken away.
    ASSERT_TRUE(hh_.Control().Ok("unplug"));
    TapTest("Sync Status");
    ASSERT_TRUE(Shows("USB Cable", "Cable Disconnected", "Sync Status", "Not Active"));

    // FAIL: the red verdict, its OK; the note is appended to Result.TXT.
    ASSERT_TRUE(hh_.TapLabel("FAIL")) << hh_.LastTapAnswer();
    ASSERT_TRUE(hh_.TapLabel("OK")) << hh_.LastTapAnswer();
    EXPECT_TRUE(hh_.WaitFor([&] {
        return ResultFile() == suite_e2e::Utf16Bytes("USB Sync Test Fail");
    })) << ResultFile().size();
    ASSERT_TRUE(hh_.FindOnScreen("Sync Status")) << "the tab is back";
}

TEST_F(UsbLinkTab, AJapaneseHandheldShowsTheFarEastPage) {
    Start("0x0411");
    OpenTab("Cable");
    ASSERT_TRUE(Shows("Cable", "Connected", "Status", "Port Close"));
    EXPECT_TRUE(hh_.FindOnScreen("to detect")) << "dialog 232's first line";
    LinkUp();
    TapTest("Status");
    ASSERT_TRUE(Shows("Cable", "Connected", "Status", "Port Active"));
}

}  // namespace
