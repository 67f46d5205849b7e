// The road into the boot loader, end to end: Setup copies its agent and Flashgate to the handheld
// and calls Reset2Eboot; the handheld's screen shows the wait screen (looked at as PNG pictures),
// Flashgate marks boot mode 5 and restarts the handheld into its boot loader, whose USB port
// arrives; Setup's download thread streams a new ROM, and after the restart the device reports it.
// Also: the frame-buffer text as a picture, and the cold and warm restarts, also on a handheld
// that refuses every restart.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "desktop/setup/download/download.h"
#include "desktop/setup/link/agent_calls.h"
#include "desktop/setup/link/device_copy.h"
#include "desktop/setup/link/rapi_connection.h"
#include "emulator/bootloader/boot.h"
#include "emulator/screenshot.h"
#include "emulator/testing/handheld_fixture.h"
#include "platform/core/sync.h"
#include "platform/core/text.h"
#include "platform/rapi/rapi.h"
#include "platform/registry/registry.h"
#include "platform/serial/serial.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temp_folder.h"
#include "platform/ui/ui.h"
#include "tests/screen_text/screen_text.h"
#include "tools/imagemaker/image_maker.h"

namespace {

using platform::testing::WaitReal;

namespace fs = std::filesystem;
using screen_text::FindText;
using screen_text::Rgb;
using screen_text::TextAt;
using Block = std::array<std::uint8_t, 4>;

constexpr DWORD kFlashSize = 0x400000;
const Rgb kBlack{0, 0, 0};
const Rgb kWhite{255, 255, 255};

std::vector<UINT> g_outcome;

LRESULT PageProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
    if (msg >= WM_TRANSFER_FAILED && msg <= WM_USB_DRIVER_PROBLEM) {
        g_outcome.push_back(msg);
        return 0;
    }
    return DefWindowProcA(hwnd, msg, w, l);
}

class FlashgateEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(dir_ / "ports");
        ::setenv("ZELK_SERIAL_DIR", (dir_ / "ports").c_str(), 1);
        hh_.SetProfile("flash_size", "0x400000");
        hh_.SetProfile("boot_time_ms", "1000");
        ASSERT_TRUE(hh_.Start());
        // Setup's RAPI lock, as its start-up makes it (once per process); no monitor: the page
        // stops it right after Reset2Eboot anyway.
        static const bool lockMade = [] {
            InitializeCriticalSection(&g_csRapi);
            return true;
        }();
        ASSERT_TRUE(lockMade);
        ASSERT_EQ(CeRapiInit(), S_OK);
        ASSERT_EQ(DeployDeviceAgent(), 0);

        g_outcome.clear();
        WNDCLASSA wc{};
        wc.lpfnWndProc = PageProc;
        wc.lpszClassName = "FlashgateE2EPage";
        RegisterClassA(&wc);
        job_.page = CreateWindowExA(0, "FlashgateE2EPage", "page", WS_POPUP, 0, 0, 1, 1, nullptr,
                                    nullptr, nullptr, nullptr);
        ASSERT_NE(job_.page, nullptr);
    }
    void TearDown() override {
        DestroyWindow(job_.page);
        CeRapiUninit();
        hh_.Stop();
        ::unsetenv("ZELK_SERIAL_DIR");
    }

    emulator::RgbImage Screenshot() {
        const fs::path png = dir_ / "screen.png";
        emulator::RgbImage img;
        EXPECT_EQ(hh_.Control().Command("screenshot " + png.string()), "ok");
        std::string why;
        EXPECT_TRUE(emulator::ReadPng(png, &img, &why)) << why;
        EXPECT_EQ(img.width, 240);
        EXPECT_EQ(img.height, 320);
        return img;
    }

    Block BootBlock() {
        Block b{};
        EXPECT_TRUE(emulator::ReadBootModeBlock(ce::DeviceState(hh_.StateDir()), &b));
        return b;
    }

    // Waits until the handheld restarted (its boot count moved) and its OS is up again.
    bool WaitRestarted(int bootsBefore) {
        return WaitReal(
            [&] {
                auto s = hh_.Control().Status();
                return s.booted && s.boots > bootsBefore;
            },
            std::chrono::seconds(30));
    }

    // Sockets (ports, windows, the handheld's links) live in here: a short path under /tmp.
    platform::testing::TempFolder temp_{"zfge2e", "/tmp"};
    const fs::path dir_ = temp_.Path();
    emulator::testing::HandheldProcess hh_;
    UsbDownloadJob job_;
};

