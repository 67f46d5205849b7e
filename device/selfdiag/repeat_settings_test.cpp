// The Repeat Settings dialog as the Component page opens it (command 32777), answered by the
// headless operator: what each answer makes of the page's pass limit, timed stop and repeat
// switch, and what the runs it sets up then do.
#include <gtest/gtest.h>

#include "device/selfdiag/comp_page_fixture.h"
#include "device/selfdiag/repeat_settings_dlg.h"
#include "platform/core/clock.h"
#include "platform/testing/child_process.h"

namespace {

using namespace selfdiag_testing;

// What the operator does in the dialog: the ticks it sets, the numbers it types (nullptr: leaves
// the edit) and the button it presses.
struct Answer {
    bool repeatTimes = false;
    const char16_t* times = nullptr;
    bool runningAfter = false;
    const char16_t* minutes = nullptr;
    int button = IDOK;
};

class RepeatSettingsTest : public CompPageTest {
  protected:
    void Give(const ui::DialogView& dlg, const Answer& a) {
        auto set = [&](int check, bool ticked, int edit, const char16_t* text) {
            if (ticked != (dlg.Control(check)->checked != 0)) {
                ASSERT_TRUE(op_.Press(dlg.hwnd, check));
            }
            ASSERT_TRUE(op_.WaitControl(dlg.hwnd, check,
                                        [&](auto& c) { return (c.checked != 0) == ticked; }));
            if (!text) return;
            ASSERT_TRUE(op_.SetText(dlg.hwnd, edit, text));
            ASSERT_TRUE(op_.WaitControl(dlg.hwnd, edit, [&](auto& c) { return c.text == text; }));
        };
        set(IDC_REPEAT_TIMES, a.repeatTimes, IDC_TIMES, a.times);
        set(IDC_RUNNING_AFTER, a.runningAfter, IDC_MINUTES, a.minutes);
        ASSERT_TRUE(op_.Press(dlg.hwnd, a.button));
        ASSERT_TRUE(op_.WaitGone(dlg.hwnd));
    }
    // Sets the page up through the dialog, then runs its ticked rows as "Start" does.
    std::unique_ptr<ui::UiThread> SetUpAndRun(TestCompPage& page, const Answer& a) {
        auto thread = StartPage(page, [&page] {
            page.SendMessage(WM_COMMAND, ID_REPEAT_SETTINGS);
            page.OnStartTests();
        });
        auto dlg = op_.WaitForDialogId(kRepeatSettingsDialogId);
        EXPECT_TRUE(dlg);
        if (dlg) Give(*dlg, a);
        return thread;
    }
    static bool EndsWith(const std::string& s, std::string_view tail) {
        return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
    }
};

TEST_F(RepeatSettingsTest, EachAnswerSetsThePassLimitTheTimedStopAndTheRepeatSwitch) {
    const struct {
        const char* name;
        Answer answer;
        DWORD passLimit, stopMinutes;
        BOOL repeat, timesMemory, afterMemory;
    } cases[] = {
        {"repeat times 3", {true, u"3", false, nullptr, IDOK}, 3, 0, TRUE, TRUE, FALSE},
        {"both clear", {false, nullptr, false, nullptr, IDOK}, 0, 0, FALSE, FALSE, FALSE},
        {"running after 0", {false, nullptr, true, u"0", IDOK}, 0, 0, TRUE, FALSE, TRUE},
        {"both", {true, u" 2 ", true, u"4294967295", IDOK}, 2, 4294967295u, TRUE, TRUE, TRUE},
        {"repeat times 0", {true, u"0", false, nullptr, IDOK}, 0, 0, TRUE, TRUE, FALSE},
        {"cancel", {true, u"9", true, u"5", IDCANCEL}, 1, 0, FALSE, FALSE, FALSE},
    };
    Install("Button", "item=Button\ncode=0x80010000\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_bRepeatTimesMemory = g_bRunningAfterMemory = FALSE;
        TestCompPage page;
        auto thread =
            StartPage(page, [&page] { page.SendMessage(WM_COMMAND, ID_REPEAT_SETTINGS); });
        auto dlg = op_.WaitForDialogId(kRepeatSettingsDialogId);
        ASSERT_TRUE(dlg);
        EXPECT_EQ(dlg->caption, u"Repeat Settings");
        // A first opening: the page's own settings, both boxes clear.
        EXPECT_EQ(dlg->Control(IDC_TIMES)->text, u"1");
        EXPECT_EQ(dlg->Control(IDC_MINUTES)->text, u"0");
        EXPECT_EQ(dlg->Control(IDC_REPEAT_TIMES)->checked, 0);
        EXPECT_EQ(dlg->Control(IDC_RUNNING_AFTER)->checked, 0);
        Give(*dlg, c.answer);
        EXPECT_EQ(thread->Wait(std::chrono::seconds(10)), 0);
        EXPECT_EQ(page.m_nPassLimit, c.passLimit);
        EXPECT_EQ(page.m_nStopMinutes, c.stopMinutes);
        EXPECT_EQ(page.m_bRepeat, c.repeat);
        EXPECT_EQ(g_bRepeatTimesMemory, c.timesMemory);
        EXPECT_EQ(g_bRunningAfterMemory, c.afterMemory);
    }
}

TEST_F(RepeatSettingsTest, TheNextOpeningShowsTheRememberedTicksAndTheSettings) {
    Install("Button", "item=Button\ncode=0x80010000\n");
    TestCompPage page;
    auto thread = StartPage(page, [&page] {
        page.SendMessage(WM_COMMAND, ID_REPEAT_SETTINGS);
        page.SendMessage(WM_COMMAND, ID_REPEAT_SETTINGS);
    });
    auto dlg = op_.WaitForDialogId(kRepeatSettingsDialogId);
    ASSERT_TRUE(dlg);
    Give(*dlg, {true, u"5", true, u"30", IDOK});
    dlg = op_.WaitForDialogId(kRepeatSettingsDialogId);
    ASSERT_TRUE(dlg);
    EXPECT_EQ(dlg->Control(IDC_REPEAT_TIMES)->checked, 1);
    EXPECT_EQ(dlg->Control(IDC_RUNNING_AFTER)->checked, 1);
    EXPECT_EQ(dlg->Control(IDC_TIMES)->text, u"5");
    EXPECT_EQ(dlg->Control(IDC_MINUTES)->text, u"30");
    Give(*dlg, {true, nullptr, true, nullptr, IDCANCEL});
    EXPECT_EQ(thread->Wait(std::chrono::seconds(10)), 0);
    EXPECT_EQ(page.m_nPassLimit, 5u);
    EXPECT_EQ(page.m_nStopMinutes, 30u);
}

TEST_F(RepeatSettingsTest, ANonNumericEntryIsRefusedAndTheDialogStaysOpen) {
    Install("Button", "item=Button\ncode=0x80010000\n");
    TestCompPage page;
    auto thread = StartPage(page, [&page] { page.SendMessage(WM_COMMAND, ID_REPEAT_SETTINGS); });
    auto dlg = op_.WaitForDialogId(kRepeatSettingsDialogId);
    ASSERT_TRUE(dlg);
    ASSERT_TRUE(op_.Press(dlg->hwnd, IDC_REPEAT_TIMES));
    ASSERT_TRUE(op_.SetText(dlg->hwnd, IDC_TIMES, u"three"));
    ASSERT_TRUE(op_.WaitControl(dlg->hwnd, IDC_TIMES, [](auto& c) { return c.text == u"three"; }));
    ASSERT_TRUE(op_.Press(dlg->hwnd, IDOK));
    auto box = op_.WaitForMessageBox();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->MessageText(), u"Please enter an unsigned integer.");
    ASSERT_TRUE(op_.Answer(box->hwnd, IDOK));
    EXPECT_TRUE(op_.WaitControl(dlg->hwnd, IDC_TIMES, [](auto& c) { return c.focused; }));
    ASSERT_TRUE(op_.Refresh(dlg->hwnd)) << "the dialog stays open";
    EXPECT_EQ(page.m_nPassLimit, 1u);
    EXPECT_FALSE(page.m_bRepeat);
    ASSERT_TRUE(op_.Press(dlg->hwnd, IDCANCEL));
    EXPECT_EQ(thread->Wait(std::chrono::seconds(10)), 0);
    EXPECT_EQ(page.m_nPassLimit, 1u);
    EXPECT_EQ(page.m_nStopMinutes, 0u);
    EXPECT_FALSE(page.m_bRepeat);
    EXPECT_FALSE(g_bRepeatTimesMemory);
}

