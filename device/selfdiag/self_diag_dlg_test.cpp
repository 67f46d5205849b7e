// Veta's start-up and main dialog on a fresh handheld, run in this process: the sockets, the single
// instance, the folder and log it records, the start flags of its command line, the Component tab
// with the present programs, the trace list of the About page, the shell key, and at the close the
// radio tool and the reboot prompt.
#include "device/selfdiag/self_diag_dlg.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>

#include "device/selfdiag/self_diag_app.h"
#include "emulator/testing/control_recorder.h"
#include "emulator/testing/temp_handheld.h"
#include "platform/ce/ce.h"
#include "platform/registry/registry.h"
#include "platform/testing/child_process.h"
#include "platform/testing/private_ui_dir.h"
#include "platform/ui/graphics.h"
#include "platform/ui/operator.h"

namespace {

class SelfDiagTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A "VETA" of another test process running at the same time is not seen as this one's.
        platform::testing::UsePrivateUiDirectory();
        // A date and hour of one digit each, as the log writes them without leading zeros.
        hh_.Set("clock", "2004-06-30 08:14:25");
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
        ui::ScreenDevice screen;
        screen.size = [] { return SIZE{240, 320}; };
        screen.turn = [](int) { return true; };
        ui::SetScreenDevice(std::move(screen));
    }
    void TearDown() override { ui::SetScreenDevice({}); }
    std::filesystem::path Host(const std::string& rel) { return hh_.State().FsRoot() / rel; }
    DWORD ShellFlags() {
        CRegistryKey key;
        DWORD flags = 77;
        if (key.Open(HKEY_LOCAL_MACHINE, kShellKey)) key.QueryDWORD(u"Flags", &flags);
        return flags;
    }
    // Runs a main dialog with every page on a UI thread until it closes.
    static std::unique_ptr<ui::UiThread> RunMainDialog(CSelfDiagDlg& dlg) {
        dlg.m_nMode = SHEET_MODE_FULL;
        return std::make_unique<ui::UiThread>([&dlg] {
            dlg.DoModal();
            return INT_PTR{0};
        });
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

    std::string HostText(const std::string& rel) {
        std::ifstream in(Host(rel), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // How many times the radio tool ran (the stand-in program installed as it logs each start).
    int RadioToolRuns() {
        const std::string log = HostText("Temp/result_writer.log");
        int runs = 0;
        for (std::size_t at = 0;
             (at = log.find("\\Windows\\Wlanswitch.exe|", at)) != std::string::npos; ++at)
            ++runs;
        return runs;
    }
    static void SetCardDetect(std::optional<DWORD> value) {
        CRegistryKey key;
        BOOL created = FALSE;
        ASSERT_TRUE(key.Create(HKEY_LOCAL_MACHINE, kCardDetectKey, &created));
        if (value) {
            ASSERT_TRUE(key.SetDWORD(u"nCF_CD", *value));
            return;
        }
        HKEY open = nullptr;
        ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kCardDetectKey, 0, 0, &open), ERROR_SUCCESS);
        RegDeleteValueW(open, u"nCF_CD");
        RegCloseKey(open);
    }

    ui::Operator op_;
    emulator::testing::TempHandheld hh_;
};

TEST_F(SelfDiagTest, StartsOnceListsThePresentProgramsAndAsksBeforeRebooting) {
    std::filesystem::copy_file(RESULT_WRITER, Host("Veta/Button.exe"));
    ASSERT_EQ(::setenv("ZELK_PROGRAM_PATH", "\\Veta\\Veta.exe", 1), 0);
    // Nothing has started the sockets yet.
    ASSERT_EQ(WSACleanup(), SOCKET_ERROR);
    ui::UiThread thread([] {
        CSelfDiagApp app(u"QOX Skipintro");
        return static_cast<INT_PTR>(app.InitInstance());
    });
    auto main = op_.WaitForDialogId(kMainDialogId);
    ASSERT_TRUE(main);
    EXPECT_EQ(main->caption, u"VETA");
    EXPECT_EQ(ShellFlags(), 9u);
    // Its folder, with the backslash, is the suite's.
    std::u16string workDirectory;
    EXPECT_TRUE(GetItemString(u"Main", u"WorkDirectory", workDirectory));
    EXPECT_EQ(workDirectory, u"\\Veta\\");
    // Veta started the sockets first (ended here once, and given back).
    EXPECT_EQ(WSACleanup(), 0);
    WSADATA data{};
    EXPECT_EQ(WSAStartup(0x0101, &data), 0);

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

    // One line, stamped with the handheld's date and time without leading zeros but on the
    // minutes and seconds.
    const std::string line = HostText("Veta/VetaLog.txt");
    EXPECT_TRUE(
        std::regex_match(line, std::regex(R"(2004\.6\.30\.8:1[45]:\d\d\.Veta started\.\r\n)")))
        << line;

    CloseWithNo(thread, main->hwnd);
    EXPECT_EQ(ShellFlags(), 0u);
}

