// Setup against the emulated handheld (its own process), driven by the headless operator: the
// start-up with and without a handheld, the model check, lost connections on the main window and
// under the About box, a language module chosen on the command line, the desktop sync programs'
// stand-in stopped and started again (and kept closed while the update waits for data), and the
// backup's countdown and failure, watched on a clock slow enough to count the steps.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "desktop/setup/link/rapi_connection.h"
#include "desktop/setup/pages/backup_complete_dlg.h"
#include "desktop/setup/pages/backup_dlg.h"
#include "desktop/setup/pages/backup_progress_dlg.h"
#include "desktop/setup/pages/page_resources.h"
#include "desktop/setup/pages/pre_update_backup_dlg.h"
#include "desktop/setup/pages/progress_controls.h"
#include "desktop/setup/pages/update_progress_dlg.h"
#include "desktop/setup/wizard/activesync.h"
#include "desktop/setup/wizard/setup_app.h"
#include "desktop/setup/wizard/setup_dlg.h"
#include "desktop/setup/wizard/setup_resources.h"
#include "emulator/testing/handheld_fixture.h"
#include "platform/core/clock.h"
#include "platform/core/debug.h"
#include "platform/rapi/rapi.h"
#include "platform/registry/registry.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temp_folder.h"
#include "platform/ui/crossproc.h"
#include "platform/ui/operator.h"
#include "platform/ui/sysmenu.h"

namespace fs = std::filesystem;
using platform::testing::ChildProcess;
using platform::testing::ProcessResult;
using platform::testing::RunProcess;
using platform::testing::WaitReal;

namespace {

using namespace std::chrono_literals;

DWORD ConnectTypes() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kSyncSettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return 0xDEAD;
    DWORD v = 0, size = sizeof v, type = 0;
    LONG r = RegQueryValueExA(key, kConnectTypesValue, nullptr, &type, reinterpret_cast<BYTE*>(&v),
                              &size);
    RegCloseKey(key);
    return r == ERROR_SUCCESS ? v : 0xDEAD;
}

class SetupE2E : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::SetClockSpeed(50);
        // This run's own meeting place for windows and events, and its own desktop hive.
        setenv("PLATFORM_UI_DIR", (work_ / "ui").c_str(), 1);
        fs::create_directories(work_ / "ui");
        fs::permissions(work_ / "ui", fs::perms::owner_all, fs::perm_options::replace);
        ASSERT_TRUE(platform::registry::UseHive((work_ / "desktop.db").string()));
    }

    void TearDown() override {
        // A link brought up for a Setup that never ran, or left up by Setup: the next test's
        // handheld is another one.
        StopRapiInitThread();
        CeRapiUninit();
        StopStandIn();
        // A test that stopped the sync programs gives their USB connection type back here, while
        // its desktop hive is still there.
        RestoreUsbSyncType();
        hh_.reset();
    }

    // The handheld with its factory settings, and the desktop's link pointed at it.
    void StartHandheld(const std::map<std::string, std::string>& profile = {}) {
        hh_ = std::make_unique<emulator::testing::HandheldProcess>();
        hh_->SetProfile("flash_size", "0x100000");
        for (const auto& [k, v] : profile) hh_->SetProfile(k, v);
        ASSERT_TRUE(hh_->Start());
        setenv("ZELK_HANDHELD_STATE", hh_->StateDir().c_str(), 1);
        ConnectLink();
    }

    // Setup's connection attempt has reached the handheld before Setup starts, as the sync
    // programs have the link up when a person starts Setup: Setup's start-up then finds it at
    // once. Setup gives the link ten looks 100 ms of its clock apart, which at this fixture's
    // speed is 20 ms of real time, shorter than a thread may wait for the CPU on a busy machine;
    // a test waits for the link itself, so the clock's speed never decides whether the handheld
    // is reached in time. (The start-up's own wait is held by the tests of Setup's main loop.)
    void ConnectLink() {
        StopRapiInitThread();  // an earlier attempt's answer says nothing about the link now
        ASSERT_EQ(StartRapiInitThread(), 0);
        ASSERT_TRUE(WaitReal([] { return g_bRapiConnected.load() == 1; }))
            << "the handheld's link did not come up";
    }

    // The sync programs' stand-in, registered and running: the sync manager, which starts the
    // connection manager.
    void StartStandIn() {
        setenv("PLATFORM_REGISTRY_HIVE", (work_ / "desktop.db").c_str(), 1);
        auto registered = RunProcess({std::string(SETUP_BIN_DIR) + "/syncsetup", SETUP_BIN_DIR});
        ASSERT_EQ(registered.exitCode, 0) << registered.err;
        standIn_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{std::string(SETUP_BIN_DIR) + "/wcesmgr.exe"},
            platform::testing::OutputShown());
        ASSERT_TRUE(standIn_->Started());
        ASSERT_TRUE(WaitReal([] { return FindWindowA("DccMan Class", nullptr) != nullptr; }));
        ASSERT_TRUE(WaitReal([] { return FindWindowA("SyncMgrUI", nullptr) != nullptr; }));
    }

    void StopStandIn() {
        for (const char* cls : {"SyncMgrUI", "DccMan Class"})
            if (HWND w = FindWindowA(cls, nullptr)) PostMessageA(w, WM_CLOSE, 0, 0);
        WaitReal([] {
            return !FindWindowA("SyncMgrUI", nullptr) && !FindWindowA("DccMan Class", nullptr);
        });
        if (standIn_) standIn_->Stop();
        standIn_.reset();
        syncPrograms_.clear();  // each one still running is killed and reaped as it goes
    }

    // Starts one of the sync programs' stand-in (its name in the bin folder, its arguments) and
    // keeps it for the tear-down.
    ChildProcess& StartSyncProgram(const std::string& name, const std::vector<std::string>& args) {
        std::vector<std::string> argv{std::string(SETUP_BIN_DIR) + "/" + name};
        argv.insert(argv.end(), args.begin(), args.end());
        syncPrograms_.push_back(
            std::make_unique<ChildProcess>(argv, platform::testing::OutputShown()));
        return *syncPrograms_.back();
    }

    // Runs Setup's application on a thread of its own, as the program's main thread would.
    std::unique_ptr<ui::UiThread> RunSetup(std::vector<std::string> args = {"Setup"}) {
        app_.SetCommandLine(std::move(args));
        return std::make_unique<ui::UiThread>([this] { return app_.InitInstance(); });
    }

    // The main window, once its check has enabled both procedure buttons.
    std::optional<ui::DialogView> WaitMainWindowReady() {
        auto main = op_.WaitForDialogId(IDD_SETUP_DIALOG);
        if (!main) {
            ADD_FAILURE() << "no main window; link " << g_bRapiConnected.load()
                          << "; open: " << OpenDialogs();
            return main;
        }
        bool ready = op_.WaitUntil([&] {
            auto v = op_.Refresh(main->hwnd);
            return v && v->Control(IDC_UPDATE_ROM)->enabled &&
                   v->Control(IDC_BACKUP_RESTORE)->enabled;
        });
        if (!ready) {
            ADD_FAILURE() << "the main window's buttons stayed disabled; link "
                          << g_bRapiConnected.load() << "; open: " << OpenDialogs();
            return std::nullopt;
        }
        return op_.Refresh(main->hwnd);
    }

    // The open dialogs by template id and caption, for a failure's message.
    std::string OpenDialogs() const {
        std::string all;
        for (const auto& d : op_.Dialogs())
            all += std::to_string(d.templateId) + " \"" + ui::Narrow(d.caption) + "\" ";
        return all;
    }

    platform::testing::TempFolder temp_{"setup-e2e"};
    const fs::path work_ = temp_.Path();
    std::unique_ptr<emulator::testing::HandheldProcess> hh_;
    std::unique_ptr<ChildProcess> standIn_;
    std::vector<std::unique_ptr<ChildProcess>> syncPrograms_;  // started by the test itself
    CSetupApp app_;
    ui::Operator op_;
};

