// The backup and update progress pages against the emulated handheld (its own process): a whole
// backup, a backup onto a disk that runs out of space and one whose handheld is unplugged halfway,
// a stand-alone backup without the handheld's record, a whole update through the boot loader with
// the sync programs stopped and started again, and the update page's answers to its thread, to
// other devices and to a person who tries to close it while the thread runs.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <thread>

#include "desktop/setup/link/agent_calls.h"
#include "desktop/setup/link/device_copy.h"
#include "desktop/setup/link/rapi_connection.h"
#include "desktop/setup/pages/backup_complete_dlg.h"
#include "desktop/setup/pages/backup_progress_dlg.h"
#include "desktop/setup/pages/progress_controls.h"
#include "desktop/setup/pages/update_progress_dlg.h"
#include "desktop/setup/wizard/setup_resources.h"
#include "emulator/testing/handheld_fixture.h"
#include "platform/core/clock.h"
#include "platform/core/debug.h"
#include "platform/core/text.h"
#include "platform/registry/registry.h"
#include "platform/serial/serial.h"
#include "platform/testing/pipe_gate.h"
#include "platform/testing/temp_folder.h"
#include "platform/ui/crossproc.h"
#include "platform/ui/operator.h"
#include "shared/byte_sum.h"
#include "tools/imagemaker/image_maker.h"

extern char** environ;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr DWORD kFlashSize = 0x400000;
constexpr DWORD kBlocks = kFlashSize / 16384;

bool WaitReal(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

std::vector<BYTE> ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::size_t Entries(const fs::path& dir) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), {}));
}

class ProgressPagesE2E : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::SetClockSpeed(50);
        for (const char* d : {"ui", "ports", "backups"}) fs::create_directories(work_ / d);
        fs::permissions(work_ / "ui", fs::perms::owner_all, fs::perm_options::replace);
        setenv("PLATFORM_UI_DIR", (work_ / "ui").c_str(), 1);
        // The handheld (started below) and this process find the boot loader's port here.
        setenv("ZELK_SERIAL_DIR", (work_ / "ports").c_str(), 1);
        platform::serial::SetPortDirectory((work_ / "ports").string());
        setenv("PLATFORM_REGISTRY_HIVE", (work_ / "desktop.db").c_str(), 1);
        ASSERT_TRUE(platform::registry::UseHive((work_ / "desktop.db").string()));
        RegisterSetupResources();
    }

    void TearDown() override {
        if (connected_) ShutdownRapiConnection();
        StopStandIn();
        hh_.reset();
        unsetenv("ZELK_SERIAL_DIR");
    }

    // The handheld, and this process connected to it as Setup connects (init thread, monitor).
    void StartHandheld() {
        hh_ = std::make_unique<emulator::testing::HandheldProcess>();
        hh_->SetProfile("flash_size", "0x400000");
        // The OEM layer answers the flash layout, so the backup reads the flash there is.
        hh_->SetProfile("oem_rom_info", "0");
        hh_->SetProfile("hardware_id", "4857363210203040");
        ASSERT_TRUE(hh_->Start());
        setenv("ZELK_HANDHELD_STATE", hh_->StateDir().c_str(), 1);
        InitializeCriticalSection(&g_csRapi);
        connected_ = true;
        ASSERT_EQ(StartRapiInitThread(), 0);
        ASSERT_NE(StartConnectionMonitor(), nullptr);
        ASSERT_TRUE(WaitReal([] { return g_bRapiConnected.load() == 1; }));
    }

    // The sync programs' stand-in, registered and running; while it runs the cradle is plugged.
    void StartStandIn(int linger = 0) {
        std::string setup = std::string(ZELK_BIN_DIR) + "/syncsetup";
        std::string bin = ZELK_BIN_DIR;
        char* sargv[] = {setup.data(), bin.data(), nullptr};
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, setup.c_str(), nullptr, nullptr, sargv, environ), 0);
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        std::string mgr = bin + "/wcesmgr.exe";
        std::string lingerFlag = "--linger", lingerCount = std::to_string(linger);
        char* argv[] = {mgr.data(), lingerFlag.data(), lingerCount.data(), nullptr};
        ASSERT_EQ(posix_spawn(&standIn_, mgr.c_str(), nullptr, nullptr, argv, environ), 0);
        ASSERT_TRUE(WaitReal([] { return FindWindowA("DccMan Class", nullptr) != nullptr; }));
    }

    void StopStandIn() {
        // Asked again and again until none of them runs: a lingering stand-in stays through its
        // first requests, and one the page has just started again has yet to show its window.
        WaitReal([] {
            for (const char* cls : {"SyncMgrUI", "DccMan Class"})
                if (HWND w = FindWindowA(cls, nullptr)) PostMessageA(w, WM_CLOSE, 0, 0);
            return !ui::IsProgramRunning("wcesmgr.exe") && !ui::IsProgramRunning("wcescomm.exe");
        });
        if (standIn_ > 0) {
            int status = 0;
            if (waitpid(standIn_, &status, WNOHANG) == 0) {
                kill(standIn_, SIGTERM);
                waitpid(standIn_, &status, 0);
            }
            standIn_ = -1;
        }
    }

    // The sync programs the page started again are both up (so the fixture can close them).
    static bool SyncProgramsBack() {
        return WaitReal([] {
            return FindWindowA("DccMan Class", nullptr) != nullptr &&
                   FindWindowA("SyncMgrUI", nullptr) != nullptr;
        });
    }

    // Whether the connection-lost dialog is open.
    bool ConnectionLostShown() const {
        for (const ui::DialogView& d : op_.Dialogs())
            if (d.templateId == IDD_CONNECTION_LOST) return true;
        return false;
    }

    PdaInfo QueryHandheld() {
        PdaInfo pda{};
        EXPECT_EQ(DeployDeviceAgent(), 0);
        EXPECT_EQ(QueryPdaInfo(&pda), 0);
        return pda;
    }

    fs::path Flash() const { return hh_->StateDir() / "flash.bin"; }

    // Whatever control 1011 of the page showed, as the page changed.
    std::set<std::u16string> WatchProgressText(HWND page, const std::function<bool()>& until) {
        std::set<std::u16string> seen;
        op_.WaitUntil([&] {
            if (auto v = op_.Refresh(page))
                if (const ui::ControlView* t = v->Control(IDC_PROGRESS_TEXT); t && t->visible)
                    seen.insert(t->text);
            return until();
        });
        return seen;
    }

    // Sockets (ports, windows, the handheld's links) live in here: a short path under /tmp.
    platform::testing::TempFolder temp_{"progress-e2e", "/tmp"};
    const fs::path work_ = temp_.Path();
    std::unique_ptr<emulator::testing::HandheldProcess> hh_;
    bool connected_ = false;
    pid_t standIn_ = -1;
    ui::Operator op_{30s};
};

