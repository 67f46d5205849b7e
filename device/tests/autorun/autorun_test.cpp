// Autorun run in this process on a fresh handheld: its card folder in the handheld's file system,
// its dialog driven by the headless operator, the recorder program (the suite's stand-in test
// program) as the card's "VETA.exe" and "Skipintro.exe", logging how it was started.
//
// A named pipe in the suite folder in the place of a card file's target holds the copy worker in
// the middle of the copy (its look at the target waits for a writer), so a test can act while it
// copies; opening the pipe for writing lets it go on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>

#include "device/tests/autorun/autorun_app.h"
#include "device/tests/autorun/autorun_dlg.h"
#include "device/tests/common/result_store.h"
#include "emulator/testing/temp_handheld.h"
#include "platform/ce/ce.h"
#include "platform/registry/registry.h"
#include "platform/testing/child_process.h"
#include "platform/testing/pipe_gate.h"
#include "platform/testing/private_ui_dir.h"
#include "platform/ui/operator.h"

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

using platform::testing::PipeGate;

class AutorunTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // No other test's "VETA" is seen.
        platform::testing::UsePrivateUiDirectory();
        ASSERT_TRUE(hh_.Boot());
        ASSERT_TRUE(platform::registry::UseHive(hh_.State().RegistryFile().string()));
        fs::create_directories(Card());
    }

    fs::path Host(const std::string& rel) { return hh_.State().FsRoot() / rel; }
    fs::path Card() { return Host("CF Card/2577"); }
    fs::path Suite() { return Host("Veta"); }

    void InstallRecorder(const fs::path& as) {
        fs::create_directories(as.parent_path());
        fs::copy_file(RESULT_WRITER, as, fs::copy_options::overwrite_existing);
    }
    static void MakeFile(const fs::path& path, std::uintmax_t size, char fill = 'c') {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << std::string(size, fill);
    }
    static std::string Contents(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string Log() { return Contents(Host("Temp/result_writer.log")); }
    // Waits (real time) until the log holds the line.
    bool WaitForLogLine(const std::string& line) {
        return platform::testing::WaitReal(
            [&] { return Log().find(line + "\n") != std::string::npos; }, 20s, 10ms);
    }
    static std::u16string MainValue(const char16_t* name) {
        WCHAR text[kStoreStringChars] = {};
        return GetItemString(kMainItem, name, text, kStoreStringChars) ? text : u"(none)";
    }
    static bool SuiteKeyExists() {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Kambrel\\VETA", 0, 0, &key) !=
            ERROR_SUCCESS)
            return false;
        RegCloseKey(key);
        return true;
    }

    // The card file `name`, big enough for the worker to look at its target, with a gate there.
    std::unique_ptr<PipeGate> GateAt(const std::string& name) {
        MakeFile(Card() / name, kSkipMinimumBytes);
        return std::make_unique<PipeGate>(Suite() / name);
    }

    std::unique_ptr<ui::UiThread> Start(std::u16string commandLine = u"") {
        return std::make_unique<ui::UiThread>([commandLine] {
            CAutorunApp app(commandLine);
            return static_cast<INT_PTR>(app.InitInstance());
        });
    }
    // The handheld's Enter key in the dialog: its OK handling. (The dialog layer's keyboard would
    // press the focused "Abort" instead.)
    static void PressEnter(HWND dlg) { ASSERT_TRUE(PostMessageW(dlg, WM_COMMAND, IDOK, 0)); }
    int Progress(HWND dlg) {
        auto view = op_.Refresh(dlg);
        return view && view->Control(IDC_PROGRESS) ? view->Control(IDC_PROGRESS)->progressPos : -1;
    }

    emulator::testing::TempHandheld hh_;
    ui::Operator op_;
};