TEST_F(SetupE2E, WithoutHandheldTheConnectBoxShowsAndTheProgramEnds) {
    platform::rapi::SetEndpoint((work_ / "no-handheld.sock").string());
    auto run = RunSetup();
    auto box = op_.WaitForMessageBox(u"Caution");
    ASSERT_TRUE(box);
    EXPECT_EQ(box->MessageText(),
              u"Connect your device to a computer using a sync cable or cradle before running the "
              u"system update. Ensure that ActiveSync is installed on the computer and that the "
              u"ActiveSync connection is successful.  ");
    op_.Answer(box->hwnd, IDOK);
    EXPECT_EQ(run->Wait(), FALSE);
    // The main window never came.
    EXPECT_TRUE(op_.Dialogs().empty());
}

TEST_F(SetupE2E, WithHandheldTheMainWindowEnablesBothButtonsAndExitEnds) {
    StartHandheld();
    auto run = RunSetup();
    auto main = WaitMainWindowReady();
    ASSERT_TRUE(main);
    EXPECT_EQ(main->caption, u"Vesk Zelk System Update");
    EXPECT_EQ(main->Control(IDC_UPDATE_ROM)->text, u"Update ROM");
    EXPECT_EQ(main->Control(IDC_BACKUP_RESTORE)->text, u"Backup/Restore ROM");
    // The agent went onto the handheld for the check.
    EXPECT_TRUE(fs::exists(hh_->HostFile("Windows/ZELK62INVOKE.DLL")));
    ASSERT_TRUE(op_.Press(main->hwnd, IDCANCEL));
    EXPECT_EQ(run->Wait(), FALSE);
}

TEST_F(SetupE2E, UnsupportedModelShowsItsBoxWhichOnlyOkCloses) {
    StartHandheld({{"oem_info", "Other Maker Pad"}});
    auto run = RunSetup();
    auto box = op_.WaitForDialogId(IDD_UNSUPPORTED);
    ASSERT_TRUE(box);
    EXPECT_TRUE(
        box->ControlByText(u"This program only supports Vesk Zelk K62 devices, and, "
                           u"therefore, cannot continue."));
    auto main = op_.WaitForDialogId(IDD_SETUP_DIALOG);
    ASSERT_TRUE(main);
    EXPECT_FALSE(main->Control(IDC_UPDATE_ROM)->enabled);
    // Esc and the close box do nothing.
    op_.Escape(box->hwnd);
    op_.Close(box->hwnd);
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(op_.Refresh(box->hwnd).has_value());
    ASSERT_TRUE(op_.Press(box->hwnd, IDOK));
    EXPECT_EQ(run->Wait(), FALSE);
    EXPECT_TRUE(op_.Dialogs().empty());
}

TEST_F(SetupE2E, CradleUnpluggedWhileTheMainWindowWaitsShowsConnectionLostAndEnds) {
    StartHandheld();
    auto run = RunSetup();
    auto main = WaitMainWindowReady();
    ASSERT_TRUE(main);
    ASSERT_TRUE(hh_->Control().Unplug());
    auto lost = op_.WaitForDialogId(IDD_CONNECTION_LOST);
    ASSERT_TRUE(lost);
    EXPECT_EQ(lost->Control(IDC_LOST_HEADING)->text,
              u"The procedure CANNOT proceed due to the following reason:");
    // The buttons were disabled before the dialog came up.
    auto m = op_.Refresh(main->hwnd);
    ASSERT_TRUE(m);
    EXPECT_FALSE(m->Control(IDC_UPDATE_ROM)->enabled);
    EXPECT_FALSE(m->Control(IDC_BACKUP_RESTORE)->enabled);
    // Red frame one pixel outside the hint text.
    ASSERT_TRUE(op_.WaitUntil([&] {
        auto v = op_.Refresh(lost->hwnd);
        return v && !v->paintOps.empty();
    }));
    auto painted = op_.Refresh(lost->hwnd);
    RECT hint = painted->Control(IDC_LOST_HINT)->rect;
    ASSERT_EQ(painted->paintOps.size(), 1u);
    EXPECT_EQ(painted->paintOps[0].kind, ui::PaintOp::Kind::FrameRect);
    EXPECT_EQ(painted->paintOps[0].color, RGB(255, 0, 0));
    EXPECT_EQ(painted->paintOps[0].rect,
              (RECT{hint.left - 1, hint.top - 1, hint.right + 1, hint.bottom + 1}));
    ASSERT_TRUE(op_.Press(lost->hwnd, IDOK));
    EXPECT_EQ(run->Wait(), FALSE);
    EXPECT_TRUE(op_.Dialogs().empty());
}

