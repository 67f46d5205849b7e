// The Component page on a fresh handheld, with the stand-in test program installed under the
// table's program names in "\Veta\": what each row shows, what "\VETA\Result.TXT" holds and the
// run's verdict.
#include "device/selfdiag/comp_page.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "device/selfdiag/comp_page_fixture.h"
#include "device/selfdiag/test_config.h"
#include "device/selfdiag/test_result_dlg.h"
#include "platform/ce/ce.h"
#include "platform/testing/child_process.h"
#include "platform/testing/pipe_gate.h"

namespace {

using namespace selfdiag_testing;

// Led is installed first, yet Button is row 0: rows follow the table. LED's row shows the table's
// name "LED", not the program file's "Led".
TEST_F(CompPageTest, ListsThePresentProgramsTickedInTableOrder) {
    Install("Led", "item=LED\ncode=0x80090000\n");
    Install("Button", "item=Button\ncode=0x80010000\n");
    TestCompPage page;
    std::vector<Row> rows;
    ASSERT_TRUE(WithPage(page, [&] { rows = page.Rows(); }));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].name, u"Button");
    EXPECT_EQ(rows[1].name, u"LED");
    EXPECT_TRUE(rows[0].ticked && rows[1].ticked);
}

// Only the failing row reaches Result.TXT. LED's passing code is shown in its row but not written
// to the file.
TEST_F(CompPageTest, AFailingCodeFailsItsRowTheFileAndTheRun) {
    Install("Button", "item=Button\ncode=0x80010001\n");
    Install("Led", "item=LED\ncode=0x80090000\nexit=259\n");  // 259 ends like any other code
    TestCompPage page;
    std::vector<Row> rows;
    ASSERT_TRUE(WithPage(page, [&] {
        page.OnStartTests();
        rows = page.Rows();
    }));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].result, u"80010001");
    EXPECT_EQ(rows[0].image, kImageFail);
    EXPECT_EQ(rows[1].result, u"80090000");
    EXPECT_EQ(rows[1].image, kImagePass);
    // Each failure is written as name, space, eight hex digits and a space, in UTF-16LE, and the
    // expected bytes start with no byte order mark.
    EXPECT_EQ(ResultFile(), Utf16Le("Button 80010001 "));
    // The run ends with exactly one verdict, however many rows it ran.
    EXPECT_EQ(page.verdicts, 1);
    EXPECT_FALSE(page.LastVerdict());
}

// A code passes by its low byte alone: an even nonzero one fails, a nonzero higher byte passes.
TEST_F(CompPageTest, TheLowByteOfTheCodeDecidesTheRow) {
    // 0x80010002 has 0x02 as its low byte, so it fails. 0x80090100 has a low byte of 0x00, so it
    // passes despite the 0x01 above it.
    Install("Button", "item=Button\ncode=0x80010002\n");
    Install("Led", "item=LED\ncode=0x80090100\n");
    TestCompPage page;
    std::vector<Row> rows;
    ASSERT_TRUE(WithPage(page, [&] {
        page.OnStartTests();
        rows = page.Rows();
    }));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].result, u"80010002");
    EXPECT_EQ(rows[0].image, kImageFail);
    EXPECT_EQ(rows[1].result, u"80090100");
    EXPECT_EQ(rows[1].image, kImagePass);
    EXPECT_EQ(ResultFile(), Utf16Le("Button 80010002 "));
    EXPECT_FALSE(page.LastVerdict());
}