// --- Backups
// --------------------------------------------------------------------------------------

TEST_F(ProgressPagesE2E, AStandAloneBackupSavesTheWholeFlashBehindItsHeader) {
    StartHandheld();
    const fs::path target = work_ / "backups" / "ZK62EN_C_1.00.RIS";
    CBackupProgressDlg page;
    page.SetBackupPath(target.string());
    page.SetStandalone();
    ui::UiThread run([&] { return page.DoModal(); });
    auto dlg = op_.WaitForDialogId(IDD_BACKUP_PROGRESS);
    ASSERT_TRUE(dlg);
    EXPECT_EQ(dlg->caption, u"Vesk Zelk ROM Backup");
    // Enter, Esc and the close box never end the page (Enter would once have meant "done").
    op_.Enter(dlg->hwnd);
    op_.Escape(dlg->hwnd);
    op_.Close(dlg->hwnd);
    std::optional<ui::DialogView> complete;
    auto texts = WatchProgressText(dlg->hwnd, [&] {
        complete = op_.Refresh(dlg->hwnd) ? std::nullopt : complete;
        for (auto& d : op_.Dialogs())
            if (d.templateId == IDD_BACKUP_COMPLETE) complete = d;
        return complete.has_value();
    });
    ASSERT_TRUE(complete) << "the completion box never came";
    // The spinner turned before the data came, then the percentage climbed to 100.
    EXPECT_TRUE(texts.count(u"...\\") && texts.count(u"...|")) << texts.size();
    EXPECT_TRUE(texts.count(u"Copying files and saving ROM image ... 100%"));
    EXPECT_GE(texts.size(), 6u);
    auto under = op_.Refresh(dlg->hwnd);
    ASSERT_TRUE(under);
    EXPECT_EQ(under->Control(IDC_PART_BAR)->progressPos, 100);
    // OK comes once the box has waited and the handheld is still there.
    ASSERT_TRUE(op_.WaitControl(complete->hwnd, IDOK, [](auto& c) { return c.enabled; }));
    ASSERT_TRUE(op_.Press(complete->hwnd, IDOK));
    EXPECT_EQ(run.Wait(30s), IDOK);

    std::vector<BYTE> file = ReadFile(target);
    std::vector<BYTE> flash = ReadFile(Flash());
    ASSERT_EQ(file.size(), 512 + flash.size());
    EXPECT_TRUE(std::equal(flash.begin(), flash.end(), file.begin() + 512));
    RomImageHeader header{};
    ASSERT_EQ(ReadImageHeader(target.c_str(), &header), file.size());
    EXPECT_EQ(header.wBackupMarker, 1);
    EXPECT_EQ(header.dwPayloadSum, ByteSum(flash.data(), flash.size(), 0));
    EXPECT_EQ(Entries(work_ / "backups"), 1u);
}