TEST_F(AutorunTest, RecordsTheMainValuesCopiesTheCardAndStartsTheSuite) {
    InstallRecorder(Card() / "VETA.exe");
    MakeFile(Card() / "Button.exe", 3000);
    MakeFile(Card() / "VETACFG", 10);
    // Its target is a folder: it cannot be copied and is passed over.
    MakeFile(Card() / "y_dir.bin", 10);
    fs::create_directories(Suite() / "y_dir.bin");
    auto gate = GateAt("zz_gate");
    auto run = Start();
    auto dlg = op_.WaitForDialogId(kAutorunDialogId);
    ASSERT_TRUE(dlg);
    EXPECT_EQ(dlg->Control(IDC_VERSION)->text, u"1.03.11");
    EXPECT_EQ(dlg->Control(IDC_DATE)->text, u"12/06/2002");
    EXPECT_EQ(dlg->Control(IDC_SOURCE)->text, u"2:\\CF Card\\2577\\");
    EXPECT_EQ(dlg->Control(IDC_FROM)->text, u"From: ");
    EXPECT_FALSE(dlg->Control(IDC_FILE_LIST)->visible);
    // "From: " and the folder sit on the client area's bottom edge.
    RECT client{};
    GetClientRect(dlg->hwnd, &client);
    EXPECT_EQ(dlg->Control(IDC_SOURCE)->rect.bottom, client.bottom - 1);
    EXPECT_EQ(dlg->Control(IDC_FROM)->rect.bottom, client.bottom - 1);
    ASSERT_TRUE(op_.WaitControl(dlg->hwnd, IDC_CURRENT_FILE,
                                [](const ui::ControlView& c) { return c.text == u"y_dir.bin"; }));
    EXPECT_EQ(op_.Refresh(dlg->hwnd)->Control(IDC_STATUS)->text, u"Copying...");
    gate->Release();
    ASSERT_EQ(run->Wait(20s), FALSE);

    EXPECT_EQ(MainValue(u"VersionString"), u"1.03.11");
    EXPECT_EQ(MainValue(u"ReleaseDate"), u"12/06/2002");
    EXPECT_EQ(MainValue(u"AutoRunDirectory"), u"\\CF Card\\2577\\");
    EXPECT_EQ(MainValue(u"WorkDirectory"), u"\\Veta\\");
    EXPECT_EQ(Contents(Suite() / "Button.exe"), std::string(3000, 'c'));
    EXPECT_EQ(Contents(Suite() / "VETACFG"), std::string(10, 'c'));
    EXPECT_TRUE(fs::is_directory(Suite() / "y_dir.bin"));
    EXPECT_EQ(fs::file_size(Suite() / "zz_gate"), kSkipMinimumBytes);
    EXPECT_TRUE(WaitForLogLine("\\Veta\\Veta.exe|QOX "));
}

TEST_F(AutorunTest, WithSkipintroOnTheCardItRunsItFirstAndTellsTheSuite) {
    InstallRecorder(Card() / "VETA.exe");
    InstallRecorder(Card() / "Skipintro.exe");
    auto run = Start();
    ASSERT_EQ(run->Wait(20s), FALSE);
    ASSERT_TRUE(WaitForLogLine("\\Veta\\Veta.exe|QOX Skipintro "));
    EXPECT_EQ(Log(), "\\CF Card\\2577\\Skipintro.exe|\n\\Veta\\Veta.exe|QOX Skipintro \n");
}

TEST_F(AutorunTest, CopiesBySizeAndTimeShowingTheSkippedFile) {
    InstallRecorder(Card() / "VETA.exe");
    MakeFile(Card() / "a_small.bin", 51199);
    MakeFile(Card() / "b_same.bin", 51200);
    MakeFile(Card() / "c_gate.bin", 51200);
    MakeFile(Card() / "d_newer.bin", 51200);
    // Targets made in the same second as their card files were written, but for d.
    for (const char* name : {"a_small.bin", "b_same.bin", "d_newer.bin"}) {
        MakeFile(Suite() / name, 51200, 't');
        const auto cardTime = fs::last_write_time(Card() / name);
        fs::last_write_time(Suite() / name,
                            std::string(name) == "d_newer.bin" ? cardTime + 5s : cardTime);
    }
    // The target of c is a pipe: the worker's look at it holds the copy after b.
    auto gate = std::make_unique<PipeGate>(Suite() / "c_gate.bin");
    auto run = Start();
    auto dlg = op_.WaitForDialogId(kAutorunDialogId);
    ASSERT_TRUE(dlg);
    EXPECT_TRUE(op_.WaitControl(dlg->hwnd, IDC_CURRENT_FILE, [](const ui::ControlView& c) {
        return c.text == u"Skipb_same.bin";
    }));
    gate->Release();
    ASSERT_EQ(run->Wait(20s), FALSE);
    EXPECT_EQ(Contents(Suite() / "a_small.bin"), std::string(51199, 'c'));
    EXPECT_EQ(Contents(Suite() / "b_same.bin"), std::string(51200, 't'));
    EXPECT_EQ(Contents(Suite() / "c_gate.bin"), std::string(51200, 'c'));
    EXPECT_EQ(Contents(Suite() / "d_newer.bin"), std::string(51200, 'c'));
}