// An application that shows how the command line set up the main dialog instead of running it.
class CommandLineApp : public CSelfDiagApp {
  public:
    using CSelfDiagApp::CSelfDiagApp;
    DWORD mode = 0, startFlags = 77;
    int runs = 0;
    bool engineering = false;
    std::u16string hostPort = u"unset";

  protected:
    INT_PTR RunMainDialog(CSelfDiagDlg& dlg) override {
        mode = dlg.m_nMode;
        startFlags = dlg.m_nStartFlags;
        engineering = dlg.m_bEngineering;
        hostPort = dlg.m_strHostPort;
        ++runs;
        return IDOK;
    }
};

TEST_F(SelfDiagTest, SkipintroOnTheCommandLineSetsTheStartFlagCaseSensitively) {
    const struct {
        std::u16string line;
        DWORD flags;
    } cases[] = {
        {u"QOX Skipintro ", 1}, {u"Skipintro", 1}, {u"QOX ", 0}, {u"", 0},
        {u"qox skipintro", 0},  {u"SKIPINTRO", 0},
    };
    for (const auto& c : cases) {
        CommandLineApp app(c.line);
        EXPECT_FALSE(app.InitInstance());
        EXPECT_EQ(app.runs, 1);
        EXPECT_EQ(app.mode, SHEET_MODE_FULL);
        EXPECT_EQ(app.startFlags, c.flags) << std::string(c.line.begin(), c.line.end());
    }
}

// The shipped program keeps its engineering paths dormant: a "COM1:" on its command line brings
// no host link in; the test build takes it.
TEST_F(SelfDiagTest, OnlyTheTestBuildTakesTheHostLinksPortFromTheCommandLine) {
    CommandLineApp shipped(u"QOX COM1:");
    EXPECT_FALSE(shipped.InitInstance());
    ASSERT_EQ(shipped.runs, 1);
    EXPECT_FALSE(shipped.engineering);
    EXPECT_EQ(shipped.hostPort, u"");
    CommandLineApp test(u"QOX COM1:");
    test.SetEngineeringBuild(true);
    EXPECT_FALSE(test.InitInstance());
    ASSERT_EQ(test.runs, 1);
    EXPECT_TRUE(test.engineering);
    EXPECT_EQ(test.hostPort, u"COM1:");
}