// While its program runs, Veta's window is hidden and the idle timer is kept from running out; it
// shows again once the program has ended.
TEST_F(CompPageTest, TheMainDialogHidesWhileAProgramRunsWhichKeepsTheHandheldAwake) {
    // The program stays running until gate.Release(), so the test can look at the window while it
    // runs.
    Install("Button", "item=Button\ncode=0x80010000\nhold=\\Veta\\Button.gate\n");
    platform::testing::PipeGate gate(Host("Veta/Button.gate"));
    TestCompPage page;
    std::atomic<HWND> host{nullptr};
    std::atomic<bool> shownBefore{false};
    // StartPage is used rather than WithPage: OnStartTests blocks the UI thread, and this thread
    // has to watch the window meanwhile.
    auto thread = StartPage(page, [&] {
        // A window of this thread stands for the main dialog.
        ui::DialogTemplate t;
        t.caption = u"VETA";
        t.rect = {0, 0, 120, 120};
        t.style = WS_POPUP | WS_VISIBLE;
        ui::Dialog main(t);
        // Returning here leaves `host` null, so the wait at the next step fails the test.
        if (!main.Create()) return;
        shownBefore = IsWindowVisible(main.GetSafeHwnd()) != FALSE;
        // GetSafeHwnd of the test page returns hostWindow, so this is the window the page hides
        // and shows again.
        page.hostWindow = main.GetSafeHwnd();
        host = main.GetSafeHwnd();
        page.OnStartTests();
        // Kept until the test has looked at it.
        platform::testing::WaitReal([&] { return host.load() == nullptr; });
    });
    // `host` is set just before OnStartTests, so once this wait ends the run has started or is
    // about to.
    ASSERT_TRUE(platform::testing::WaitReal([&] { return host.load() != nullptr; }));
    HWND main = host.load();
    EXPECT_TRUE(shownBefore);
    // This reset time is read before the program hides the window, so any later reset differs from
    // it.
    const std::optional<DWORD> before = ce::LastIdleTimerReset();
    ASSERT_TRUE(platform::testing::WaitReal([&] { return !IsWindowVisible(main); }))
        << "the main dialog stays shown while its program runs";
    // The keep-awake timer (every 50 s of the handheld's clock) resets the idle timer.
    EXPECT_TRUE(platform::testing::WaitReal(
        [&] { return ce::LastIdleTimerReset() && ce::LastIdleTimerReset() != before; },
        std::chrono::seconds(30)))
        << "no idle timer reset while the program ran";
    // No verdict may appear while the program is still held at its gate.
    EXPECT_EQ(page.verdicts, 0);
    gate.Release();
    ASSERT_TRUE(platform::testing::WaitReal([&] { return page.verdicts.load() == 1; },
                                            std::chrono::seconds(30)));
    // By the time the verdict has been counted, the program has ended and the window must be
    // visible again.
    EXPECT_TRUE(IsWindowVisible(main));
    // Releases the body's wait, so the UI thread can destroy the sheet and return 0.
    host = nullptr;
    EXPECT_EQ(thread->Wait(std::chrono::seconds(30)), 0);
}

TEST_F(CompPageTest, PassingProgramsGiveAnEmptyFileAndPass) {
    Install("Button", "item=Button\ncode=0x80010000\nexit=259\n");
    // A stale file on the device must be replaced by an empty one when nothing fails.
    std::ofstream(Host("Veta/Result.TXT")) << "old text";
    TestCompPage page;
    ASSERT_TRUE(WithPage(page, [&] { page.OnStartTests(); }));
    EXPECT_EQ(ResultFile(), "");
    EXPECT_TRUE(page.LastVerdict());
}

TEST_F(CompPageTest, AProgramWritingNoResultAfterAnEarlierPassGivesNoResult) {
    Install("Button", "item=Button\ncode=0x80010000\n");
    TestCompPage page;
    std::vector<Row> first, second;
    ASSERT_TRUE(WithPage(page, [&] {
        page.OnStartTests();
        first = page.Rows();
        // Only the .cfg is rewritten: the program still runs and reports a code but writes no
        // result.
        Configure("Button", "code=0x80010000\n");  // this time it writes nothing
        page.OnStartTests();
        second = page.Rows();
    }));
    EXPECT_EQ(first.at(0).result, u"80010000");
    // The first run's 80010000 must not carry over. A run with no result shows FFFFFFFD, and that
    // fails the row.
    EXPECT_EQ(second.at(0).result, u"FFFFFFFD");
    EXPECT_EQ(second.at(0).image, kImageFail);
    EXPECT_EQ(ResultFile(), Utf16Le("Button FFFFFFFD "));
    EXPECT_FALSE(page.LastVerdict());
}