TEST_F(AutorunTest, AbortStopsTheCopyAndStartsNothing) {
    InstallRecorder(Card() / "VETA.exe");
    InstallRecorder(Suite() / "VETA.exe");  // an earlier copy
    MakeFile(Card() / "a_before.bin", 100);
    auto gate = GateAt("b_gate");
    MakeFile(Card() / "c_after.bin", 100);
    auto run = Start();
    auto dlg = op_.WaitForDialogId(kAutorunDialogId);
    ASSERT_TRUE(dlg);
    // Pressed once the copy waits at the gate, so the dialog is still up to be looked at.
    ASSERT_TRUE(platform::testing::WaitReal([] { return PipeGate::Holds(::getpid()); }));
    ASSERT_TRUE(op_.Press(dlg->hwnd, IDC_ABORT));
    ASSERT_TRUE(op_.WaitControl(dlg->hwnd, IDC_ABORT, [](const ui::ControlView& c) {
        return c.text == u"Aborting..." && !c.enabled;
    }));
    gate->Release();
    ASSERT_EQ(run->Wait(20s), FALSE);
    EXPECT_TRUE(fs::exists(Suite() / "VETA.exe"));
    EXPECT_FALSE(fs::exists(Suite() / "c_after.bin"));
    // A program started now logs after anything Autorun might have started.
    ASSERT_TRUE(RunProgram(u"\\Veta\\VETA.exe", u"probe", TRUE));
    EXPECT_EQ(Log(), "\\Veta\\VETA.exe|probe\n");
}

TEST_F(AutorunTest, EnterWhileCopyingDoesNothingUntilTheCopyHasEnded) {
    InstallRecorder(Card() / "VETA.exe");
    InstallRecorder(Suite() / "VETA.exe");  // an earlier copy
    MakeFile(Card() / "a_before.bin", 100);
    auto gate = GateAt("b_gate");
    MakeFile(Card() / "c_after.bin", 100);
    auto run = Start();
    auto dlg = op_.WaitForDialogId(kAutorunDialogId);
    ASSERT_TRUE(dlg);
    ASSERT_TRUE(op_.WaitControl(dlg->hwnd, IDC_CURRENT_FILE, [](const ui::ControlView& c) {
        return c.text == u"a_before.bin";
    }));
    // Pressed once the copy waits at the gate: an Esc before it would end the copy before the
    // gate, and the dialog with it.
    ASSERT_TRUE(platform::testing::WaitReal([] { return PipeGate::Holds(::getpid()); }));
    PressEnter(dlg->hwnd);
    ASSERT_TRUE(op_.Escape(dlg->hwnd));
    // Esc aborts as "Abort" does; by the time it shows, the Enter before it was handled and left
    // the dialog up.
    ASSERT_TRUE(op_.WaitControl(dlg->hwnd, IDC_ABORT,
                                [](const ui::ControlView& c) { return c.text == u"Aborting..."; }));
    EXPECT_TRUE(op_.Refresh(dlg->hwnd));
    gate->Release();
    ASSERT_EQ(run->Wait(20s), FALSE);
    ASSERT_TRUE(RunProgram(u"\\Veta\\VETA.exe", u"probe", TRUE));
    EXPECT_EQ(Log(), "\\Veta\\VETA.exe|probe\n");
}

TEST_F(AutorunTest, EnterWhileCopyingStartsTheSuiteOnlyOnceEverythingIsCopied) {
    InstallRecorder(Card() / "VETA.exe");
    MakeFile(Card() / "a_before.bin", 100);
    auto gate = GateAt("b_gate");
    MakeFile(Card() / "c_after.bin", 100);
    auto run = Start();
    auto dlg = op_.WaitForDialogId(kAutorunDialogId);
    ASSERT_TRUE(dlg);
    ASSERT_TRUE(op_.WaitControl(dlg->hwnd, IDC_CURRENT_FILE, [](const ui::ControlView& c) {
        return c.text == u"a_before.bin";
    }));
    PressEnter(dlg->hwnd);
    PressEnter(dlg->hwnd);
    gate->Release();
    ASSERT_EQ(run->Wait(20s), FALSE);
    EXPECT_EQ(Contents(Suite() / "c_after.bin"), std::string(100, 'c'));
    EXPECT_TRUE(WaitForLogLine("\\Veta\\Veta.exe|QOX "));
}