TEST_F(SetupE2E, CradleUnpluggedUnderTheAboutBoxEndsOnceTheAboutBoxCloses) {
    StartHandheld();
    auto run = RunSetup();
    auto main = WaitMainWindowReady();
    ASSERT_TRUE(main);
    auto items = ui::SystemMenuItems(main->hwnd);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_TRUE(items[0].separator);
    EXPECT_EQ(items[1].text, u"&About UPDZELK6...");
    ASSERT_TRUE(ui::InputSysCommand(main->hwnd, IDM_ABOUTBOX));
    auto about = op_.WaitForDialogId(IDD_ABOUTBOX);
    ASSERT_TRUE(about);
    EXPECT_EQ(about->caption, u"About UPDZELK6");
    EXPECT_TRUE(about->ControlByText(u"UPDZELK6 Version 0.0"));

    ASSERT_TRUE(hh_->Control().Unplug());
    auto lost = op_.WaitForDialogId(IDD_CONNECTION_LOST);
    ASSERT_TRUE(lost);
    ASSERT_TRUE(op_.Press(lost->hwnd, IDOK));
    ASSERT_TRUE(op_.WaitGone(lost->hwnd));
    // The main window has ended, but the About box still runs; the program ends after it.
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(op_.Refresh(about->hwnd).has_value());
    EXPECT_FALSE(run->Wait(50ms).has_value());
    ASSERT_TRUE(op_.Press(about->hwnd, IDOK));
    EXPECT_EQ(run->Wait(), FALSE);
    EXPECT_TRUE(op_.Dialogs().empty());
}

TEST_F(SetupE2E, LanguageSwitchLoadsTheModuleThatChangesTheTexts) {
    StartHandheld();
    auto run = RunSetup({"Setup", "/language:fr"});
    auto main = WaitMainWindowReady();
    ASSERT_TRUE(main);
    EXPECT_EQ(main->caption, u"Mise à jour du système Vesk Zelk");
    EXPECT_EQ(main->Control(IDC_UPDATE_ROM)->text, u"Mettre à jour la ROM");
    EXPECT_EQ(ui::SystemMenuItems(main->hwnd).back().text, u"&A propos de UPDZELK6...");
    EXPECT_EQ(g_wLangOverride, 0x040C);
    ASSERT_TRUE(op_.Press(main->hwnd, IDCANCEL));
    EXPECT_EQ(run->Wait(), FALSE);
    // The module is let go on the way out.
    EXPECT_EQ(g_hResModule, nullptr);
}

TEST_F(SetupE2E, LanguageModuleAlsoChangesTheConnectBox) {
    platform::rapi::SetEndpoint((work_ / "no-handheld.sock").string());
    auto run = RunSetup({"Setup", "/LANGUAGE:FR"});
    auto box = op_.WaitForMessageBox();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->caption, u"Attention");
    EXPECT_EQ(box->MessageText().substr(0, 24), u"Connectez votre appareil");
    op_.Answer(box->hwnd, IDOK);
    EXPECT_EQ(run->Wait(), FALSE);
}

TEST_F(SetupE2E, UnknownLanguageKeepsSetupsOwnTexts) {
    StartHandheld();
    auto run = RunSetup({"Setup", "/LANGUAGE:XX"});
    auto main = WaitMainWindowReady();
    ASSERT_TRUE(main);
    EXPECT_EQ(main->caption, u"Vesk Zelk System Update");
    ASSERT_TRUE(op_.Press(main->hwnd, IDCANCEL));
    EXPECT_EQ(run->Wait(), FALSE);
}

TEST_F(SetupE2E, BrokenOrMissingLanguageModuleKeepsSetupsOwnTexts) {
    StartHandheld();
    for (const char* code : {"/LANGUAGE:GE", "/LANGUAGE:IT"}) {
        ConnectLink();  // the run before took its link down on its way out
        CSetupApp app;
        app.SetCommandLine({"Setup", code});
        ui::UiThread run([&] { return app.InitInstance(); });
        auto main = WaitMainWindowReady();
        ASSERT_TRUE(main) << code;
        EXPECT_EQ(main->caption, u"Vesk Zelk System Update") << code;
        ASSERT_TRUE(op_.Press(main->hwnd, IDCANCEL));
        EXPECT_EQ(run.Wait(), FALSE);
        ASSERT_TRUE(op_.WaitUntil([&] { return op_.Dialogs().empty(); }));
    }
    EXPECT_TRUE(platform::DebugOutputContains("resource module not loaded"));
}

