// Driver on an emulated handheld in this process: the versions of the factory files on two
// pages, a missing file's blank row and the fail code, the version text's form.
#include <gtest/gtest.h>

#include "device/tests/driver/driver_app.h"
#include "device/tests/driver/driver_dlg.h"
#include "emulator/factory_files.h"
#include "emulator/testing/temp_handheld.h"
#include "platform/registry/registry.h"
#include "platform/ui/operator.h"

namespace {

using namespace std::chrono_literals;

TEST(DriverVersionText, FourPartsWithABlankInFrontAndLineEndsBehind) {
    // 0x00010002 splits into parts 1 and 2 and 0x00030004 into 3 and 4, each printed with at least
    // two digits.
    EXPECT_EQ(VersionText(0x00010002, 0x00030004), u" 01.02.03.04\n\r");
    // 0x0004000E gives 4 and 14, and 0x36E50000 gives 0x36E5 = 14053 and 0: a part above 99 keeps
    // all its digits.
    EXPECT_EQ(VersionText(0x0004000E, 0x36E50000), u" 04.14.14053.00\n\r");
}

TEST(DriverTables, EighteenFilesReadNamesInStepAndEndLast) {
    // Row 17, the last one read, pairs the file with its display name at the same index.
    EXPECT_EQ(std::u16string(kDriverFiles[17]), u"Power.exe");
    EXPECT_EQ(std::u16string(kDriverNames[17]), u"Power Manager");
    EXPECT_EQ(std::u16string(kDriverNames[19]), u"END");
    // Each file row keeps its last slot as a terminator, so no name fills all 24 characters.
    for (const auto& row : kDriverFiles) EXPECT_EQ(row[kTableChars - 1], 0);
}

class DriverPage : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(hh_.Boot());
        ASSERT_TRUE(emulator::InstallFactoryFiles(hh_.State(), false));
        // Points this process's registry calls at the emulated handheld's hive file.
        ASSERT_TRUE(platform::registry::UseHive(hh_.State().RegistryFile().string()));
    }
    std::u16string Text(HWND dlg, int id) {
        auto view = op_.Refresh(dlg);
        // "(none)" stands for a dialog that no longer refreshes or a missing control, so neither
        // can match an expected text.
        return view && view->Control(id) ? view->Control(id)->text : u"(none)";
    }
    // The factory file's version as the page shows it.
    static std::u16string Expected(int entry) {
        const auto& f = emulator::FactoryFiles()[static_cast<std::size_t>(entry)];
        // Parts 0 and 1 of the factory version are packed into the MS word and parts 2 and 3 into
        // the LS word, as VersionText takes them.
        return VersionText(DWORD{f.version[0]} << 16 | f.version[1],
                           DWORD{f.version[2]} << 16 | f.version[3]);
    }
    static std::optional<TestResultCode> Result() {
        TestResultCode code = 0;
        // nullopt when nothing was written, which keeps "no result" apart from a code of 0.
        if (!ReadResult(kDriverItem, &code)) return std::nullopt;
        return code;
    }

    emulator::testing::TempHandheld hh_;
    ui::Operator op_;
};

TEST_F(DriverPage, BothPagesThenEndPasses) {
    // The program's whole flow runs on a UI thread; run.Wait gives back what InitInstance returns.
    ui::UiThread run([] { return CDriverApp().InitInstance(); });
    auto dlg = op_.WaitForDialogId(kDriverDialogId);
    ASSERT_TRUE(dlg);
    for (int r = 0; r < kRowsPerPage; ++r) {
        EXPECT_EQ(Text(dlg->hwnd, IDC_ROW_NAME + 2 * r), kDriverNames[r]) << r;
        EXPECT_EQ(Text(dlg->hwnd, IDC_ROW_VERSION + 2 * r), Expected(r)) << r;
    }
    ASSERT_TRUE(op_.Press(dlg->hwnd, IDC_NEXT_PAGE));
    ASSERT_TRUE(op_.WaitControl(dlg->hwnd, IDC_NEXT_PAGE,
                                [](const ui::ControlView& c) { return c.text == u"END"; }));
    // Page two shows entries 10 to 17 in rows 0 to 7.
    for (int r = 0; r < 8; ++r) {
        EXPECT_EQ(Text(dlg->hwnd, IDC_ROW_NAME + 2 * r), kDriverNames[10 + r]) << r;
        EXPECT_EQ(Text(dlg->hwnd, IDC_ROW_VERSION + 2 * r), Expected(10 + r)) << r;
    }
    // Only 18 entries are read: the last two rows are blank.
    for (int r : {8, 9}) {
        EXPECT_EQ(Text(dlg->hwnd, IDC_ROW_NAME + 2 * r), u"") << r;
        EXPECT_EQ(Text(dlg->hwnd, IDC_ROW_VERSION + 2 * r), u"") << r;
    }
    // The second press on the button, now labelled "END", ends the page.
    ASSERT_TRUE(op_.Press(dlg->hwnd, IDC_NEXT_PAGE));
    EXPECT_EQ(run.Wait(10s), IDOK);
    EXPECT_EQ(Result(), std::optional<TestResultCode>(0x800A0000u));
}

// A missing fourth file: its row blank, the others in their places, and the fail code however
// the page ends.
TEST_F(DriverPage, AMissingFileBlanksItsRowAndFails) {
    // Removing entry 3's file makes its version read fail.
    std::filesystem::remove(hh_.State().FsRoot() / "Windows" / "touch.dll");
    ui::UiThread run([] { return CDriverApp().InitInstance(); });
    auto dlg = op_.WaitForDialogId(kDriverDialogId);
    ASSERT_TRUE(dlg);
    EXPECT_EQ(Text(dlg->hwnd, IDC_ROW_NAME + 2 * 3), u"");
    EXPECT_EQ(Text(dlg->hwnd, IDC_ROW_VERSION + 2 * 3), u"");
    EXPECT_EQ(Text(dlg->hwnd, IDC_ROW_NAME + 2 * 4), kDriverNames[4]);
    // The neighbours keep their places: entry 4's name stays in row 4 and entry 2's version in row
    // 2.
    EXPECT_EQ(Text(dlg->hwnd, IDC_ROW_VERSION + 2 * 2), Expected(2));
    // Escape ends the page with IDCANCEL; the list was not filled, so the fail code follows.
    ASSERT_TRUE(op_.Escape(dlg->hwnd));
    EXPECT_EQ(run.Wait(10s), IDCANCEL);
    EXPECT_EQ(Result(), std::optional<TestResultCode>(0x800A0001u));
}

}  // namespace
