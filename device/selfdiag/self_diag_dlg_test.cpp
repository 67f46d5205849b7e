// Veta's start-up and main dialog on a fresh handheld, run in this process: the single instance,
// the folder and log it records, the Component tab with the present programs, the trace list of
// the About page, the shell key and the reboot prompt at the close.
#include "device/selfdiag/self_diag_dlg.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "device/selfdiag/self_diag_app.h"
#include "emulator/testing/temp_handheld.h"
#include "platform/registry/registry.h"
#include "platform/testing/private_ui_dir.h"
#include "platform/ui/graphics.h"
#include "platform/ui/operator.h"

namespace {

class SelfDiagTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A "VETA" of another test process running at the same time is not seen as this one's.
        platform::testing::UsePrivateUiDirectory();
        ASSERT_TRUE(hh_.Boot());
        ASSERT_TRUE(platform::registry::UseHive(hh_.State().RegistryFile().string()));
        for (CTestItem& item : TestItemTable) item.m_bPresent = FALSE;
        TestProgramDir = kDefaultTestProgramDir;
        std::filesystem::create_directories(hh_.State().FsRoot() / "Veta");
        CRegistryKey shell;
        BOOL created = FALSE;
        ASSERT_TRUE(shell.Create(HKEY_LOCAL_MACHINE, kShellKey, &created));
        ASSERT_TRUE(shell.SetDWORD(u"Flags", 5));
        // The handheld's portrait screen.
        ui::SetScreenDevice({[] { return SIZE{240, 320}; }, [](bool) { return true; }});
    }
    void TearDown() override { ui::SetScreenDevice({}); }
    std::filesystem::path Host(const std::string& rel) { return hh_.State().FsRoot() / rel; }
    DWORD ShellFlags() {
        CRegistryKey key;
        DWORD flags = 77;
        if (key.Open(HKEY_LOCAL_MACHINE, kShellKey)) key.QueryDWORD(u"Flags", &flags);
        return flags;
    }
    // Answers "System will Reboot" with No and waits for the program's end.
    void CloseWithNo(ui::UiThread& thread, HWND main) {
        ASSERT_TRUE(op_.Escape(main));
        auto box = op_.WaitForMessageBox(u"Finish Test");
        ASSERT_TRUE(box);
        EXPECT_EQ(box->MessageText(), u"System will Reboot");
        EXPECT_TRUE(op_.Press(box->hwnd, IDNO));
        EXPECT_EQ(thread.Wait(std::chrono::seconds(30)), 0);
    }

    ui::Operator op_;
    emulator::testing::TempHandheld hh_;
};

TEST_F(SelfDiagTest, StartsOnceListsThePresentProgramsAndAsksBeforeRebooting) {
    std::filesystem::copy_file(RESULT_WRITER, Host("Veta/Button.exe"));
    ui::UiThread thread([] {
        CSelfDiagApp app(u"QOX Skipintro");
        return static_cast<INT_PTR>(app.InitInstance());
    });
    auto main = op_.WaitForDialogId(kMainDialogId);
    ASSERT_TRUE(main);
    EXPECT_EQ(main->caption, u"VETA");
    EXPECT_EQ(ShellFlags(), 9u);

    // The Component tab lists Button, ticked.
    ASSERT_TRUE(op_.WaitUntil([&] {
        for (const ui::DialogView& d : op_.Dialogs())
            if (d.templateId == kCompPageDialogId)
                if (const ui::ControlView* list = d.Control(IDC_TEST_LIST))
                    return list->rows.size() == 1 && list->rows[0].texts.at(0) == u"Button" &&
                           list->rows[0].ticked;
        return false;
    }));

    // A second start ends at once, without a second window.
    ui::UiThread second([] {
        CSelfDiagApp app(u"");
        return static_cast<INT_PTR>(app.InitInstance());
    });
    EXPECT_EQ(second.Wait(std::chrono::seconds(10)), FALSE);
    int mains = 0;
    for (const ui::DialogView& d : op_.Dialogs()) mains += d.templateId == kMainDialogId;
    EXPECT_EQ(mains, 1);

    std::ifstream in(Host("Veta/VetaLog.txt"), std::ios::binary);
    std::stringstream log;
    log << in.rdbuf();
    const std::string line = log.str();
    ASSERT_GE(line.size(), 15u);
    EXPECT_EQ(line.substr(line.size() - 15), "Veta started.\r\n");
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);

    CloseWithNo(thread, main->hwnd);
    EXPECT_EQ(ShellFlags(), 0u);
}

// A main dialog whose sheet holds the About page as well.
class SheetWithAbout : public CSelfDiagDlg {
  public:
    BOOL OnInitDialog() override {
        CSelfDiagDlg::OnInitDialog();
        Trace(u"dropped");  // not yet in the sheet: lost
        Sheet().AddPage(AboutPage());
        Trace(u"first line");
        activeAfterTrace = Sheet().GetActiveIndex();
        HWND list = AboutPage()->GetDlgItem(IDC_TRACE_LIST);
        for (int i = 0; i < SendMessageW(list, LB_GETCOUNT, 0, 0); ++i) {
            WCHAR text[64] = {};
            SendMessageW(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(text));
            traces.emplace_back(text);
        }
        version = AboutPage()->GetDlgItemText(IDC_VERSION);
        HWND exit = AboutPage()->GetDlgItem(IDC_EXIT);
        exitShown =
            exit && (GetWindowLongPtrW(exit, GWL_STYLE) & WS_VISIBLE) && IsWindowEnabled(exit);
        return TRUE;
    }
    int activeAfterTrace = -1;
    std::vector<std::u16string> traces;
    std::u16string version;
    bool exitShown = false;
};

TEST_F(SelfDiagTest, TheAboutPageShowsTheVersionAndListsTraceLinesWhileTheActivePageStays) {
    ASSERT_TRUE(SetItemString(u"Main", u"VersionString", u"1.00.07"));
    for (const bool skipIntro : {false, true}) {
        SheetWithAbout dlg;
        dlg.m_nMode = SHEET_MODE_FULL;
        dlg.m_nStartFlags = skipIntro ? kStartSkipIntro : 0;
        ui::UiThread thread([&] {
            dlg.DoModal();
            return INT_PTR{0};
        });
        auto main = op_.WaitForDialogId(kMainDialogId);
        ASSERT_TRUE(main);
        EXPECT_EQ(dlg.version, u"VETA 1.00.07");
        EXPECT_EQ(dlg.traces, std::vector<std::u16string>{u"first line"});
        EXPECT_EQ(dlg.exitShown, skipIntro);
        EXPECT_EQ(dlg.activeAfterTrace, 0);
        CloseWithNo(thread, main->hwnd);
    }
}

}  // namespace