TEST_F(SetupE2E, SetupProgramRunsFromAScriptWithoutAPerson) {
    StartHandheld();
    fs::path script = work_ / "run.script";
    std::ofstream(script) << "wait-dialog 102\n"
                             "expect 1025 enabled\n"
                             "expect 1024 enabled\n"
                             "expect 1080 text \"ver. A01\"\n"
                             "press \"Exit\"\n";
    ChildProcess::Options run;
    run.onlyTheseVariables = true;
    run.env = {{"PLATFORM_UI", "headless"},
               {"PLATFORM_UI_SCRIPT", script.string()},
               {"PLATFORM_UI_TRANSCRIPT", (work_ / "transcript.txt").string()},
               {"PLATFORM_UI_DIR", (work_ / "ui").string()},
               {"PLATFORM_REGISTRY_HIVE", (work_ / "desktop.db").string()},
               // Setup in a process of its own cannot find a link this test brought up: its
               // one-second wait for the link runs on the real clock, as for a person (at this
               // fixture's speed it would be 20 ms), and this run has no long wait to shorten.
               {"PLATFORM_CLOCK_SPEED", "1"},
               {"ZELK_RAPI_SOCKET", hh_->RapiSocket()}};
    ChildProcess setup({std::string(SETUP_PACKAGE_DIR) + "/Setup"}, run);
    ASSERT_TRUE(setup.Started());
    ProcessResult ended = setup.Wait(10);
    EXPECT_EQ(ended.exitCode, 0) << ended.err;
    std::ifstream in(work_ / "transcript.txt");
    std::string transcript((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(transcript.find("FAILED"), std::string::npos) << transcript;
    EXPECT_NE(transcript.find("press \"Exit\""), std::string::npos) << transcript;
}

TEST_F(SetupE2E, StoppingTheSyncProgramsTakesTheLinkDownAndStartingBringsItBack) {
    StartHandheld();
    StartStandIn();
    ASSERT_EQ(ConnectTypes(), 0x0Fu);
    ASSERT_TRUE(WaitReal([&] { return hh_->Control().Status().plugged; }));

    ASSERT_EQ(StopActiveSync(), TRUE);
    EXPECT_EQ(ConnectTypes(), 0x07u);
    EXPECT_TRUE(UsbSyncTypeTakenAway());
    EXPECT_TRUE(WaitReal([] {
        return !FindWindowA("SyncMgrUI", nullptr) && !FindWindowA("DccMan Class", nullptr);
    }));
    EXPECT_TRUE(WaitReal([&] { return !hh_->Control().Status().plugged; }));
    EXPECT_TRUE(WaitReal([] { return !ui::IsProgramRunning("wcescomm.exe"); }));
    // A second stop finds nothing to do (another test's stand-in runs in a folder of its own).
    EXPECT_EQ(StopActiveSync(), FALSE);
    EXPECT_EQ(ConnectTypes(), 0x07u);

    ASSERT_EQ(StartActiveSync(), TRUE);
    EXPECT_EQ(ConnectTypes(), 0x0Fu);
    EXPECT_FALSE(UsbSyncTypeTakenAway());
    EXPECT_TRUE(WaitReal([] { return FindWindowA("DccMan Class", nullptr) != nullptr; }));
    EXPECT_TRUE(WaitReal([&] { return hh_->Control().Status().plugged; }));
}

TEST_F(SetupE2E, ModelWithoutAnImageInThePackageGetsTheImageMissingBox) {
    // The model without the radio: "setup.ini" names no NONCOMBOMODEL image.
    StartHandheld({{"platform_id", "0x0020"}});
    auto run = RunSetup();
    auto box = op_.WaitForMessageBox(u"Caution");
    ASSERT_TRUE(box);
    EXPECT_EQ(box->MessageText(),
              u"The System Update file can not be found. Reinstall the System Update .");
    op_.Answer(box->hwnd, IDOK);
    EXPECT_EQ(run->Wait(), FALSE);
}

TEST_F(SetupE2E, WithoutLoadDefaultTheMainWindowLooksForNoImage) {
    // The same handheld, for which the package names no image, in a package whose "setup.ini"
    // does not ask for the package's own image: the main window enables its buttons.
    StartHandheld({{"platform_id", "0x0020"}});
    const fs::path package = work_ / "package";
    fs::create_directories(package);
    const fs::path testFolder = fs::read_symlink("/proc/self/exe").parent_path();
    fs::copy_file(testFolder / "ZELK62INVOKE.DLL", package / "ZELK62INVOKE.DLL");
    std::ofstream(package / "setup.ini") << "[Image]\nCOMBOMODEL=ZK62EN.IMG\n";
    app_.SetProgramFolder(package.string() + "/");
    auto run = RunSetup();
    auto main = WaitMainWindowReady();
    ASSERT_TRUE(main);
    EXPECT_EQ(op_.Dialogs().size(), 1u);  // the main window alone, no box
    ASSERT_TRUE(op_.Press(main->hwnd, IDCANCEL));
    EXPECT_EQ(run->Wait(), FALSE);
}

TEST_F(SetupE2E, AgentThatCannotBeCopiedStillEnablesTheButtons) {
    StartHandheld();
    ASSERT_TRUE(hh_->Control().FailNext("CeWriteFile", 1000));
    auto run = RunSetup();
    auto main = WaitMainWindowReady();
    ASSERT_TRUE(main);
    EXPECT_TRUE(platform::DebugOutputContains("the device agent could not be copied"));
    ASSERT_TRUE(op_.Press(main->hwnd, IDCANCEL));
    EXPECT_EQ(run->Wait(), FALSE);
}

TEST_F(SetupE2E, BackOnTheNoticePageShowsTheMainWindowAgain) {
    StartHandheld();
    auto run = RunSetup();
    auto main = WaitMainWindowReady();
    ASSERT_TRUE(main);
    ASSERT_TRUE(op_.Press(main->hwnd, IDC_UPDATE_ROM));
    auto notice = op_.WaitForDialogId(IDD_UPDATE_NOTICE);
    ASSERT_TRUE(notice);
    ASSERT_TRUE(op_.Press(notice->hwnd, IDC_UPDATE_ROM));
    // The same main window object runs again, its check included.
    auto again = WaitMainWindowReady();
    ASSERT_TRUE(again);
    EXPECT_NE(again->hwnd, main->hwnd);
    ASSERT_TRUE(op_.Press(again->hwnd, IDCANCEL));
    EXPECT_EQ(run->Wait(), FALSE);
}

TEST_F(SetupE2E, LostConnectionOnABackupPageWaitsAgainAndShowsTheMainWindow) {
    StartHandheld();
    auto run = RunSetup();
    auto main = WaitMainWindowReady();
    ASSERT_TRUE(main);
    ASSERT_TRUE(op_.Press(main->hwnd, IDC_BACKUP_RESTORE));
    auto choice = op_.WaitForDialogId(IDD_BACKUP_RESTORE);
    ASSERT_TRUE(choice);
    ASSERT_TRUE(hh_->Control().Unplug());
    auto lost = op_.WaitForDialogId(IDD_CONNECTION_LOST);
    ASSERT_TRUE(lost);
    // The handheld comes back while the dialog is up; the program waits for it again.
    ASSERT_TRUE(hh_->Control().Replug());
    // Setup's link is up again before OK sends it back to its one-second wait.
    ASSERT_TRUE(WaitReal([] { return g_bRapiConnected.load() == 1; }));
    ASSERT_TRUE(op_.Press(lost->hwnd, IDOK));
    auto again = WaitMainWindowReady();
    ASSERT_TRUE(again);
    ASSERT_TRUE(op_.Press(again->hwnd, IDCANCEL));
    EXPECT_EQ(run->Wait(), FALSE);
}

TEST_F(SetupE2E, CancelOnTheChoicePageEndsTheProgram) {
    StartHandheld();
    auto run = RunSetup();
    auto main = WaitMainWindowReady();
    ASSERT_TRUE(main);
    ASSERT_TRUE(op_.Press(main->hwnd, IDC_BACKUP_RESTORE));
    auto choice = op_.WaitForDialogId(IDD_BACKUP_RESTORE);
    ASSERT_TRUE(choice);
    ASSERT_TRUE(op_.Press(choice->hwnd, IDC_CHOICE_CANCEL));
    EXPECT_EQ(run->Wait(), FALSE);
    EXPECT_TRUE(op_.Dialogs().empty());
}

TEST_F(SetupE2E, StopAsksALingeringSyncManagerToQuitAndClosesTheConnectionManagerAgain) {
    // Sync programs that stay through their first closes: the sync manager through both closes
    // of its window, so only its "/QUIT" ends it; the connection manager through the first close
    // of its window, so only the second one ends it.
    setenv("PLATFORM_REGISTRY_HIVE", (work_ / "desktop.db").c_str(), 1);
    auto registered = RunProcess({std::string(SETUP_BIN_DIR) + "/syncsetup", SETUP_BIN_DIR});
    ASSERT_EQ(registered.exitCode, 0) << registered.err;
    ChildProcess& comm = StartSyncProgram("wcescomm.exe", {"--linger", "1"});
    ASSERT_TRUE(comm.Started());
    ASSERT_TRUE(WaitReal([] { return FindWindowA("DccMan Class", nullptr) != nullptr; }));
    ChildProcess& mgr = StartSyncProgram("wcesmgr.exe", {"--linger", "2"});
    ASSERT_TRUE(mgr.Started());
    ASSERT_TRUE(WaitReal([] { return FindWindowA("SyncMgrUI", nullptr) != nullptr; }));
    ASSERT_TRUE(WaitReal(
        [] { return ui::SharedEventExists(u"Microsoft Windows CE Services Manager Event"); }));

    ASSERT_EQ(StopActiveSync(), TRUE);
    EXPECT_EQ(ConnectTypes(), 0x07u);
    EXPECT_TRUE(WaitReal([&] { return mgr.Ended(); })) << "the sync manager was not asked to quit";
    EXPECT_TRUE(WaitReal([&] { return comm.Ended(); }))
        << "the connection manager got no second close";
    EXPECT_FALSE(FindWindowA("SyncMgrUI", nullptr));
    EXPECT_FALSE(FindWindowA("DccMan Class", nullptr));
}

TEST_F(SetupE2E, SyncStandInFollowsTheUsbConnectionType) {
    StartHandheld();
    StartStandIn();
    ASSERT_TRUE(WaitReal([&] { return hh_->Control().Status().plugged; }));
    // USB switched off in the settings: the connection manager lets the cradle go.
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, kSyncSettingsKey, 0, KEY_ALL_ACCESS, &key),
              ERROR_SUCCESS);
    DWORD off = 0x07, on = 0x0F;
    RegSetValueExA(key, kConnectTypesValue, 0, REG_DWORD, reinterpret_cast<BYTE*>(&off), 4);
    EXPECT_TRUE(WaitReal([&] { return !hh_->Control().Status().plugged; }));
    RegSetValueExA(key, kConnectTypesValue, 0, REG_DWORD, reinterpret_cast<BYTE*>(&on), 4);
    RegCloseKey(key);
    EXPECT_TRUE(WaitReal([&] { return hh_->Control().Status().plugged; }));
    // And Setup started now finds its handheld.
    ConnectLink();
    auto run = RunSetup();
    auto main = WaitMainWindowReady();
    ASSERT_TRUE(main);
    ASSERT_TRUE(op_.Press(main->hwnd, IDCANCEL));
    EXPECT_EQ(run->Wait(), FALSE);
}