TEST_F(CompPageTest, AProgramRemovedAfterListingFailsToStart) {
    Install("Button", "item=Button\ncode=0x80010000\n");
    Install("Led", "item=LED\ncode=0x80090000\n");
    TestCompPage page;
    std::vector<Row> rows;
    ASSERT_TRUE(WithPage(page, [&] {
        // The program is deleted after the list was built, so LED's row stays and only its start
        // fails.
        std::filesystem::remove(Host("Veta/Led.exe"));
        page.OnStartTests();
        rows = page.Rows();
    }));
    EXPECT_EQ(rows.at(0).result, u"80010000");
    EXPECT_EQ(rows.at(1).result, u"81000083");
    EXPECT_EQ(ResultFile(), Utf16Le("LED 81000083 "));
    bool traced = false;
    for (const auto& line : page.traces)
        traced |= line.rfind(u"CreateProcess(\\VETA\\Led.exe) Fail #", 0) == 0;
    EXPECT_TRUE(traced);
}

// No test failed, so the run passes: the operator chose to run none.
TEST_F(CompPageTest, ARunWithEveryRowUntickedRunsNothingAndPasses) {
    Install("Button", "item=Button\ncode=0x80010000\n");
    Install("Led", "item=LED\ncode=0x80090000\n");
    std::ofstream(Host("Veta/Result.TXT")) << "old text";
    TestCompPage page;
    std::vector<Row> rows;
    ASSERT_TRUE(WithPage(page, [&] {
        // With every row unticked, the Result.TXT and verdict checks below still expect a
        // rewritten file and a verdict.
        page.SetAllChecks(ID_UNCHECK_ALL);
        page.OnStartTests();
        rows = page.Rows();
    }));
    EXPECT_EQ(rows.at(0).result, u"");
    // No log file shows that no program was started at all.
    EXPECT_FALSE(std::filesystem::exists(Host("Temp/result_writer.log")));
    EXPECT_EQ(ResultFile(), "");
    EXPECT_EQ(page.verdicts, 1);
    EXPECT_TRUE(page.LastVerdict());
    // LED is row index 1, and the trace names it with that index.
    EXPECT_NE(std::find(page.traces.begin(), page.traces.end(), u"Item1 not check, LED"),
              page.traces.end());
}

TEST_F(CompPageTest, PassesWithoutLimitEndWhenNothingIsTicked) {
    Install("Button", "item=Button\ncode=0x80010000\n");
    TestCompPage page;
    // With a pass limit of 0 and nothing ticked, the run must still end: WithPage fails the test
    // when the body has not finished within 60 s.
    page.m_nPassLimit = 0;
    ASSERT_TRUE(WithPage(page, [&] {
        page.SetAllChecks(ID_UNCHECK_ALL);
        page.OnStartTests();
    }));
    EXPECT_EQ(page.verdicts, 1);
    EXPECT_TRUE(page.LastVerdict());
}

TEST_F(CompPageTest, APassLimitRunsTheTickedRowsThatOftenAndTheFileKeepsEveryFailure) {
    Install("Button", "item=Button\ncode=0x80010001\n");
    TestCompPage page;
    page.m_nPassLimit = 3;
    ASSERT_TRUE(WithPage(page, [&] { page.OnStartTests(); }));
    // Three runs append three failures in order. None overwrites the earlier ones.
    EXPECT_EQ(ResultFile(), Utf16Le("Button 80010001 Button 80010001 Button 80010001 "));
}