TEST_F(AutorunTest, SixtyMegabytesMoveTheBarByWholeSizes) {
    InstallRecorder(Card() / "VETA.exe");
    const std::uintmax_t mb = 1u << 20;
    {
        std::ofstream(Card() / "a_big.bin").close();
        fs::resize_file(Card() / "a_big.bin", 60 * mb);
        std::ofstream(Card() / "c_rest.bin").close();
        fs::resize_file(Card() / "c_rest.bin",
                        20 * mb - kSkipMinimumBytes - fs::file_size(Card() / "VETA.exe"));
    }
    auto gate = GateAt("b_gate");
    auto run = Start();
    auto dlg = op_.WaitForDialogId(kAutorunDialogId);
    ASSERT_TRUE(dlg);
    ASSERT_TRUE(op_.WaitControl(dlg->hwnd, IDC_CURRENT_FILE,
                                [](const ui::ControlView& c) { return c.text == u"a_big.bin"; }));
    // 60 of 80 MB handled.
    EXPECT_TRUE(op_.WaitControl(dlg->hwnd, IDC_PROGRESS, [](const ui::ControlView& c) {
        return c.progressPos == 75;
    })) << Progress(dlg->hwnd);
    gate->Release();
    ASSERT_EQ(run->Wait(30s), FALSE);
    EXPECT_EQ(fs::file_size(Suite() / "a_big.bin"), 60 * mb);
    EXPECT_TRUE(WaitForLogLine("\\Veta\\Veta.exe|QOX "));
}

TEST_F(AutorunTest, AFolderOfEmptyFilesIsCopiedWhole) {
    MakeFile(Card() / "VETA.exe", 0);
    MakeFile(Card() / "a.txt", 0);
    auto run = Start();
    EXPECT_EQ(run->Wait(20s), FALSE);
    EXPECT_TRUE(fs::exists(Suite() / "a.txt"));
    EXPECT_TRUE(fs::exists(Suite() / "VETA.exe"));
}

TEST_F(AutorunTest, UninstallInAnyCaseEndsAtOnceWritingNothing) {
    InstallRecorder(Card() / "VETA.exe");
    for (const char16_t* line : {u"uninstall", u"Uninstall", u"UNINSTALL", u"/q UnInstall now"}) {
        auto run = Start(line);
        EXPECT_EQ(run->Wait(10s), FALSE);
        EXPECT_TRUE(op_.Dialogs().empty());
        EXPECT_FALSE(SuiteKeyExists()) << ui::Narrow(line);
    }
    EXPECT_FALSE(fs::exists(Suite()));
}

TEST_F(AutorunTest, ARunningSuiteOrAutorunEndsItAtOnceWritingNothing) {
    InstallRecorder(Card() / "VETA.exe");
    for (const char16_t* title : {kSuiteWindowTitle, kAutorunAppName}) {
        ui::DialogTemplate t;
        t.caption = title;
        t.rect = {0, 0, 50, 50};
        ui::Dialog running(t);
        ASSERT_TRUE(running.Create());
        auto run = Start();
        EXPECT_EQ(run->Wait(10s), FALSE);
        EXPECT_FALSE(SuiteKeyExists()) << ui::Narrow(title);
        running.DestroyWindow();
    }
    EXPECT_FALSE(fs::exists(Suite()));
}

TEST_F(AutorunTest, NoCardFolderSaysSoAndCopiesNothing) {
    auto run = Start();
    auto box = op_.WaitForMessageBox();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->MessageText(), u"Cannot get AutoRunPath.");
    op_.Answer(box->hwnd, IDOK);
    EXPECT_EQ(run->Wait(10s), FALSE);
    EXPECT_EQ(MainValue(u"VersionString"), u"1.03.11");
    EXPECT_EQ(MainValue(u"AutoRunDirectory"), u"(none)");
    EXPECT_FALSE(fs::exists(Suite()));
}

BOOL g_queryAnswer = FALSE;
BOOL AutoRunPathForTest(LPWSTR path) {
    const std::u16string answer = u"\\SD Card\\2577\\Autorun.exe";
    std::copy(answer.begin(), answer.end(), path);
    path[answer.size()] = 0;
    return g_queryAnswer;
}