TEST_F(ProgressPagesE2E, ABackupOntoADiskThatRunsOutOfSpaceLeavesTheOlderFileAsItWas) {
    StartHandheld();
    const fs::path target = work_ / "backups" / "rom.RIS";
    std::ofstream(target) << "the backup of last year";
    CBackupProgressDlg page;
    page.SetBackupPath(target.string());
    page.SetStandalone();
    // No file of this process may grow past 1 MB: the 4 MB backup runs out of room on the way.
    struct rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    auto oldSignal = signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = old;
    limited.rlim_cur = 0x100000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    ui::UiThread run([&] { return page.DoModal(); });
    auto reason = op_.WaitForDialogId(IDD_REASON);
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldSignal);
    ASSERT_TRUE(reason);
    // The page had shown how far it came.
    auto dlg = op_.WaitForDialogId(IDD_BACKUP_PROGRESS);
    ASSERT_TRUE(dlg);
    EXPECT_GT(dlg->Control(IDC_PART_BAR)->progressPos, 0);
    EXPECT_LT(dlg->Control(IDC_PART_BAR)->progressPos, 100);
    // No word of a lost cable: the folder has no room.
    EXPECT_FALSE(ConnectionLostShown());
    EXPECT_EQ(reason->Control(IDC_REASON_TEXT)->text,
              u"* Insufficient disk space for saving the ROM image. Ensure that you have at least "
              u"32 MB of free space on the disk that you specified.\n  Folder: " +
                  platform::Utf8ToWide((work_ / "backups").string()) + u"\n");
    ASSERT_TRUE(op_.Press(reason->hwnd, IDCANCEL));
    EXPECT_EQ(run.Wait(30s), IDCANCEL);
    std::ifstream in(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the backup of last year");
    EXPECT_EQ(Entries(work_ / "backups"), 1u);
    // The box can only say the backup failed; the trace says why and where.
    bool traced = false;
    for (const std::string& line : platform::DebugOutput())
        traced =
            traced || (line.rfind("ROM backup: cannot write " + target.string() + ".", 0) == 0 &&
                       line.find(".partial: File too large (errno 27)") != std::string::npos);
    EXPECT_TRUE(traced) << "no trace of the failed write";
}

TEST_F(ProgressPagesE2E, ABackupIntoAFolderThatTakesNoFileSaysTheFileCannotBeWritten) {
    StartHandheld();
    // The "folder" is a plain file: no file can be made in it, whoever runs Setup.
    std::ofstream(work_ / "backups" / "plain") << "no folder";
    const fs::path target = work_ / "backups" / "plain" / "rom.RIS";
    CBackupProgressDlg page;
    page.SetBackupPath(target.string());
    page.SetStandalone();
    ui::UiThread run([&] { return page.DoModal(); });
    auto box = op_.WaitForMessageBox(u"caution");
    ASSERT_TRUE(box);
    EXPECT_EQ(box->MessageText(),
              u"The file " + platform::Utf8ToWide(target.string()) + u" writing error\n");
    EXPECT_FALSE(ConnectionLostShown());
    op_.Answer(box->hwnd, IDOK);
    EXPECT_EQ(run.Wait(30s), IDCANCEL);
    EXPECT_EQ(Entries(work_ / "backups"), 1u);
}