TEST_F(CompPageTest, TheCheckCommandsChangeOnlyTheTicks) {
    Install("Button", "item=Button\ncode=0x80010000\n");
    Install("Led", "item=LED\ncode=0x80090000\n");
    TestCompPage page;
    std::vector<bool> ticks;
    ASSERT_TRUE(WithPage(page, [&] {
        HWND list = page.GetDlgItem(IDC_TEST_LIST);
        ListView_SetCheckState(list, 1, FALSE);
        page.SetAllChecks(ID_INVERSE_CHECK);
        for (const Row& r : page.Rows()) ticks.push_back(r.ticked);
        page.SetAllChecks(ID_INVERSE_CHECK);
        for (const Row& r : page.Rows()) ticks.push_back(r.ticked);
        page.SetAllChecks(ID_CHECK_ALL);
        for (const Row& r : page.Rows()) ticks.push_back(r.ticked);
    }));
    // Starting from both ticked, unticking row 1 gives {T,F}. Inverting gives {F,T}, inverting
    // again gives {T,F}, and checking all gives {T,T}.
    EXPECT_EQ(ticks, (std::vector<bool>{false, true, true, false, true, true}));
}

TEST_F(CompPageTest, TheRunEndsWithTheFullScreenVerdict) {
    Install("Button", "item=Button\ncode=0x80010001\n");
    TestCompPage page;
    page.showVerdict = true;
    // This thread only returns after the result dialog closes, because OnStartTests waits for it.
    ui::UiThread thread([&]() -> INT_PTR {
        CPropertySheet sheet(u"VETA");
        sheet.AddPage(&page);
        if (!sheet.Create()) return -1;
        page.OnStartTests();
        sheet.DestroyWindow();
        return 0;
    });
    auto dlg = op_.WaitForDialogId(kTestResultDialogId);
    ASSERT_TRUE(dlg);
    EXPECT_EQ(dlg->caption, u"Test Result");
    // Waits until the dialog has painted "FAIL" at top 100 in RGB(255, 0, 255). Its first paint
    // operation must be the RGB(200, 0, 0) fill.
    ASSERT_TRUE(op_.WaitUntil([&] {
        auto view = op_.Refresh(dlg->hwnd);
        if (!view) return false;
        for (const ui::PaintOp& p : view->paintOps)
            if (p.kind == ui::PaintOp::Kind::Text && p.text == u"FAIL" && p.rect.top == 100 &&
                p.color == RGB(255, 0, 255))
                return true;
        return false;
    }));
    auto view = op_.Refresh(dlg->hwnd);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->paintOps.at(0).kind, ui::PaintOp::Kind::FillRect);
    EXPECT_EQ(view->paintOps.at(0).color, RGB(200, 0, 0));
    // Pressing OK closes the dialog, which lets OnStartTests return and the thread end with 0.
    EXPECT_TRUE(op_.Press(dlg->hwnd, IDOK));
    EXPECT_EQ(thread.Wait(std::chrono::seconds(30)), 0);
}

TEST_F(CompPageTest, TheResultCommandShowsAPassWithoutRunningAnything) {
    Install("Button", "item=Button\ncode=0x80010001\n");
    TestCompPage page;
    // An lParam of 0 records a TRUE verdict. The next test sends 1 and gets FALSE. Button's
    // failing code is never used, because nothing runs.
    ASSERT_TRUE(WithPage(page, [&] { page.SendMessage(WM_COMMAND, ID_SHOW_RESULT, 0); }));
    EXPECT_EQ(page.Shown(), std::vector<BOOL>{TRUE});
    EXPECT_FALSE(std::filesystem::exists(Host("Temp/result_writer.log")));
}