TEST_F(AutorunTest, FindsTheCardFolderInItsOrder) {
    struct Case {
        const char* folder;  // holds VETA.exe
        bool query;          // the shell answers the autorun-path query
        int code;
        std::u16string found;
    };
    const Case cases[] = {
        {"SD Card/2577", true, 0, u"\\SD Card\\2577\\"},
        {"SD Card/2577", false, -1, u"\\CF Card\\2577\\"},
        {"CF Card/2577", false, 2, u"\\CF Card\\2577\\"},
        {"CF Card/ce/2577", false, 3, u"\\CF Card\\ce\\2577\\"},
        {"CF Card/ce/SA1100", false, 4, u"\\CF Card\\ce\\SA1100\\"},
    };
    for (const Case& c : cases) {
        fs::remove_all(Host("SD Card"));
        fs::remove_all(Host("CF Card"));
        MakeFile(Host(c.folder) / "VETA.exe", 1);
        g_queryAnswer = c.query ? TRUE : FALSE;
        CAutorunApp app(u"", &AutoRunPathForTest);
        std::u16string folder;
        EXPECT_EQ(app.FindAutorunDir(folder), c.code) << c.folder;
        EXPECT_EQ(folder, c.found) << c.folder;
    }
}

TEST_F(AutorunTest, AsksTheHandheldsShellForTheCardsAutorunFolderFirst) {
    // A card in the slot as "\Storage Card", its autorun program in the device's folder for it;
    // the fixed "\CF Card\2577\" holds the suite too, but the shell's answer comes first.
    const fs::path card = hh_.State().Dir() / "sd-card";
    MakeFile(card / "2577" / "Autorun.exe", 1);
    MakeFile(card / "2577" / "VETA.exe", 1);
    std::ofstream(hh_.State().CardFile()) << "Storage Card\n" << card.string() << "\nsd\n";
    MakeFile(Card() / "VETA.exe", 1);
    CAutorunApp app(u"");
    std::u16string folder;
    EXPECT_EQ(app.FindAutorunDir(folder), 0);
    EXPECT_EQ(folder, u"\\Storage Card\\2577\\");
    // Without a card the shell has no answer: the fixed folder is found.
    fs::remove(hh_.State().CardFile());
    EXPECT_EQ(app.FindAutorunDir(folder), 2);
    EXPECT_EQ(folder, u"\\CF Card\\2577\\");
}

TEST_F(AutorunTest, TheCardDriverNamesTheLastFolder) {
    fs::remove_all(Host("CF Card"));
    CAutorunApp app(u"");
    std::u16string folder;
    EXPECT_EQ(app.FindAutorunDir(folder), kNoAutorunDir);
    EXPECT_EQ(folder, u"\\CF Card\\2577\\");

    CRegistryKey key;
    ASSERT_TRUE(key.Create(HKEY_LOCAL_MACHINE, u"Drivers\\PCMCIA\\ATADisk", nullptr));
    ASSERT_TRUE(key.SetString(u"Folder0", u"Storage Card"));
    MakeFile(Host("Storage Card/2577/VETA.exe"), 1);
    EXPECT_EQ(app.FindAutorunDir(folder), 31);
    EXPECT_EQ(folder, u"\\Storage Card\\2577\\");
}

TEST_F(AutorunTest, RunProgramWaitsForTheEndOfAProgramThatEndsWith259) {
    InstallRecorder(Suite() / "Button.exe");
    std::ofstream(Suite() / "Button.cfg") << "exit=259\n";
    auto waited = std::async(std::launch::async,
                             [] { return RunProgram(u"\\Veta\\Button.exe", u"x", TRUE); });
    ASSERT_EQ(waited.wait_for(20s), std::future_status::ready);
    EXPECT_TRUE(waited.get());
    EXPECT_EQ(Log(), "\\Veta\\Button.exe|x\n");
    EXPECT_FALSE(RunProgram(u"\\Veta\\Missing.exe", nullptr, TRUE));
}

TEST(AutorunProgress, CountsWholeSizesWithoutWrapping) {
    const std::uint64_t mb = 1u << 20;
    struct Case {
        std::uint64_t handled, total;
        int percent;
    };
    const Case cases[] = {{0, 0, 100},
                          {0, 100, 0},
                          {50, 100, 50},
                          {60 * mb, 80 * mb, 75},
                          {80 * mb, 80 * mb, 100},
                          {5 * mb, 5ull << 32, 0},
                          {3ull << 32, 4ull << 32, 75}};
    for (const Case& c : cases)
        EXPECT_EQ(CopyProgressPercent(c.handled, c.total), c.percent)
            << c.handled << "/" << c.total;
}

TEST(AutorunNames, OnlyPlainNamesStayInTheSuiteFolder) {
    EXPECT_TRUE(IsPlainFileName(u"Veta.exe"));
    EXPECT_TRUE(IsPlainFileName(u"..a"));
    for (const char16_t* name : {u"", u".", u"..", u"..\\x", u"a/b", u"\\Windows\\x.exe"})
        EXPECT_FALSE(IsPlainFileName(name)) << ui::Narrow(name);
}

}  // namespace