TEST_F(ProgressPagesE2E, ABackupWhoseHandheldIsUnpluggedHalfwayLeavesTheOlderFileAsItWas) {
    StartHandheld();
    const fs::path target = work_ / "backups" / "rom.RIS";
    std::ofstream(target) << "the backup of last year";
    // The page's device query, the layout and the backup window, then a read and a spinner step
    // for each block: the cable comes out at the read of the middle block.
    ASSERT_TRUE(hh_->Control().UnplugAfter("CeRapiInvoke", 3 + 2 * (kBlocks / 2)));
    CBackupProgressDlg page;
    page.SetBackupPath(target.string());
    page.SetStandalone();
    ui::UiThread run([&] { return page.DoModal(); });
    auto lost = op_.WaitForDialogId(IDD_CONNECTION_LOST);
    ASSERT_TRUE(lost);
    auto dlg = op_.WaitForDialogId(IDD_BACKUP_PROGRESS);
    ASSERT_TRUE(dlg);
    EXPECT_EQ(dlg->Control(IDC_PART_BAR)->progressPos, 50);
    EXPECT_FALSE(hh_->Control().Status().plugged);
    ASSERT_TRUE(op_.Press(lost->hwnd, IDOK));
    EXPECT_EQ(run.Wait(30s), IDCANCEL);
    std::ifstream in(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the backup of last year");
    EXPECT_EQ(Entries(work_ / "backups"), 1u);
}

TEST_F(ProgressPagesE2E, AStandAloneBackupWithoutTheHandheldsRecordStopsWithTheCopyIncompleteBox) {
    StartHandheld();
    // The agent cannot be copied, so the page has no record to build the file's header from.
    ASSERT_TRUE(hh_->Control().FailNext("CeCreateFile", 100));
    const fs::path target = work_ / "backups" / "rom.RIS";
    CBackupProgressDlg page;
    page.SetBackupPath(target.string());
    page.SetStandalone();
    ui::UiThread run([&] { return page.DoModal(); });
    auto box = op_.WaitForMessageBox(u"Caution");
    ASSERT_TRUE(box);
    EXPECT_EQ(box->MessageText(), u"Copy incomplete! The system update  procedure CANNOT proceed.");
    op_.Answer(box->hwnd, IDOK);
    EXPECT_EQ(run.Wait(30s), IDCANCEL);
    EXPECT_FALSE(fs::exists(target));
    EXPECT_EQ(Entries(work_ / "backups"), 0u);
}

// --- Updates
// ----------------------------------------------------------------------------------------

class UpdatePageE2E : public ProgressPagesE2E {
  protected:
    std::vector<BYTE> MakeImage(const std::string& name, const std::string& version) {
        imagemaker::ImageSpec image;
        image.romName = name;
        image.romVersion = version;
        image.flashSize = kFlashSize;
        image.osImageSize = 0x100000;
        image.seed = 11;
        image_ = (work_ / "update.img").string();
        std::string error;
        EXPECT_TRUE(imagemaker::WriteImageFile(image_, image, &error)) << error;
        return ReadFile(image_);
    }
    std::string image_;
};

TEST_F(UpdatePageE2E, AnUpdateFlashesTheImageShowsItsProgressAndGivesTheSyncProgramsBack) {
    StartHandheld();
    StartStandIn();
    std::vector<BYTE> image = MakeImage("ZK62EX", "2.00");
    // The boot loader takes the image a piece at a time while the test lets it, so the page is
    // seen at each step however fast the data would go. The page's writes wait meanwhile, within
    // their time-out on this process's clock: at its own speed a slow look on a busy machine
    // stays well within it.
    platform::SetClockSpeed(1);
    const fs::path gatePath = work_ / "loader.gate";
    platform::testing::PipeGate gate(gatePath);
    ASSERT_TRUE(gate.Let(1));
    ASSERT_TRUE(hh_->Control().Ok("bootloader-fault gate " + gatePath.string()));
    CUpdateProgressDlg page;
    page.SetUpdateMode();
    page.SetImagePath(image_);
    page.SetPdaInfo(QueryHandheld());
    ui::UiThread run([&] { return page.DoModal(); });
    auto dlg = op_.WaitForDialogId(IDD_UPDATE_PROGRESS);
    ASSERT_TRUE(dlg);
    EXPECT_EQ(dlg->caption, u"Vesk Zelk System Update");
    EXPECT_EQ(dlg->Control(IDC_PROGRESS_HEADING)->text, u"System Update in Progress...");

    const std::u16string upgrading =
        u"The device is upgrading now and will take about 5 minutes to complete.";
    std::set<int> totals;
    std::set<std::u16string> percentages;
    auto look = [&](const ui::DialogView& v) {
        if (v.Control(IDC_TOTAL_BAR)->visible) totals.insert(v.Control(IDC_TOTAL_BAR)->progressPos);
        const ui::ControlView* t = v.Control(IDC_PROGRESS_TEXT);
        if (t->visible && t->text.rfind(u"Copying files...", 0) == 0 &&
            t->text != u"Copying files...0 %")
            percentages.insert(t->text);
    };
    // The spinner turns while the handheld goes into its boot loader.
    auto texts = WatchProgressText(dlg->hwnd, [&] {
        auto v = op_.Refresh(dlg->hwnd);
        if (v) look(*v);
        return !v || !percentages.empty();
    });
    EXPECT_TRUE(texts.count(u"...\\")) << texts.size();
    // Held after its first piece, the boot loader takes no more: the page stops at a percentage.
    ASSERT_EQ(percentages.size(), 1u);
    // Sixteen more pieces (128 KB) at a time: the page counts on to the next percentage.
    auto lastLet = std::chrono::steady_clock::now();
    ASSERT_TRUE(gate.Let(16));
    ASSERT_TRUE(op_.WaitUntil([&] {
        auto v = op_.Refresh(dlg->hwnd);
        if (v) look(*v);
        if (std::chrono::steady_clock::now() - lastLet > 1s) {
            lastLet = std::chrono::steady_clock::now();
            gate.Let(16);
        }
        return !v || percentages.size() >= 2;
    }));
    EXPECT_GE(totals.size(), 2u);
    gate.EndHolding();
    ASSERT_TRUE(op_.WaitUntil([&] {
        auto v = op_.Refresh(dlg->hwnd);
        return !v || v->Control(IDC_PROGRESS_NOTE)->text == upgrading;
    }));
    auto written = op_.Refresh(dlg->hwnd);
    ASSERT_TRUE(written);
    EXPECT_EQ(written->caption, u"Vesk Zelk Update Utility");
    EXPECT_EQ(written->Control(IDC_PROGRESS_HEADING)->text, u"Copy Complete.\n");
    EXPECT_EQ(written->Control(IDC_PROGRESS_NOTE)->text, upgrading);
    EXPECT_FALSE(written->Control(IDC_TOTAL_BAR)->visible);

    auto box = op_.WaitForMessageBox(u"Update Complete!");
    ASSERT_TRUE(box);
    EXPECT_EQ(box->MessageText(),
              u"NOTE: Tap Start -> Settings -> System Information in your Pocket PC to check your "
              u"operating system version.");
    // The sync programs run again before the box is answered.
    EXPECT_TRUE(SyncProgramsBack());
    op_.Answer(box->hwnd, IDOK);
    EXPECT_EQ(run.Wait(30s), IDOK);

    ASSERT_TRUE(hh_->WaitBooted());
    std::vector<BYTE> flash = ReadFile(Flash());
    const std::size_t payload = image.size() - 512;
    EXPECT_TRUE(std::equal(image.begin() + 512, image.end(), flash.begin()));
    EXPECT_LT(payload, flash.size());
    auto status = hh_->Control().Status();
    EXPECT_EQ(status.romName, "ZK62EX");
    EXPECT_EQ(status.romVersion, "2.00");
}

TEST_F(UpdatePageE2E, ALoaderPortThatArrivesBeforeTheNoticeIsRegisteredStillGetsTheImage) {
    StartHandheld();
    // The sync programs are slow to close, and this side's clock runs slower than the handheld's:
    // the handheld reaches its boot loader while the page still waits for them, before it has
    // asked for arrival notices.
    StartStandIn(2);
    platform::SetClockSpeed(1);
    std::vector<BYTE> image = MakeImage("ZK62EX", "2.00");
    CUpdateProgressDlg page;
    page.SetUpdateMode();
    page.SetImagePath(image_);
    page.SetPdaInfo(QueryHandheld());
    ui::UiThread run([&] { return page.DoModal(); });
    auto box = op_.WaitForMessageBox(u"Update Complete!");
    ASSERT_TRUE(box);
    op_.Answer(box->hwnd, IDOK);
    EXPECT_EQ(run.Wait(30s), IDOK);
    ASSERT_TRUE(hh_->WaitBooted());
    std::vector<BYTE> flash = ReadFile(Flash());
    EXPECT_TRUE(std::equal(image.begin() + 512, image.end(), flash.begin()));
}

TEST_F(UpdatePageE2E, ABrokenTransferShowsTheLossRestartsSyncAndLeavesTheFlash) {
    StartHandheld();
    StartStandIn();
    MakeImage("ZK62EX", "2.00");
    ASSERT_TRUE(hh_->Control().Ok("bootloader-fault drop_after 65536"));
    std::vector<BYTE> before = ReadFile(Flash());
    CUpdateProgressDlg page;
    page.SetRestoreMode();
    page.SetImagePath(image_);
    page.SetPdaInfo(QueryHandheld());
    ui::UiThread run([&] { return page.DoModal(); });
    auto dlg = op_.WaitForDialogId(IDD_UPDATE_PROGRESS);
    ASSERT_TRUE(dlg);
    EXPECT_EQ(dlg->caption, u"Vesk Zelk System ROM Image Restoring");
    EXPECT_EQ(dlg->Control(IDC_PROGRESS_HEADING)->text, u"ROM Restore process in progress...");
    auto lost = op_.WaitForDialogId(IDD_CONNECTION_LOST);
    ASSERT_TRUE(lost);
    ASSERT_TRUE(op_.Press(lost->hwnd, IDOK));
    EXPECT_EQ(run.Wait(30s), IDCANCEL);
    EXPECT_TRUE(SyncProgramsBack());
    EXPECT_TRUE(ReadFile(Flash()) == before);
}

// The boot loader takes the port but never answers: the download thread runs on and on.
class SilentLoaderE2E : public UpdatePageE2E {
  protected:
    void SetUp() override {
        UpdatePageE2E::SetUp();
        StartHandheld();
        StartStandIn();
        MakeImage("ZK62EX", "2.00");
        ASSERT_TRUE(hh_->Control().Ok("bootloader-fault silent 1"));
        page_.SetUpdateMode();
        page_.SetImagePath(image_);
        page_.SetPdaInfo(QueryHandheld());
        run_ = std::make_unique<ui::UiThread>([this] { return page_.DoModal(); });
        auto dlg = op_.WaitForDialogId(IDD_UPDATE_PROGRESS);
        ASSERT_TRUE(dlg);
        dlg_ = dlg->hwnd;
        // The thread has started once both bars show, and holds the loader's port once it has
        // opened it (it may try another port first).
        ASSERT_TRUE(op_.WaitControl(dlg_, IDC_TOTAL_BAR, [](auto& c) { return c.visible; }));
        ASSERT_TRUE(WaitReal([this] { return page_.OpenedPort() == 1; }));
    }
    void TearDown() override {
        run_.reset();
        // However the page ended, it started the sync programs again: they must be up before the
        // fixture closes them, or they would outlive the test.
        EXPECT_TRUE(SyncProgramsBack());
        UpdatePageE2E::TearDown();
    }
    // Posts a message as the page's thread or the device notice would, and waits until the page
    // has handled it (a part-progress post behind it has moved the part bar to `marker`).
    void PostAndSettle(UINT msg, WPARAM w, LPARAM l, int marker) {
        PostMessageA(dlg_, msg, w, l);
        PostMessageA(dlg_, WM_PART_PROGRESS, marker, 100);
        ASSERT_TRUE(
            op_.WaitControl(dlg_, IDC_PART_BAR, [&](auto& c) { return c.progressPos == marker; }));
    }
    static DEV_BROADCAST_DEVICEINTERFACE_A Port(const char* name) {
        DEV_BROADCAST_DEVICEINTERFACE_A d{};
        d.dbcc_size = sizeof d;
        d.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        d.dbcc_classguid = kUsbBootLoaderInterface;
        std::snprintf(d.dbcc_name, sizeof d.dbcc_name, "%s", name);
        return d;
    }

    CUpdateProgressDlg page_;
    std::unique_ptr<ui::UiThread> run_;
    HWND dlg_ = nullptr;
};

TEST_F(SilentLoaderE2E, WhileTheThreadRunsNeitherTheCloseBoxNorAKeyEndsThePage) {
    op_.Close(dlg_);
    op_.Escape(dlg_);
    op_.Enter(dlg_);
    PostAndSettle(WM_NULL, 0, 0, 17);
    EXPECT_TRUE(op_.Refresh(dlg_).has_value());
    EXPECT_FALSE(run_->Wait(0ms).has_value());
}

TEST_F(SilentLoaderE2E, ASecondArrivalStartsNoSecondThread) {
    // Another port arrives; a second thread would open it (the loader's own is taken).
    auto other = platform::serial::PortPeer::Create("\\\\.\\wceusbsh005");
    ASSERT_TRUE(other);
    PostAndSettle(WM_NULL, 0, 0, 23);
    EXPECT_FALSE(other->Accept(3000)) << "a second download thread opened the other port";
}

TEST_F(SilentLoaderE2E, OnlyTheLoadersOwnPortLeavingEndsThePageAsComplete) {
    // The data is written and the finish sent (as the thread reports them).
    PostAndSettle(WM_TRANSFER_DONE, 0, 0, 1);
    PostAndSettle(WM_TRANSFER_DONE, 0, 0, 2);
    auto written = op_.Refresh(dlg_);
    ASSERT_TRUE(written);
    EXPECT_EQ(written->Control(IDC_PROGRESS_HEADING)->text, u"Copy Complete.\n");
    // Another device leaving the bus is no news.
    static DEV_BROADCAST_DEVICEINTERFACE_A other = Port("\\\\.\\wceusbsh005");
    PostAndSettle(WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, reinterpret_cast<LPARAM>(&other), 3);
    EXPECT_TRUE(op_.Dialogs().size() == 1u);
    // The loader's own port leaving is.
    static DEV_BROADCAST_DEVICEINTERFACE_A own = Port("\\\\.\\wceusbsh001");
    PostMessageA(dlg_, WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, reinterpret_cast<LPARAM>(&own));
    auto box = op_.WaitForMessageBox(u"Update Complete!");
    ASSERT_TRUE(box);
    op_.Answer(box->hwnd, IDOK);
    EXPECT_EQ(run_->Wait(30s), IDOK);
}

TEST_F(SilentLoaderE2E, ThePortLeavingBeforeTheFinishStepHasReportedIsNotYetTheEnd) {
    // The data is written (the thread's first report), and the loader's port goes (the handheld
    // restarts on the finish command) before the thread's report of the finish step.
    PostAndSettle(WM_TRANSFER_DONE, 0, 0, 1);
    static DEV_BROADCAST_DEVICEINTERFACE_A own = Port("\\\\.\\wceusbsh001");
    PostAndSettle(WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, reinterpret_cast<LPARAM>(&own), 2);
    EXPECT_EQ(op_.Dialogs().size(), 1u) << "complete before the finish step had reported";
    // That report ends it.
    PostMessageA(dlg_, WM_TRANSFER_DONE, 0, 0);
    auto box = op_.WaitForMessageBox(u"Update Complete!");
    ASSERT_TRUE(box);
    op_.Answer(box->hwnd, IDOK);
    EXPECT_EQ(run_->Wait(30s), IDOK);
}

TEST_F(SilentLoaderE2E, TheDriverProblemPathGivesTheSyncProgramsBack) {
    ASSERT_TRUE(WaitReal([] { return FindWindowA("DccMan Class", nullptr) == nullptr; }));
    PostMessageA(dlg_, WM_USB_DRIVER_PROBLEM, 0, 0);
    EXPECT_EQ(run_->Wait(30s), IDCANCEL);
    EXPECT_TRUE(SyncProgramsBack());
}

}  // namespace