TEST_F(FlashgateEndToEnd, WaitScreenThenBootLoaderDownloadThenTheNewRom) {
    PdaInfo info{};
    ASSERT_EQ(QueryPdaInfo(&info), 0);
    std::copy(std::begin(info.abHardwareId), std::end(info.abHardwareId), job_.hardwareId.begin());

    ASSERT_EQ(DeployFlashgate(), 0);
    platform::serial::DeviceNotices notices;
    // The restart Flashgate asks for waits until the test has seen the wait screen: what it drew
    // last stays on the screen meanwhile, however slowly the test looks.
    ASSERT_TRUE(hh_.Control().Ok("hold-restarts on"));
    ASSERT_EQ(ResetToBootLoader(), 0);

    // The wait screen: the two lines, then the spinner under them, on a full screen.
    std::set<char> spins;
    std::optional<std::pair<int, int>> at;
    bool arrived = false;
    const auto screenDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((!at || spins.size() < 2) && std::chrono::steady_clock::now() < screenDeadline) {
        for (const auto& n : notices.Poll())
            arrived = arrived || (n.arrival && n.key == "wceusbsh001");
        ASSERT_FALSE(arrived) << "the boot loader came while restarts were held";
        auto img = Screenshot();
        if (!at) at = FindText(img, "Image Update", kBlack, kWhite);
        if (at) {
            const auto [x, y] = *at;
            // The second line centred under the first, on the same centre.
            const int centre = x + 12 * 8 / 2;
            if (!TextAt(img, centre - 25 * 8 / 2, y + 15, "Waitting for initialize!!", kBlack,
                        kWhite))
                continue;  // a picture taken while it was being drawn
            for (char c : std::string("|/-\\"))
                if (TextAt(img, centre - 4, y + 30, std::string(1, c), kBlack, kWhite))
                    spins.insert(c);
            // No task bar: the top rows are the dialog's caption band.
            EXPECT_NE(img.At(120, 5), kWhite);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(at) << "the wait screen never showed";
    EXPECT_GE(spins.size(), 2u) << "the spinner did not turn";

    ASSERT_TRUE(hh_.Control().Ok("hold-restarts off"));
    const auto portDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!arrived && std::chrono::steady_clock::now() < portDeadline) {
        for (const auto& n : notices.Poll())
            arrived = arrived || (n.arrival && n.key == "wceusbsh001");
        if (!arrived) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(arrived) << "the boot loader's port never arrived";
    EXPECT_EQ(BootBlock(), (Block{5, 0, 0xA5, 0xA5}));
    EXPECT_FALSE(hh_.Control().Status().booted);

    // The download of a new ROM through the port.
    imagemaker::ImageSpec spec;
    spec.kind = "ALLIMAGE";
    spec.romName = "ZK62FG";
    spec.romVersion = "3.10";
    spec.flashSize = kFlashSize;
    spec.osImageSize = 0x100000;
    spec.seed = 11;
    job_.imagePath = (dir_ / "update.img").string();
    std::string error;
    ASSERT_TRUE(imagemaker::WriteImageFile(job_.imagePath, spec, &error)) << error;
    ASSERT_NE(ReadImageHeader(job_.imagePath.c_str(), &job_.header), 0u);
    HANDLE thread = CreateThread(nullptr, 0, UsbDownloadThreadProc, &job_, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    // The page's messages are pumped while the download runs.
    const bool ended = WaitReal(
        [&] {
            MSG msg;
            while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
            return WaitForSingleObject(thread, 0) == WAIT_OBJECT_0;
        },
        std::chrono::seconds(120), std::chrono::milliseconds(2));
    ASSERT_TRUE(ended);
    DWORD code = 0;
    GetExitCodeThread(thread, &code);
    CloseHandle(thread);
    EXPECT_EQ(code, 1u);
    EXPECT_EQ(g_outcome, (std::vector<UINT>{WM_TRANSFER_DONE, WM_TRANSFER_DONE}));

    ASSERT_TRUE(hh_.WaitBooted());
    CeRapiUninit();
    ASSERT_EQ(CeRapiInit(), S_OK);
    ASSERT_EQ(QueryPdaInfo(&info), 0);
    EXPECT_EQ(platform::WideToUtf8(platform::WideFromSlot(info.szRomName, 20)), "ZK62FG");
    EXPECT_EQ(platform::WideToUtf8(platform::WideFromSlot(info.szRomVersion, 20)), "3.10");
}

TEST_F(FlashgateEndToEnd, FrameBufferTextOnThePicture) {
    // The export reports failure in every case; the text is on the screen all the same.
    EXPECT_NE(ShowDeviceString("K62 50%\nok", 0, 0), 0);
    auto img = Screenshot();
    const Rgb ink = emulator::Rgb565ToRgb(0x8080);
    EXPECT_TRUE(TextAt(img, 0, 0, "K62 50%", ink, kWhite));
    EXPECT_TRUE(TextAt(img, 0, 15, "ok", ink, kWhite));
    std::size_t other = 0;
    for (int y = 0; y < 320; ++y)
        for (int x = 0; x < 240; ++x) {
            const bool inText = (y < 15 && x < 7 * 8) || (y >= 15 && y < 30 && x < 16);
            if (!inText && img.At(x, y) != kWhite) ++other;
        }
    EXPECT_EQ(other, 0u) << "pixels outside the text are not white";
}

// The backup window as the handheld shows it while Setup reads its flash: full screen, its
// spinner following the desktop's steps, gone with the stop.
TEST_F(FlashgateEndToEnd, BackupWindowOnTheScreen) {
    ASSERT_EQ(StartDeviceBackup(), 0);
    ASSERT_NE(g_hBackupWnd, 0u);
    auto waitFor = [&](const std::string& text) {
        return WaitReal([&] { return FindText(Screenshot(), text, kBlack, kWhite).has_value(); },
                        std::chrono::seconds(30));
    };
    ASSERT_TRUE(waitFor("Image Backup"));
    auto img = Screenshot();
    // The line too long for the screen is broken between words; the caption is white on its band.
    auto copying = FindText(img, "Copying and saving ROM", kBlack, kWhite);
    ASSERT_TRUE(copying);
    EXPECT_TRUE(TextAt(img, copying->first, copying->second + 15, "image...", kBlack, kWhite));
    EXPECT_TRUE(FindText(img, "Backup ROM", kWhite, emulator::Rgb565ToRgb(0x0010)));
    EXPECT_NE(img.At(120, 5), emulator::Rgb565ToRgb(0x2104)) << "the task bar is showing";
    ASSERT_EQ(StepDeviceBackup(1), 0);
    EXPECT_TRUE(waitFor("|"));
    ASSERT_EQ(StepDeviceBackup(6), 0);
    EXPECT_TRUE(waitFor("/"));
    EXPECT_EQ(StopDeviceBackup(), 0);
}

TEST_F(FlashgateEndToEnd, ColdResetIsACleanColdBoot) {
    std::ofstream(hh_.StateDir() / "fs" / "note.txt") << "kept until a cold boot";
    const int boots = hh_.Control().Status().boots;
    ColdResetDevice();  // the link goes down with the handheld
    ASSERT_TRUE(WaitRestarted(boots));
    EXPECT_FALSE(fs::exists(hh_.StateDir() / "fs" / "note.txt"));
    EXPECT_EQ(BootBlock(), (Block{0, 0, 0, 0}));
}

TEST_F(FlashgateEndToEnd, WarmResetWithABlockDropsTheDriverKeysAndRestarts) {
    ASSERT_TRUE(platform::registry::UseHive((hh_.StateDir() / "registry.db").string()));
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Drivers\\BuiltIn\\WaveDev", 0, nullptr, 0, 0,
                              nullptr, &k, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(k);
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Drivers\\BuiltIn\\Keep", 0, nullptr, 0, 0,
                              nullptr, &k, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(k);
    const int boots = hh_.Control().Status().boots;
    WarmResetDevice(1);
    ASSERT_TRUE(WaitRestarted(boots));
    EXPECT_NE(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Drivers\\BuiltIn\\WaveDev", 0, 0, &k),
              ERROR_SUCCESS);
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Drivers\\BuiltIn\\Keep", 0, 0, &k),
              ERROR_SUCCESS);
    RegCloseKey(k);
}

// A handheld that refuses every restart: both calls come back with S_OK, nothing restarted, and the
// boot-mode block is the one the handheld had, so a later ordinary restart is an ordinary one.
TEST_F(FlashgateEndToEnd, RefusedRestartsLeaveTheBootModeAsItWas) {
    ASSERT_TRUE(hh_.Control().FailIoctl("0x0101003C"));
    const int boots = hh_.Control().Status().boots;
    const Block before = BootBlock();
    EXPECT_EQ(ColdResetDevice(), 0);
    EXPECT_EQ(BootBlock(), before);
    EXPECT_EQ(WarmResetDevice(1), 0);
    EXPECT_EQ(BootBlock(), before);
    EXPECT_EQ(hh_.Control().Status().boots, boots);

    // Flashgate gives up the same way: after its wait it puts the block back.
    ASSERT_EQ(DeployFlashgate(), 0);
    ASSERT_EQ(ResetToBootLoader(), 0);
    ASSERT_TRUE(WaitReal(
        [&] { return FindText(Screenshot(), "Image Update", kBlack, kWhite).has_value(); },
        std::chrono::seconds(30)));
    // After its wait Flashgate marks boot mode 5 for its restart requests; once every one was
    // refused the block it found is back.
    auto waitBlock = [&](const Block& want) {
        return WaitReal([&] { return BootBlock() == want; }, std::chrono::seconds(30),
                        std::chrono::milliseconds(1));
    };
    ASSERT_TRUE(waitBlock({5, 0, 0xA5, 0xA5})) << "boot mode 5 never written";
    EXPECT_TRUE(waitBlock(before)) << "the block did not come back";
    EXPECT_EQ(hh_.Control().Status().boots, boots);
    ASSERT_TRUE(hh_.Control().FailIoctl("0x0101003C", false));
    const int now = hh_.Control().Status().boots;
    ASSERT_TRUE(hh_.Control().Reboot());
    ASSERT_TRUE(WaitRestarted(now));
    EXPECT_TRUE(hh_.Control().Status().booted);  // an ordinary start, not the boot loader
}

}  // namespace