// A page of the update flow that stops the sync programs and then fails, as a download that never
// started does: the USB connection type must still come back when Setup ends.
class StopThenFailPages : public UpdateWizardPages {
  public:
    INT_PTR ShowNotice() override { return IDC_NOTICE_NEXT; }
    INT_PTR ShowSystemInfo(BOOL) override { return IDC_SYSINFO_NEXT; }
    PdaInfo SystemInfoPdaInfo() override { return {}; }
    std::string SystemInfoImagePath() override { return {}; }
    bool SystemInfoSaveRomChecked() override { return false; }
    INT_PTR ShowCaution(WizardMode) override { return IDOK; }
    INT_PTR ShowPreUpdateBackup(const PdaInfo&) override { return IDCANCEL; }
    std::string PreUpdateBackupPath() override { return {}; }
    INT_PTR ShowBackupProgressBeforeUpdate(const std::string&, const PdaInfo&) override {
        return IDCANCEL;
    }
    HRESULT QueryPdaInfo(PdaInfo*) override { return E_FAIL; }
    INT_PTR ShowUpdateProgress(const std::string&, const PdaInfo&) override {
        stopped = StopActiveSync();
        return IDCANCEL;
    }
    static inline BOOL stopped = FALSE;
};

TEST_F(SetupE2E, UsbConnectionTypeComesBackWhenTheUpdateFailsAfterStoppingSync) {
    StartHandheld();
    StartStandIn();
    app_.SetPageFactories([] { return std::make_unique<StopThenFailPages>(); }, nullptr);
    auto run = RunSetup();
    auto main = WaitMainWindowReady();
    ASSERT_TRUE(main);
    ASSERT_TRUE(op_.Press(main->hwnd, IDC_UPDATE_ROM));
    // The stop unplugs the cradle: the flow ends with the program, without a connection wait.
    EXPECT_EQ(run->Wait(), FALSE);
    EXPECT_EQ(StopThenFailPages::stopped, TRUE);
    EXPECT_EQ(ConnectTypes(), 0x0Fu);
    EXPECT_FALSE(UsbSyncTypeTakenAway());
}

}  // namespace

