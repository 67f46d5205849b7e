// A running emulated handheld as the suite's end-to-end tests look at it: its programs (`ps`), its
// screen, its registry and files, and what the scripts left for its programs did.
//
//   SuiteHandheld hh;                      // a fresh state folder; scripts write a transcript
//   ASSERT_TRUE(hh.Start());
//   hh.Script("\\Veta\\Veta.exe", "wait-dialog 129\n...");
//   ASSERT_TRUE(hh.Control().Ok("run \\Veta\\Veta.exe"));
//   ASSERT_TRUE(hh.WaitFor([&] { return hh.HasProgram("\\Veta\\Veta.exe|"); }));
//
// Every wait is real time, stretched by ZELK_TEST_TIME_SCALE.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "emulator/screenshot.h"
#include "emulator/testing/handheld_fixture.h"
#include "platform/registry/registry.h"
#include "platform/testing/child_process.h"
#include "tests/screen_text/screen_text.h"

namespace suite_e2e {

using platform::testing::ReadWholeFile;  // "" when the file cannot be read

// A text as the handheld's programs write it to their files: UTF-16, little-endian.
inline std::string Utf16Bytes(std::string_view text) {
    std::string bytes;
    for (char c : text) bytes += {c, '\0'};
    return bytes;
}

// A colour as the screenshot shows it: the frame buffer keeps it as RGB565.
inline screen_text::Rgb ScreenRgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return emulator::Rgb565ToRgb(
        static_cast<std::uint16_t>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3)));
}

class SuiteHandheld : public emulator::testing::HandheldProcess {
  public:
    SuiteHandheld();

    // Starts it with a small flash; its programs write what their scripts did to Transcript().
    bool Start();
    // Waits until its OS is up again after a restart it was asked for (its boot count moved past
    // `bootsBefore`).
    bool WaitRestarted(int bootsBefore);

    // The suite installed from the desktop as a person does it: the application manager
    // registered, then the suite's Kitdrop run, with `desktop` as the desktop's folders; the
    // manager's report ("OK ..."), or what went wrong.
    std::string InstallWithKitdrop(const std::filesystem::path& desktop, const std::string& kitdrop,
                                   const std::string& appManager) const;

    // The dialog script `text` answers for the next start of `program`.
    bool Script(const std::string& program, const std::string& text) const;
    std::string Transcript() const { return ReadWholeFile(transcript_); }
    bool TranscriptHas(const std::string& line) const;

    emulator::RgbImage Screenshot() const;
    // A screenshot kept as the PNG file `png`, read back from that file (empty when none came).
    emulator::RgbImage SaveScreenshot(const std::filesystem::path& png) const;
    // Where the screen shows `text` in the screen font (black on white unless given), waiting
    // until it does.
    std::optional<std::pair<int, int>> FindOnScreen(const std::string& text,
                                                    screen_text::Rgb ink = {0, 0, 0},
                                                    screen_text::Rgb paper = {255, 255, 255}) const;
    // A person's tap: at x, y of the screen, or in the middle of the first letter of a text the
    // screen shows (tapped again while the tap fell on nothing); true when the program in front
    // took it ("ok pid=N").
    bool Tap(int x, int y) const;
    // Waits until `place` gives where to tap (nothing while the screen does not show it yet),
    // then taps there once; only a tap that fell on nothing ("ok nothing": it changed nothing) is
    // tapped again where `place` then says. True when the program in front took the tap.
    bool TapWhere(const std::function<std::optional<std::pair<int, int>>()>& place) const;
    bool TapText(const std::string& text, screen_text::Rgb ink = {0, 0, 0},
                 screen_text::Rgb paper = {255, 255, 255}) const;
    // A sheet's tab as a person reaches it: tapped where the row shows it (selected or not);
    // while the row hides it, the row's forward arrow (">" at the screen's right edge) is tapped,
    // or its back arrow ("<") once the row is at its end, and the row looked at again once it
    // moved.
    bool TapTab(const std::string& label) const;
    // Whether a sheet's tab row holds the tab `label`, looked at as a person does: the row
    // scrolled back to its start, then forward tab by tab to its end. Nothing while the screen
    // shows no tab row with arrows.
    std::optional<bool> RowHoldsTab(const std::string& label) const;
    // What the handheld answered to the last tap (for a failure's message).
    const std::string& LastTapAnswer() const { return lastTap_; }
    // The same on a button's label, whatever lies around its letters.
    bool TapLabel(const std::string& label, screen_text::Rgb ink = {0, 0, 0}) const;

    // Whether the program in front (`front`) is `program` ("\\Veta\\Veta.exe"), waiting for it.
    bool InFront(const std::string& program) const;
    // Veta's Component page as a person uses it: taps "Start" and waits until `program`, the
    // test program of the ticked row, is in front.
    bool StartFromVeta(const std::string& program) const;
    // Where the screen shows `value` on the line of `label` (the two at one height), waiting
    // until it does.
    bool LineShows(const std::string& label, const std::string& value) const;

    // Where the screen shows `label`'s letters (FindInk) at or below the screen's line `fromY`:
    // a button's label below a text that names it too. Looked at once.
    std::optional<std::pair<int, int>> InkBelow(const std::string& label, int fromY,
                                                screen_text::Rgb ink = {0, 0, 0}) const;

    // Taps the lowest of the places where the screen shows `label`'s letters (a button below a
    // text that names it).
    bool TapLowestLabel(const std::string& label, screen_text::Rgb ink = {0, 0, 0}) const;

    // The handheld's registry, read and written from the test (HKEY_LOCAL_MACHINE or
    // HKEY_CURRENT_USER of the handheld's hive).
    std::optional<DWORD> Dword(HKEY root, const std::u16string& key,
                               const std::u16string& name) const;
    std::optional<std::u16string> String(HKEY root, const std::u16string& key,
                                         const std::u16string& name) const;
    bool SetDword(HKEY root, const std::u16string& key, const std::u16string& name,
                  DWORD value) const;
    bool SetString(HKEY root, const std::u16string& key, const std::u16string& name,
                   const std::u16string& text) const;
    // A value of the suite's "Main" item.
    std::optional<std::u16string> MainValue(const std::u16string& name) const {
        return String(HKEY_CURRENT_USER, u"Software\\Kambrel\\VETA\\Main", name);
    }

    // Polls until `done` holds, up to `limit` of real time.
    static bool WaitFor(const std::function<bool()>& done,
                        std::chrono::milliseconds limit = std::chrono::seconds(30));

  private:
    bool UseHive() const;
    // Sets the handheld's battery suspend timeout to "never" and waits until the Power Manager
    // has read it.
    bool NeverSuspend() const;
    // `tapped`; when false, says on the test's output what the last tap was answered.
    bool Said(bool tapped, const std::string& label) const;
    // Where the screen shows a tab row's arrow `glyph` ("<" or ">") that can be tapped.
    static std::optional<std::pair<int, int>> RowArrow(const emulator::RgbImage& img, char glyph);
    // Taps the arrow and waits until the row moved; false when the arrow is greyed or absent.
    bool ScrollRow(char glyph) const;

    std::filesystem::path transcript_;
    mutable std::string lastTap_ = "no tap";
    mutable int scripts_ = 0;
};

}  // namespace suite_e2e
