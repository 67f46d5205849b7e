// Runview on a running handheld beside other programs, driven as a person does (taps, the tray,
// handheld ctl): its first refresh asks the other programs' windows to close and keeps Veta's and
// its own; the test's own window, though it meets in the handheld's UI folder, is never touched.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "platform/ui/ui.h"
#include "tests/suite/suite_handheld.h"

namespace {

using suite_e2e::ReadWholeFile;

// The height of a line of a list box on the handheld's screen, in pixels.
constexpr int kListLine = 15;

class RunviewE2e : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(hh_.Start());
        ASSERT_TRUE(std::filesystem::exists(hh_.HostFile("Windows/toolhelp.dll")));
        ASSERT_TRUE(hh_.PutFile(RUNVIEW_PROGRAM, "Veta/Runview.exe"));
        for (const char* name : {"Temp/Titled.exe", "Temp/Other.exe", "Veta/veta.exe"})
            ASSERT_TRUE(hh_.PutFile(TITLED_PROGRAM, name));
        ASSERT_TRUE(hh_.PutFile(NO_WINDOW_PROGRAM, "Temp/Hidden.exe"));
        // The test's own window, shown first, where the handheld's programs meet.
        ::setenv("PLATFORM_UI_DIR", (hh_.StateDir() / "run" / "ui").c_str(), 1);
        WNDCLASSW wc{};
        wc.lpfnWndProc = DefWindowProcW;
        wc.lpszClassName = u"desktop_test";
        RegisterClassW(&wc);
        desktop_ = CreateWindowExW(0, u"desktop_test", u"Desktop window", WS_POPUP | WS_VISIBLE, 0,
                                   0, 100, 100, nullptr, nullptr, nullptr, nullptr);
        ASSERT_TRUE(desktop_);
    }
    void TearDown() override {
        if (desktop_) DestroyWindow(desktop_);
        ::unsetenv("PLATFORM_UI_DIR");
        hh_.Stop();
    }

    std::string Log(const std::string& name) const {
        return ReadWholeFile(hh_.HostFile("Temp/" + name + ".log"));
    }
    bool Runs(const std::string& path) const { return hh_.HasProgram(path + "|"); }
    bool Front(const std::string& path) const {
        return hh_.Control().Command("front").find(" " + path + "|") != std::string::npos;
    }
    // Whether a message asked the test's window to close.
    bool DesktopAskedToClose() {
        MSG msg;
        bool asked = false;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            asked = asked || msg.message == WM_CLOSE;
        return asked || !IsWindow(desktop_);
    }
    // The middle of a button of Runview's dialog, from where its first text stands (dialog units
    // to pixels: x * 6 / 4, y * 13 / 8; the static "Running Processes:" sits at 4, 4).
    std::pair<int, int> ButtonAt(int duX) const {
        const auto origin = hh_.FindOnScreen("Running Processes:");
        EXPECT_TRUE(origin);
        if (!origin) return {0, 0};
        return {origin->first + (duX + 22 - 4) * 6 / 4, origin->second + (99 - 4) * 13 / 8};
    }

    suite_e2e::SuiteHandheld hh_;
    HWND desktop_ = nullptr;
};