namespace {

// The update flow on the handheld up to the caution page (the save-ROM box cleared).
std::optional<ui::DialogView> ToCaution(ui::Operator& op) {
    auto main = op.WaitForDialogId(IDD_SETUP_DIALOG);
    if (!main || !op.WaitControl(main->hwnd, IDC_UPDATE_ROM, [](auto& c) { return c.enabled; }) ||
        !op.Press(main->hwnd, IDC_UPDATE_ROM))
        return std::nullopt;
    auto notice = op.WaitForDialogId(IDD_UPDATE_NOTICE);
    if (!notice ||
        !op.WaitControl(notice->hwnd, IDC_NOTICE_NEXT, [](auto& c) { return c.enabled; }) ||
        !op.Press(notice->hwnd, IDC_NOTICE_NEXT))
        return std::nullopt;
    auto info = op.WaitForDialogId(IDD_SYSTEM_INFO);
    if (!info || !op.WaitControl(info->hwnd, IDC_SYSINFO_NEXT, [](auto& c) { return c.enabled; }) ||
        !op.Press(info->hwnd, IDC_SAVE_ROM) || !op.Press(info->hwnd, IDC_SYSINFO_NEXT))
        return std::nullopt;
    return op.WaitForDialogId(IDD_CAUTION);
}

TEST_F(SetupE2E, NoticePageFramesItsNoticeInRedAndUnderlinesItsBlueHelpLink) {
    StartHandheld();
    auto run = RunSetup();
    auto main = WaitMainWindowReady();
    ASSERT_TRUE(main);
    ASSERT_TRUE(op_.Press(main->hwnd, IDC_UPDATE_ROM));
    auto notice = op_.WaitForDialogId(IDD_UPDATE_NOTICE);
    ASSERT_TRUE(notice);
    ASSERT_TRUE(op_.WaitControl(notice->hwnd, IDC_NOTICE_NEXT, [](auto& c) { return c.enabled; }));
    ASSERT_TRUE(op_.WaitUntil([&] {
        auto v = op_.Refresh(notice->hwnd);
        return v && !v->paintOps.empty() && v->Control(IDC_HELP_LINK)->textColor;
    }));
    auto v = op_.Refresh(notice->hwnd);
    ASSERT_EQ(v->paintOps.size(), 1u);
    EXPECT_EQ(v->paintOps[0].kind, ui::PaintOp::Kind::FrameRect);
    EXPECT_EQ(v->paintOps[0].color, RGB(255, 0, 0));
    EXPECT_EQ(v->paintOps[0].rect, v->Control(IDC_NOTICE_FRAME)->rect);
    EXPECT_EQ(*v->Control(IDC_HELP_LINK)->textColor, RGB(0, 0, 255));
    EXPECT_TRUE(v->Control(IDC_HELP_LINK)->underline);
    for (int id : {IDC_NOTICE_HEADING, IDC_NOTICE_BULLET_ACTIVESYNC, IDC_NOTICE_BULLET_STORAGE,
                   IDC_NOTICE_BULLET_POWER})
        EXPECT_EQ(v->Control(id)->textColor.value_or(0), RGB(255, 0, 0)) << id;
    ASSERT_TRUE(op_.Press(notice->hwnd, IDC_UPDATE_ROM));
    auto again = WaitMainWindowReady();
    ASSERT_TRUE(again);
    ASSERT_TRUE(op_.Press(again->hwnd, IDCANCEL));
    EXPECT_EQ(run->Wait(), FALSE);
}

TEST_F(SetupE2E, CautionPageEnablesContinueOnceTheAdapterIsConnected) {
    StartHandheld({{"ac_line", "0"}});
    auto run = RunSetup();
    auto caution = ToCaution(op_);
    ASSERT_TRUE(caution);
    EXPECT_FALSE(caution->Control(IDOK)->enabled);
    // The AC reason comes at the first tick, and again after each close while the adapter is off.
    for (int i = 0; i < 2; ++i) {
        auto reason = op_.WaitForDialogId(IDD_REASON);
        ASSERT_TRUE(reason);
        EXPECT_EQ(reason->Control(IDC_REASON_TEXT)->text, u"* The AC adapter is not connected.\n");
        EXPECT_FALSE(op_.Refresh(caution->hwnd)->Control(IDOK)->enabled);
        if (i == 1) {
            ASSERT_TRUE(hh_->Control().SetAcLine(true));
        }
        ASSERT_TRUE(op_.Press(reason->hwnd, IDCANCEL));
        ASSERT_TRUE(op_.WaitGone(reason->hwnd));
    }
    // Once connected, the next tick enables Continue (a reason already on its way is closed).
    ASSERT_TRUE(op_.WaitUntil([&] {
        for (const auto& d : op_.Dialogs())
            if (d.templateId == IDD_REASON) op_.Press(d.hwnd, IDCANCEL);
        auto v = op_.Refresh(caution->hwnd);
        return v && v->Control(IDOK)->enabled;
    }));
    ASSERT_TRUE(op_.Press(caution->hwnd, IDCANCEL));
    auto info = op_.WaitForDialogId(IDD_SYSTEM_INFO);
    ASSERT_TRUE(info);
    ASSERT_TRUE(op_.Close(info->hwnd));
    auto main = WaitMainWindowReady();
    ASSERT_TRUE(main);
    ASSERT_TRUE(op_.Press(main->hwnd, IDCANCEL));
    EXPECT_EQ(run->Wait(), FALSE);
}

TEST_F(SetupE2E, CautionPageRefusesBatteryBelowFortyEvenWithTheAdapter) {
    StartHandheld({{"battery_percent", "39"}});
    auto run = RunSetup();
    auto caution = ToCaution(op_);
    ASSERT_TRUE(caution);
    ASSERT_TRUE(op_.WaitControl(caution->hwnd, IDOK, [](auto& c) { return c.enabled; }));
    ASSERT_TRUE(op_.Press(caution->hwnd, IDOK));
    auto reason = op_.WaitForDialogId(IDD_REASON);
    ASSERT_TRUE(reason);
    EXPECT_EQ(reason->Control(IDC_REASON_TEXT)->text, u"* Battery power is less than 40%.\n");
    ASSERT_TRUE(op_.Press(reason->hwnd, IDCANCEL));
    // The caution page ended with cancel: the information page again.
    auto info = op_.WaitForDialogId(IDD_SYSTEM_INFO);
    ASSERT_TRUE(info);
    EXPECT_FALSE(op_.Refresh(caution->hwnd).has_value());
    // 40 % is enough.
    ASSERT_TRUE(hh_->Control().SetBattery(40));
    ASSERT_TRUE(op_.WaitControl(info->hwnd, IDC_SYSINFO_NEXT, [](auto& c) { return c.enabled; }));
    ASSERT_TRUE(op_.Press(info->hwnd, IDC_SYSINFO_NEXT));
    auto again = op_.WaitForDialogId(IDD_CAUTION);
    ASSERT_TRUE(again);
    ASSERT_TRUE(op_.WaitControl(again->hwnd, IDOK, [](auto& c) { return c.enabled; }));
    ASSERT_TRUE(op_.Press(again->hwnd, IDOK));
    // Past the caution page: the update progress page comes.
    EXPECT_TRUE(op_.WaitFor([&](const ui::DialogView& d) {
        return d.templateId != IDD_CAUTION && d.templateId != IDD_REASON &&
               d.templateId != IDD_SYSTEM_INFO;
    }));
    // The run's pages are ended when it goes.
}

}  // namespace