TEST_F(SelfDiagTest, TheRadioToolRunsAtTheCloseWhenTheCardChanged) {
    std::filesystem::create_directories(Host("Windows"));
    std::filesystem::copy_file(RESULT_WRITER, Host("Windows/Wlanswitch.exe"),
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy_file(RESULT_WRITER, Host("Veta/Probe.exe"));
    const struct {
        std::optional<DWORD> atStart, atClose;
        bool runs;
    } cases[] = {
        {0, 1, true}, {1, 0, true},  {0, 0, false},           {1, 1, false},
        {2, 1, true}, {2, 0, false}, {std::nullopt, 1, true}, {std::nullopt, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "nCF_CD " << c.atStart.value_or(99) << " then " << c.atClose.value_or(99));
        SetCardDetect(c.atStart);
        const int before = RadioToolRuns();
        CSelfDiagDlg dlg;
        auto thread = RunMainDialog(dlg);
        auto main = op_.WaitForDialogId(kMainDialogId);
        ASSERT_TRUE(main);
        SetCardDetect(c.atClose);
        CloseWithNo(*thread, main->hwnd);
        if (c.runs) {
            EXPECT_TRUE(platform::testing::WaitReal([&] { return RadioToolRuns() == before + 1; }))
                << HostText("Temp/result_writer.log");
        } else {
            // A program started now and waited for shows in the log after anything the close
            // started.
            PROCESS_INFORMATION pi{};
            ASSERT_TRUE(CreateProcessW(u"\\Veta\\Probe.exe", u"", nullptr, nullptr, FALSE, 0,
                                       nullptr, nullptr, nullptr, &pi));
            EXPECT_TRUE(platform::testing::WaitReal([&] {
                DWORD code = 0;
                return GetExitCodeProcess(pi.hProcess, &code) && code != STILL_ACTIVE;
            }));
            CloseHandle(pi.hProcess);
            CloseHandle(pi.hThread);
            EXPECT_EQ(RadioToolRuns(), before) << HostText("Temp/result_writer.log");
        }
    }
}

TEST_F(SelfDiagTest, NoAtTheCloseLeavesTheHandheldRunningYesRestartsIt) {
    emulator::testing::ControlRecorder control(hh_.State().ControlSocket());
    ASSERT_TRUE(control.Listening());
    for (const bool yes : {false, true}) {
        CSelfDiagDlg dlg;
        auto thread = RunMainDialog(dlg);
        auto main = op_.WaitForDialogId(kMainDialogId);
        ASSERT_TRUE(main);
        if (!yes) {
            CloseWithNo(*thread, main->hwnd);
            EXPECT_TRUE(control.Commands().empty());
            continue;
        }
        ASSERT_TRUE(op_.Escape(main->hwnd));
        auto box = op_.WaitForMessageBox(u"Finish Test");
        ASSERT_TRUE(box);
        EXPECT_TRUE(op_.Press(box->hwnd, IDYES));
        EXPECT_EQ(thread->Wait(std::chrono::seconds(30)), 0);
        // The OS asks the handheld for its restart (IOCTL_HAL_REBOOT).
        EXPECT_EQ(control.Commands(), std::vector<std::string>{"os-reboot"});
    }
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

// A main dialog that, once up, has the configuration file changed and hears the page requests a
// save of the configuration page would post: from another page, then from its own.
class SheetHearingReloads : public CSelfDiagDlg {
  public:
    explicit SheetHearingReloads(std::filesystem::path file) : file_(std::move(file)) {}
    BOOL OnInitDialog() override {
        CSelfDiagDlg::OnInitDialog();
        atStart = Entries();
        std::ofstream(file_, std::ios::binary | std::ios::trunc)
            << std::string("B\0u\0t\0t\0o\0n\0 \0/\0X\0\n\0\0\0", 20);
        SendMessage(WM_PAGE_REQUEST, PAGE_RELOAD_LIST, reinterpret_cast<LPARAM>(CompPage()));
        afterOtherPage = Entries();
        SendMessage(WM_PAGE_REQUEST, PAGE_RELOAD_LIST, reinterpret_cast<LPARAM>(ConfigPage()));
        afterConfigPage = Entries();
        return TRUE;
    }
    std::vector<std::u16string> Entries() const {
        std::vector<std::u16string> entries;
        for (const auto& e : CompPage()->ConfigEntries())
            entries.push_back(e->m_strName + u"|" + e->m_strCmdLine);
        return entries;
    }
    std::vector<std::u16string> atStart, afterOtherPage, afterConfigPage;

  private:
    std::filesystem::path file_;
};

TEST_F(SelfDiagTest, ASaveOfTheConfigurationPageHasTheComponentPageReadTheFileAgain) {
    std::filesystem::copy_file(RESULT_WRITER, Host("Veta/Button.exe"));
    ASSERT_TRUE(SetItemString(u"Main", u"WorkDirectory", u"\\Veta\\"));
    std::ofstream(Host("Veta/VETACFG"), std::ios::binary) << std::string("L\0E\0D\0\n\0\0\0", 10);
    SheetHearingReloads dlg(Host("Veta/VETACFG"));
    auto thread = RunMainDialog(dlg);
    auto main = op_.WaitForDialogId(kMainDialogId);
    ASSERT_TRUE(main);
    EXPECT_EQ(dlg.atStart, std::vector<std::u16string>{u"LED|"});
    EXPECT_EQ(dlg.afterOtherPage, std::vector<std::u16string>{u"LED|"}) << "only its own page is heard";
    EXPECT_EQ(dlg.afterConfigPage, std::vector<std::u16string>{u"Button|/X"});
    CloseWithNo(*thread, main->hwnd);
}

}  // namespace