TEST_F(CompPageTest, TheResultCommandShowsTheStationNumberInItsBadge) {
    TestCompPage page;
    page.m_nWid = 7;
    page.showVerdict = true;
    auto thread = StartPage(page, [&page] { page.SendMessage(WM_COMMAND, ID_SHOW_RESULT, 1); });
    auto dlg = op_.WaitForDialogId(kTestResultDialogId);
    ASSERT_TRUE(dlg);
    ASSERT_TRUE(op_.WaitUntil([&] {
        auto view = op_.Refresh(dlg->hwnd);
        // Waits until the dialog has exactly one child window, the badge, and checks that it
        // paints "7".
        if (!view || view->windows.size() != 1) return false;
        for (const ui::PaintOp& p : view->windows[0].paintOps)
            if (p.kind == ui::PaintOp::Kind::Text && p.text == u"7") return true;
        return false;
    })) << "no badge with the page's station number";
    EXPECT_EQ(page.Shown(), std::vector<BOOL>{FALSE});
    EXPECT_TRUE(op_.Press(dlg->hwnd, IDOK));
    EXPECT_EQ(thread->Wait(std::chrono::seconds(10)), 0);
}

// "VETACFG" of the suite folder: a trace for each failure and for each line that names no test,
// numbered by the entries taken before it; TRUE only when a line named one.
TEST_F(CompPageTest, TheConfigurationFileGivesEntriesAndTracesWhatItCannotTake) {
    // The "tests and others" case numbers its traces by entries taken: "Nothing" comes before any
    // entry (0), "bogus" after Button (1), and "Batteries" after Button, LED and "OS Version" (3).
    // "LED\r\n" keeps an empty command line. The two trailing zero bytes end the UTF-16 text.
    const struct {
        const char* name;
        std::optional<std::string> file;  // none: no file
        BOOL result;
        std::vector<std::pair<std::u16string, std::u16string>> entries;  // name, command line
        std::vector<std::u16string> traces;
    } cases[] = {
        {"no file", std::nullopt, FALSE, {}, {u"CreateFile failed..Exit"}},
        // No size is too large: 80 KB, its one test on its last line.
        {"over 64 KB", Utf16Le(std::string(40 * 1024, 'x') + "\nButton /L\n"), TRUE,
         {{u"Button", u"/L"}},
         {u"0.Token(" + std::u16string(40 * 1024, u'x') + u") not defined"}},
        {"tests and others",
         Utf16Le("Nothing\nButton /X\nbogus\nLED\r\nOS Version /T 5\nBatteries\n") +
             std::string(2, '\0'),
         TRUE,
         {{u"Button", u"/X"}, {u"LED", u""}, {u"OS Version", u"/T 5"}},
         {u"0.Token(Nothing) not defined", u"1.Token(bogus) not defined",
          u"3.Token(Batteries) not defined"}},
        {"no line names a test", Utf16Le("Nothing\n"), FALSE, {},
         {u"0.Token(Nothing) not defined"}},
        {"empty", std::string(2, '\0'), FALSE, {}, {}},
    };
    // WorkDirectory names the suite folder where ReadTestConfig looks for VETACFG. The value goes
    // into the handheld's registry hive selected in SetUp.
    ASSERT_TRUE(SetItemString(u"Main", u"WorkDirectory", u"\\Veta\\"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without a file, so the "no file" case really has none.
        std::filesystem::remove(Host("Veta/VETACFG"));
        if (c.file) std::ofstream(Host("Veta/VETACFG"), std::ios::binary) << *c.file;
        // A fresh page for each case keeps entries and traces from carrying over. No window is
        // needed to read the file.
        TestCompPage page;
        EXPECT_EQ(page.ReadTestConfig(), c.result);
        std::vector<std::pair<std::u16string, std::u16string>> entries;
        for (const auto& e : page.ConfigEntries()) entries.emplace_back(e->m_strName, e->m_strCmdLine);
        EXPECT_EQ(entries, c.entries);
        EXPECT_EQ(page.traces, c.traces);
    }
    // Without the suite folder's name nothing is read.
    HKEY main = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Kambrel\\VETA\\Main", 0, 0, &main),
              ERROR_SUCCESS);
    // Deleting the value, rather than setting it, gives the case where the suite folder's name
    // cannot be read at all.
    RegDeleteValueW(main, u"WorkDirectory");
    RegCloseKey(main);
    TestCompPage page;
    EXPECT_FALSE(page.ReadTestConfig());
    EXPECT_EQ(page.traces, std::vector<std::u16string>{u"GetWorkDir failed"});
}