namespace {

TEST_F(SetupE2E, AfterACompletedBackupTheInformationPageKeepsTheSaveRomBoxDisabled) {
    // The agent describes this model's flash as 32 MB: the backup reads all of it.
    StartHandheld({{"flash_size", "0x2000000"}});
    auto run = RunSetup();
    auto main = WaitMainWindowReady();
    ASSERT_TRUE(main);
    ASSERT_TRUE(op_.Press(main->hwnd, IDC_UPDATE_ROM));
    auto notice = op_.WaitForDialogId(IDD_UPDATE_NOTICE);
    ASSERT_TRUE(notice);
    ASSERT_TRUE(op_.WaitControl(notice->hwnd, IDC_NOTICE_NEXT, [](auto& c) { return c.enabled; }));
    ASSERT_TRUE(op_.Press(notice->hwnd, IDC_NOTICE_NEXT));
    auto info = op_.WaitForDialogId(IDD_SYSTEM_INFO);
    ASSERT_TRUE(info);
    ASSERT_TRUE(op_.WaitControl(info->hwnd, IDC_SYSINFO_NEXT, [](auto& c) { return c.enabled; }));
    EXPECT_EQ(op_.Refresh(info->hwnd)->Control(IDC_SAVE_ROM)->checked, 1);
    ASSERT_TRUE(op_.Press(info->hwnd, IDC_SYSINFO_NEXT));
    // The caution page before the backup, then the backup's own pages.
    auto caution = op_.WaitForDialogId(IDD_CAUTION);
    ASSERT_TRUE(caution);
    ASSERT_TRUE(op_.WaitControl(caution->hwnd, IDOK, [](auto& c) { return c.enabled; }));
    ASSERT_TRUE(op_.Press(caution->hwnd, IDOK));
    auto save = op_.WaitForDialogId(IDD_PRE_UPDATE_BACKUP);
    ASSERT_TRUE(save);
    ASSERT_TRUE(op_.Press(save->hwnd, IDC_BACKUP_SAVE));
    auto file = op_.WaitForFileDialog();
    ASSERT_TRUE(file);
    ASSERT_TRUE(op_.AnswerFile(file->hwnd, ui::Widen((work_ / "before.RIS").string())));
    ASSERT_TRUE(op_.WaitForDialogId(IDD_BACKUP_PROGRESS));
    // The adapter goes while the flash is read: the caution page comes once more after it.
    ASSERT_TRUE(hh_->Control().SetAcLine(false));
    ui::Operator slow(std::chrono::seconds(60));
    auto complete = slow.WaitForDialogId(IDD_BACKUP_COMPLETE);
    ASSERT_TRUE(complete);
    ASSERT_TRUE(slow.WaitControl(complete->hwnd, IDOK, [](auto& c) { return c.enabled; }));
    ASSERT_TRUE(op_.Press(complete->hwnd, IDOK));
    EXPECT_EQ(fs::file_size(work_ / "before.RIS"), 512u + 0x2000000u);
    auto again = op_.WaitFor([&](const ui::DialogView& d) {
        return d.templateId == IDD_CAUTION && d.hwnd != caution->hwnd;
    });
    ASSERT_TRUE(again);
    auto reason = op_.WaitForDialogId(IDD_REASON);
    ASSERT_TRUE(reason);
    EXPECT_EQ(reason->Control(IDC_REASON_TEXT)->text, u"* The AC adapter is not connected.\n");
    // Cancel on the caution page (its reason still open) goes back to the information page.
    ASSERT_TRUE(op_.Press(again->hwnd, IDCANCEL));
    ASSERT_TRUE(op_.Press(reason->hwnd, IDCANCEL));
    auto second = op_.WaitFor([&](const ui::DialogView& d) {
        return d.templateId == IDD_SYSTEM_INFO && d.hwnd != info->hwnd;
    });
    ASSERT_TRUE(second);
    ASSERT_TRUE(op_.WaitControl(second->hwnd, IDC_SYSINFO_NEXT, [](auto& c) { return c.enabled; }));
    auto page = op_.Refresh(second->hwnd);  // the box points into it
    ASSERT_TRUE(page);
    auto box = page->Control(IDC_SAVE_ROM);
    ASSERT_TRUE(box);
    EXPECT_FALSE(box->enabled);
    EXPECT_EQ(box->checked, 1);
    ASSERT_TRUE(op_.Close(second->hwnd));
    auto last = WaitMainWindowReady();
    ASSERT_TRUE(last);
    ASSERT_TRUE(op_.Press(last->hwnd, IDCANCEL));
    EXPECT_EQ(run->Wait(), FALSE);
}

}  // namespace