TEST_F(RunviewE2e, ClosesOtherWindowsKeepsVetaAndItselfAndWorksFromItsTrayIcon) {
    ASSERT_TRUE(hh_.Control().Ok("run /Temp/Titled.exe"));
    ASSERT_TRUE(hh_.Control().Ok("run /Veta/veta.exe"));
    const std::string started = hh_.Control().Command("run /Veta/Runview.exe");
    ASSERT_EQ(started.rfind("ok pid=", 0), 0u) << started;
    const std::string runview = started.substr(7);

    // The first refresh: the titled program ends by WM_CLOSE; Veta's stand-in and Runview stay,
    // Veta's in front (Runview's dialog shows behind it).
    ASSERT_TRUE(hh_.WaitFor([&] { return hh_.LacksProgram("\\Temp\\Titled.exe|"); }))
        << hh_.Control().Command("ps");
    EXPECT_EQ(Log("Titled.exe"), "close\n");
    EXPECT_TRUE(Runs("\\Veta\\veta.exe"));
    EXPECT_TRUE(Runs("\\Veta\\Runview.exe"));
    EXPECT_EQ(Log("veta.exe"), "");
    EXPECT_FALSE(DesktopAskedToClose());
    EXPECT_TRUE(Front("\\Veta\\veta.exe")) << hh_.Control().Command("front");
    EXPECT_EQ(hh_.Control().Command("tray"),
              "ok\t5000 pid=" + runview + " message=3025 icon=1 tip=");

    // The icon, as tabled: shown, a tap only marks the dialog hidden (a program started then
    // stays); the next tap refreshes (closing that program) and brings Runview up.
    ASSERT_TRUE(hh_.Control().Ok("tap-tray 5000"));
    ASSERT_TRUE(hh_.Control().Ok("run /Temp/Other.exe"));
    ASSERT_TRUE(hh_.WaitFor([&] { return Front("\\Temp\\Other.exe"); }));
    EXPECT_EQ(Log("Other.exe"), "");
    ASSERT_TRUE(hh_.Control().Ok("tap-tray 5000"));
    ASSERT_TRUE(hh_.WaitFor([&] { return hh_.LacksProgram("\\Temp\\Other.exe|"); }));
    EXPECT_EQ(Log("Other.exe"), "close\n");
    ASSERT_TRUE(hh_.WaitFor([&] { return Front("\\Veta\\Runview.exe"); }))
        << hh_.Control().Command("front");
    ASSERT_TRUE(hh_.FindOnScreen("Process Name:"));
    ASSERT_TRUE(hh_.FindOnScreen("Runview.exe"));
    // Each button's label stands whole inside its button.
    for (const char* label : {"Activate", "Terminate", "Refresh"})
        EXPECT_TRUE(screen_text::FindText(hh_.Screenshot(), label, {0, 0, 0}, {255, 255, 255}))
            << label;
    ASSERT_TRUE(hh_.FindOnScreen("Other.exe"));  // its window was asked to close: no title
    std::filesystem::copy_file(hh_.StateDir() / "screen.png", hh_.StateDir() / "runview.png");

    // The first process line, right under the header, is Veta's stand-in: the oldest program
    // that runs, the list's entry 0.
    const auto header = hh_.FindOnScreen("Process Name:");
    ASSERT_TRUE(header);
    EXPECT_TRUE(screen_text::TextAt(hh_.Screenshot(), header->first, header->second + kListLine,
                                    "veta.exe", {0, 0, 0}, {255, 255, 255}));
    // The header names no task: Activate stays disabled. The first process line enables it;
    // Activate hides Runview and brings that program up.
    ASSERT_TRUE(hh_.TapText("Process Name:"));
    const auto activate = ButtonAt(4);
    EXPECT_EQ(hh_.Control().Command("tap " + std::to_string(activate.first) + " " +
                                    std::to_string(activate.second)),
              "ok nothing");
    ASSERT_TRUE(hh_.TapText("veta.exe"));
    ASSERT_TRUE(hh_.Tap(activate.first, activate.second)) << hh_.LastTapAnswer();
    ASSERT_TRUE(hh_.WaitFor([&] { return Front("\\Veta\\veta.exe"); }))
        << hh_.Control().Command("front");
    // Hidden: a tap on the icon shows it again.
    ASSERT_TRUE(hh_.Control().Ok("tap-tray 5000"));
    ASSERT_TRUE(hh_.WaitFor([&] { return Front("\\Veta\\Runview.exe"); }))
        << hh_.Control().Command("front");

    // Terminate asks the selected program's window to close, kept or not, and refreshes the
    // list: a program started since the last refresh is listed now, by its name alone (it shows
    // no window), and no task is selected any more.
    ASSERT_TRUE(hh_.Control().Ok("run /Temp/Hidden.exe"));
    ASSERT_TRUE(hh_.WaitFor([&] { return Runs("\\Temp\\Hidden.exe"); }));
    EXPECT_FALSE(screen_text::FindText(hh_.Screenshot(), "Hidden.exe", {0, 0, 0}, {255, 255, 255}));
    ASSERT_TRUE(hh_.TapText("veta.exe"));
    const auto terminate = ButtonAt(53);
    ASSERT_TRUE(hh_.Tap(terminate.first, terminate.second)) << hh_.LastTapAnswer();
    ASSERT_TRUE(hh_.WaitFor([&] { return hh_.LacksProgram("\\Veta\\veta.exe|"); }));
    EXPECT_EQ(Log("veta.exe"), "close\n");
    ASSERT_TRUE(hh_.FindOnScreen("Hidden.exe"));
    EXPECT_EQ(hh_.Control().Command("tap " + std::to_string(terminate.first) + " " +
                                    std::to_string(terminate.second)),
              "ok nothing");

    // A second start finds the "Remove" window and ends with 1.
    const std::string again = hh_.Control().Command("run /Veta/Runview.exe");
    EXPECT_NE(again.find(" ended=1"), std::string::npos) << again;
    EXPECT_FALSE(DesktopAskedToClose());
    EXPECT_TRUE(Runs("\\Veta\\Runview.exe"));

    // Cancel (Esc) ends Runview and takes its icon out of the tray.
    ASSERT_TRUE(hh_.WaitFor([&] { return Front("\\Veta\\Runview.exe"); }));
    ASSERT_TRUE(hh_.Control().Ok("key 0x1B"));
    ASSERT_TRUE(hh_.WaitFor([&] { return hh_.LacksProgram("\\Veta\\Runview.exe|"); }));
    EXPECT_EQ(hh_.Control().Command("tray"), "ok");
    EXPECT_NE(hh_.Control().Command("tap-tray 5000").find("no icon 5000"), std::string::npos);
}

TEST_F(RunviewE2e, WithoutToolhelpTheListHoldsTheHeaderAloneAndNothingCloses) {
    std::filesystem::remove(hh_.HostFile("Windows/toolhelp.dll"));
    ASSERT_TRUE(hh_.Control().Ok("run /Temp/Titled.exe"));
    ASSERT_TRUE(hh_.Control().Ok("run /Veta/Runview.exe"));
    // Two taps on its icon, once it is in the tray: marked hidden, then refreshed and brought up.
    ASSERT_TRUE(hh_.WaitFor([&] {
        return hh_.Control().Command("tray").find("\t5000 pid=") != std::string::npos;
    })) << hh_.Control().Command("tray");
    ASSERT_TRUE(hh_.Control().Ok("tap-tray 5000"));
    ASSERT_TRUE(hh_.Control().Ok("tap-tray 5000"));
    ASSERT_TRUE(hh_.TapText("Refresh"));
    ASSERT_TRUE(hh_.FindOnScreen("Process Name:"));
    EXPECT_FALSE(
        screen_text::FindText(hh_.Screenshot(), "Runview.exe", {0, 0, 0}, {255, 255, 255}));
    EXPECT_TRUE(Runs("\\Temp\\Titled.exe"));
    EXPECT_EQ(Log("Titled.exe"), "");
}

}  // namespace