// A save of the configuration page has the file read again. The list keeps the present programs
// in the modes the page sets itself; only in mode 2 (the configuration alone) does it show the
// file's tests, with their command lines, and a file that names none empties it.
TEST_F(CompPageTest, AReloadTakesTheNewFileAndListsItOnlyInTheModeOfTheConfigurationAlone) {
    Install("Button", "item=Button\ncode=0x80010000\n");
    Install("Led", "item=LED\ncode=0x80090000\n");
    ASSERT_TRUE(SetItemString(u"Main", u"WorkDirectory", u"\\Veta\\"));
    // Writes the lines in UTF-16LE followed by a two-byte terminator, truncating the previous
    // file.
    const auto write = [this](std::string_view lines) {
        std::ofstream(Host("Veta/VETACFG"), std::ios::binary | std::ios::trunc)
            << Utf16Le(lines) << std::string(2, '\0');
    };
    write("LED\n");
    using Entries = std::vector<std::pair<std::u16string, std::u16string>>;
    const auto entriesOf = [](const TestCompPage& page) {
        Entries entries;
        for (const auto& e : page.ConfigEntries()) entries.emplace_back(e->m_strName, e->m_strCmdLine);
        return entries;
    };
    const auto rowsOf = [](const TestCompPage& page) {
        Entries rows;
        for (const Row& r : page.Rows()) rows.emplace_back(r.name, r.cmdLine);
        return rows;
    };
    TestCompPage page;
    Entries atStart, reread, afterEmpty;
    Entries rowsAtStart, rowsMode3, rowsMode2, rowsEmptied;
    ASSERT_TRUE(WithPage(page, [&] {
        atStart = entriesOf(page);
        rowsAtStart = rowsOf(page);
        write("OS Version /T 5\nButton\n");
        // Rereads the file. The entries change, but the list still shows the present programs.
        page.ReloadConfig();
        reread = entriesOf(page);
        rowsMode3 = rowsOf(page);
        page.SetListMode(2);
        page.ReloadConfig();
        rowsMode2 = rowsOf(page);
        write("Nothing\n");
        page.ReloadConfig();
        afterEmpty = entriesOf(page);
        rowsEmptied = rowsOf(page);
    }));
    // The present programs appear in table order with empty command lines, whatever the file's
    // order or command lines.
    const Entries present{{u"Button", u""}, {u"LED", u""}};
    EXPECT_EQ(atStart, (Entries{{u"LED", u""}}));
    EXPECT_EQ(rowsAtStart, present);
    EXPECT_EQ(reread, (Entries{{u"OS Version", u"/T 5"}, {u"Button", u""}}));
    EXPECT_EQ(rowsMode3, present);
    // In mode 2 the rows follow the file's order. "OS Version" is listed even though no program
    // for it is installed in "\Veta\".
    EXPECT_EQ(rowsMode2, (Entries{{u"OS Version", u"/T 5"}, {u"Button", u""}}));
    // A file naming no test empties the entries; the previous read's entries are not kept.
    EXPECT_TRUE(afterEmpty.empty());
    EXPECT_TRUE(rowsEmptied.empty());
}

TEST(StopTime, ManyMinutesDoNotWrap) {
    EXPECT_EQ(StopTimeMs(1), 60000u);
    // 71583 * 60000 = 4294980000, which is above 2^32 = 4294967296, so a 32-bit product would
    // wrap.
    EXPECT_EQ(StopTimeMs(71583), 4294980000ull);  // past 2^32 ms
    // The largest input still fits, because the product is computed in 64 bits.
    EXPECT_EQ(StopTimeMs(0xFFFFFFFFu), 0xFFFFFFFFull * 60000u);
}

}  // namespace