namespace {

// The backup/restore flow on the handheld up to the backup progress page, the backup saved as
// `target`.
std::optional<ui::DialogView> ToBackupProgress(ui::Operator& op, const fs::path& target) {
    auto main = op.WaitForDialogId(IDD_SETUP_DIALOG);
    if (!main ||
        !op.WaitControl(main->hwnd, IDC_BACKUP_RESTORE, [](auto& c) { return c.enabled; }) ||
        !op.Press(main->hwnd, IDC_BACKUP_RESTORE))
        return std::nullopt;
    auto choice = op.WaitForDialogId(IDD_BACKUP_RESTORE);
    if (!choice || !op.Press(choice->hwnd, IDC_CHOICE_BACKUP)) return std::nullopt;
    auto page = op.WaitForDialogId(IDD_BACKUP);
    if (!page || !op.WaitControl(page->hwnd, IDC_BACKUP_SAVE, [](auto& c) { return c.enabled; }) ||
        !op.Press(page->hwnd, IDC_BACKUP_SAVE))
        return std::nullopt;
    auto file = op.WaitForFileDialog();
    if (!file || !op.AnswerFile(file->hwnd, ui::Widen(target.string()))) return std::nullopt;
    auto caution = op.WaitForDialogId(IDD_CAUTION);
    if (!caution || !op.WaitControl(caution->hwnd, IDOK, [](auto& c) { return c.enabled; }) ||
        !op.Press(caution->hwnd, IDOK))
        return std::nullopt;
    return op.WaitForDialogId(IDD_BACKUP_PROGRESS);
}

// The place of a spinner text ("...\", "...|", ".../", "...-") in its cycle; -1 for another text.
int SpinnerPlace(const std::u16string& text) {
    static const std::u16string cycle = u"\\|/-";
    if (text.size() != 4 || text.substr(0, 3) != u"...") return -1;
    auto at = cycle.find(text[3]);
    return at == std::u16string::npos ? -1 : static_cast<int>(at);
}

// The handheld's OEM layer answers the flash layout: a backup reads the 1 MB flash there is.
const std::map<std::string, std::string> kFlashAsItIs{{"oem_rom_info", "0"}};

TEST_F(SetupE2E, BackupCountsDownEightSpinnerStepsBeforeItsWorkerStarts) {
    StartHandheld(kFlashAsItIs);
    // Half a second of real time for each step: every one is seen, whatever the machine's load
    // (steps missed under a stall of up to a second and a half are still counted by the cycle).
    platform::SetClockSpeed(1);
    auto run = RunSetup();
    const fs::path target = work_ / "mine.RIS";
    auto progress = ToBackupProgress(op_, target);
    ASSERT_TRUE(progress);
    // The worker shows the part bar as it starts, with the step that is the eighth. The steps are
    // counted as they are seen while the bar is hidden; the starting one may be seen a moment
    // before the bar is shown (the worker's thread is being made), or not at all (its progress has
    // already replaced it): a step first seen a whole tick before the bar is not the start.
    int steps = 0, last = -1, startStep = 0;
    DWORD lastSeenFirstAt = 0;
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (startStep == 0 && std::chrono::steady_clock::now() < until) {
        auto v = op_.Refresh(progress->hwnd);
        const DWORD now = GetTickCount();
        ASSERT_TRUE(v);
        if (v->Control(IDC_PART_BAR)->visible) {
            startStep = now - lastSeenFirstAt < 250 ? steps : steps + 1;
            break;
        }
        const int place = SpinnerPlace(v->Control(IDC_PROGRESS_TEXT)->text);
        if (place >= 0 && place != last) {
            steps += last < 0 ? 1 : (place - last + 4) % 4;
            last = place;
            lastSeenFirstAt = now;
        }
        std::this_thread::sleep_for(2ms);
    }
    EXPECT_EQ(startStep, 8);
    // The worker saves the flash; the completion box closes the road.
    ui::Operator slow(60s);
    ASSERT_TRUE(slow.WaitForDialogId(IDD_BACKUP_COMPLETE));
    EXPECT_EQ(fs::file_size(target), 512u + 0x100000u);
}

TEST_F(SetupE2E, UntilDataFlowsTheSpinnerKeepsTheSyncProgramsClosed) {
    StartHandheld();
    StartStandIn();
    // The boot loader takes its port but never answers: no data comes, the page spins on (its
    // clock slow enough that the download thread waits for the answer all through the test).
    ASSERT_TRUE(hh_->Control().Ok("bootloader-fault silent 1"));
    platform::SetClockSpeed(1);
    auto run = RunSetup();
    auto caution = ToCaution(op_);
    ASSERT_TRUE(caution);
    ASSERT_TRUE(op_.WaitControl(caution->hwnd, IDOK, [](auto& c) { return c.enabled; }));
    ASSERT_TRUE(op_.Press(caution->hwnd, IDOK));
    auto page = op_.WaitForDialogId(IDD_UPDATE_PROGRESS);
    ASSERT_TRUE(page);
    ASSERT_TRUE(op_.WaitControl(page->hwnd, IDC_PROGRESS_TEXT,
                                [](auto& c) { return c.visible && SpinnerPlace(c.text) >= 0; }));
    // The preparation closed the sync programs.
    ASSERT_TRUE(WaitReal([] {
        return !FindWindowA("SyncMgrUI", nullptr) && !FindWindowA("DccMan Class", nullptr);
    }));
    // A person starts them again while the page spins: its next step closes them once more.
    ChildProcess& again = StartSyncProgram("wcesmgr.exe", {});
    ASSERT_TRUE(again.Started());
    EXPECT_TRUE(WaitReal([&] { return again.Ended(); })) << "the sync manager stayed";
    EXPECT_GE(SpinnerPlace(op_.Refresh(page->hwnd)->Control(IDC_PROGRESS_TEXT)->text), 0);
    // The page ends with the program, and gives the sync programs back: they must be up before
    // the fixture closes them, or they would outlive the test.
    run.reset();
    EXPECT_TRUE(WaitReal([] {
        return FindWindowA("DccMan Class", nullptr) != nullptr &&
               FindWindowA("SyncMgrUI", nullptr) != nullptr;
    }));
}

TEST_F(SetupE2E, ABackupThatFailsWarmResetsTheHandheldAndSaysTheLinkIsLost) {
    StartHandheld(kFlashAsItIs);
    // The countdown lasts seconds: time to have the worker's first call fail.
    platform::SetClockSpeed(1);
    auto run = RunSetup();
    const fs::path target = work_ / "mine.RIS";
    auto progress = ToBackupProgress(op_, target);
    ASSERT_TRUE(progress);
    ASSERT_TRUE(op_.WaitControl(progress->hwnd, IDC_PROGRESS_TEXT,
                                [](auto& c) { return c.visible && SpinnerPlace(c.text) >= 0; }));
    ASSERT_FALSE(op_.Refresh(progress->hwnd)->Control(IDC_PART_BAR)->visible);
    const int boots = hh_->Control().Status().boots;
    // The worker's first call to the agent (the flash layout) fails.
    ASSERT_TRUE(hh_->Control().FailNext("CeRapiInvoke", 1));
    ui::Operator slow(30s);
    auto lost = slow.WaitForDialogId(IDD_CONNECTION_LOST);
    ASSERT_TRUE(lost);
    EXPECT_EQ(lost->Control(IDC_LOST_HEADING)->text,
              u"The procedure CANNOT proceed due to the following reason:");
    // The handheld was told to restart, and the file was never made.
    EXPECT_TRUE(WaitReal([&] { return hh_->Control().Status().boots > boots; }));
    EXPECT_FALSE(fs::exists(target));
    ASSERT_TRUE(op_.Press(lost->hwnd, IDOK));
    EXPECT_EQ(run->Wait(30s), FALSE);
}

}  // namespace