TEST_F(RepeatSettingsTest, RepeatTimesThreeRunsThreePassesWithTheRepeatSwitch) {
    Install("Button", "item=Button\ncode=0x80010001\n");
    Install("Led", "item=LED\ncode=0x80090000\n");
    TestCompPage page;
    const std::uint64_t beeps = ui::BeepCount();
    auto thread = SetUpAndRun(page, {true, u"3", false, nullptr, IDOK});
    ASSERT_EQ(thread->Wait(std::chrono::seconds(60)), 0);
    const auto runs = Runs();
    ASSERT_EQ(runs.size(), 6u);
    for (std::size_t i = 0; i < runs.size(); ++i) {
        EXPECT_NE(runs[i].find(i % 2 == 0 ? "Button.exe|" : "Led.exe|"), std::string::npos)
            << runs[i];
        EXPECT_TRUE(EndsWith(runs[i], "| /S")) << runs[i];
    }
    EXPECT_EQ(ResultFile(), Utf16Le("Button 80010001 Button 80010001 Button 80010001 "));
    EXPECT_EQ(ui::BeepCount(), beeps + 2);
    EXPECT_EQ(page.Shown(), std::vector<BOOL>{FALSE});
}

// Passes without limit go on until nothing is ticked; the operator unticks the row while one of
// them runs.
TEST_F(RepeatSettingsTest, WithoutLimitOrStopThePassesGoOnAndRunningAfterZeroAddsOnlyTheSwitch) {
    const struct {
        const char* name;
        Answer answer;
        const char* tail;  // of each logged command line
        std::uint64_t beeps;
    } cases[] = {
        {"both clear", {false, nullptr, false, nullptr, IDOK}, "|", 0},
        {"running after 0", {false, nullptr, true, u"0", IDOK}, "| /S", 2},
    };
    Install("Button", "item=Button\ncode=0x80010000\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(Host("Temp/result_writer.log"));
        TestCompPage page;
        const std::uint64_t beeps = ui::BeepCount();
        auto thread = SetUpAndRun(page, c.answer);
        // More passes than the one a page starts with, and no stop at 0 minutes.
        ASSERT_TRUE(op_.WaitUntil([&] { return Runs().size() >= 3; })) << Runs().size();
        ASSERT_TRUE(op_.WaitUntil([&] {
            op_.Tick(page.PageHwnd(), IDC_TEST_LIST, 0, false);
            return thread->Wait(std::chrono::milliseconds(50)).has_value();
        }));
        for (const std::string& run : Runs()) EXPECT_TRUE(EndsWith(run, c.tail)) << run;
        EXPECT_EQ(ui::BeepCount(), beeps + c.beeps);
        EXPECT_EQ(page.verdicts, 1);
        EXPECT_EQ(ResultFile(), "");
    }
}

TEST_F(RepeatSettingsTest, RunningAfterAMinuteEndsPassesWithoutLimitByItself) {
    Install("Button", "item=Button\ncode=0x80010001\n");
    TestCompPage page;
    const std::uint64_t beeps = ui::BeepCount();
    const std::uint64_t start = platform::PlatformMilliseconds();
    auto thread = SetUpAndRun(page, {false, nullptr, true, u"1", IDOK});
    // The first pass is over once its failure is in the file.
    std::uint64_t firstPassOver = 0;
    ASSERT_TRUE(platform::testing::WaitReal(
        [&] {
            firstPassOver = platform::PlatformMilliseconds();
            return !ResultFile().empty();
        },
        std::chrono::seconds(60)));
    ASSERT_EQ(thread->Wait(std::chrono::seconds(60)), 0);
    EXPECT_GE(platform::PlatformMilliseconds() - start, 60000u);
    const auto runs = Runs();
    // A pass that ended well inside the minute is followed by another. (On a machine so busy that
    // starting one program takes half a minute of the fast clock, one pass may be all there is.)
    if (firstPassOver - start < 30000) {
        EXPECT_GE(runs.size(), 2u) << firstPassOver - start;
    }
    for (const std::string& run : runs) EXPECT_TRUE(EndsWith(run, "| /S")) << run;
    // Every pass's failure is in the file, written whole after each pass.
    std::string expected;
    for (std::size_t i = 0; i < runs.size(); ++i) expected += Utf16Le("Button 80010001 ");
    EXPECT_EQ(ResultFile(), expected);
    EXPECT_EQ(ui::BeepCount(), beeps + 2);
    EXPECT_EQ(page.Shown(), std::vector<BOOL>{FALSE});
}

}  // namespace
