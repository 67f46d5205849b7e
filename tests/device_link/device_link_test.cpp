// Setup's device link from the desktop side, against the emulated handheld in its own process:
// the connection thread and monitor, the agent copy, the device queries and the whole-flash read.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>
#include <vector>

#include "desktop/setup/link/agent_calls.h"
#include "desktop/setup/link/device_copy.h"
#include "desktop/setup/link/rapi_connection.h"
#include "emulator/testing/handheld_fixture.h"
#include "platform/core/clock.h"
#include "platform/core/text.h"
#include "platform/rapi/rapi.h"
#include "platform/testing/child_process.h"
#include "platform/ui/operator.h"
#include "platform/ui/ui.h"
#include "shared/device_records.h"

namespace fs = std::filesystem;

namespace {

using platform::testing::WaitReal;

// The monitor's timing is measured on this process's platform clock; at this speed the tolerances
// are 140 ms of real time, which a loaded machine's scheduling delays stay inside. A wait for a
// state (WaitReal) is a deadline for the link's work with the handheld, kept in real time.
constexpr double kClockSpeed = 5;
constexpr DWORD kSlack = 700;
constexpr DWORD kBlock = 16 * 1024;

std::vector<BYTE> ReadHostFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<BYTE>(std::istreambuf_iterator<char>(in), {});
}

std::u16string Text(const WCHAR (&slot)[20]) {
    return platform::WideFromSlot(slot, 20);
}

// Runs `work` on a thread of its own, as Setup's backup thread reads the flash, and answers every
// message box it shows with OK; returns the texts of those boxes.
std::vector<std::u16string> RunAnsweringBoxes(const std::function<void()>& work) {
    ui::Operator op;
    std::vector<std::u16string> boxes;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        work();
        done = true;
    });
    while (!done) {
        auto top = op.Top();
        if (top && top->kind == ui::DialogKind::MessageBox) {
            boxes.push_back(top->MessageText());
            op.Answer(top->hwnd, IDOK);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    worker.join();
    return boxes;
}

class DeviceLinkTest : public ::testing::Test {
  protected:
    // The handheld's factory settings for every test.
    void Profile(emulator::testing::HandheldProcess& hh) {
        hh.SetProfile("platform_id", "0x1020");
        hh.SetProfile("language", "0x0407");
        hh.SetProfile("battery_percent", "63");
        hh.SetProfile("ac_line", "0");
        hh.SetProfile("rom_name", "ZK62DE");
        hh.SetProfile("rom_version", "2.10");
        hh.SetProfile("os_major", "4");
        hh.SetProfile("os_build", "14088");
        hh.SetProfile("device_id", "00112233445566778899AABBCCDDEEFF");
        hh.SetProfile("hardware_id", "4857363210203040");
    }

    void SetUp() override {
        platform::SetClockSpeed(kClockSpeed);
        Profile(hh_);
        if (!readsFlash_) hh_.SetProfile("flash_size", "0x100000");
        ASSERT_TRUE(hh_.Start());
        InitializeCriticalSection(&g_csRapi);
        g_bRapiConnected = 0;
        ASSERT_EQ(StartRapiInitThread(), 0);
        ASSERT_NE(StartConnectionMonitor(), nullptr);
        // The application waits for the connection before it shows anything.
        ASSERT_TRUE(WaitReal([] { return g_bRapiConnected == 1; }));
    }

    void TearDown() override {
        ShutdownRapiConnection();
        EXPECT_EQ(g_hMonThread.load(), nullptr);
        hh_.Stop();
    }

    PdaInfo Query() {
        PdaInfo info{};
        EXPECT_EQ(QueryPdaInfo(&info), 0);
        return info;
    }

    emulator::testing::HandheldProcess hh_;
    bool readsFlash_ = false;
};

TEST_F(DeviceLinkTest, CopiesTheAgentAndQueriesTheDeviceAsItsProfileSays) {
    ASSERT_EQ(DeployDeviceAgent(), 0);
    EXPECT_EQ(ReadHostFile(hh_.HostFile("Windows/ZELK62INVOKE.DLL")),
              ReadHostFile(fs::path(GetProgramFolder()) / "ZELK62INVOKE.DLL"));

    PdaInfo info = Query();
    EXPECT_EQ(info.dwModelOk, 1u);
    EXPECT_EQ(info.dwACLine, 0u);
    EXPECT_EQ(info.dwBatteryPercent, 63u);
    EXPECT_EQ(info.dwLangId, 0x0407u);
    EXPECT_EQ(info.dwSize, 184u);
    EXPECT_EQ(info.dwPlatformId, 0x1020u);
    EXPECT_EQ(info.dwBoardClass, 0u);
    EXPECT_EQ(info.dwComboFlag, 0x0C000000u);  // bits 12-15 set: the model with the radio
    EXPECT_EQ(info.dwOSMajor, 4u);
    EXPECT_EQ(info.dwOSBuild, 14088u);
    EXPECT_EQ(Text(info.szRomName), u"ZK62DE");
    EXPECT_EQ(Text(info.szRomVersion), u"2.10");
    EXPECT_EQ(Text(info.szModelName), u"Vesk Zelk K62");
    const BYTE deviceId[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                               0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    const BYTE hardwareId[8] = {0x48, 0x57, 0x36, 0x32, 0x10, 0x20, 0x30, 0x40};
    EXPECT_EQ(std::memcmp(info.abDeviceId, deviceId, 16), 0);
    EXPECT_EQ(std::memcmp(info.abHardwareId, hardwareId, 8), 0);

    // German language, layout class 0x20: the built-in table.
    RomInfo rom{};
    DWORD size = 0;
    ASSERT_EQ(QueryRomInfo(&rom, &size), 0);
    EXPECT_EQ(size, 68u);
    EXPECT_EQ(rom.dwSize, 0u);
    EXPECT_EQ(rom.dwFlashBase, 0x80000000u);
    EXPECT_EQ(rom.dwFlashSize, 0x2000000u);
    EXPECT_EQ(rom.dwBootBase, 0x80000000u);
    EXPECT_EQ(rom.dwBootSize, 0x40000u);
    EXPECT_EQ(rom.dwImageBase, 0x80040000u);
    EXPECT_EQ(rom.dwImageSize, 0x1FC0000u);
    EXPECT_EQ(rom.dwLayoutFlags, 0u);
    ASSERT_EQ(rom.dwRegionCount, 2u);
    EXPECT_EQ(rom.regions[0].dwOffset, 0u);
    EXPECT_EQ(rom.regions[0].dwSize, 0x780000u);
    EXPECT_EQ(rom.regions[1].dwOffset, 0xA40000u);
    EXPECT_EQ(rom.regions[1].dwSize, 0x1580000u);
    EXPECT_EQ(rom.regions[2].dwSize, 0u);
}

struct ProfileCase {
    const char* name;
    const char* key;
    const char* value;
    DWORD modelOk;
    DWORD platformId;
    DWORD comboFlag;
};

class DeviceKindTest : public DeviceLinkTest, public ::testing::WithParamInterface<ProfileCase> {};

TEST_P(DeviceKindTest, TheComboFlagFollowsThePlatformIdAndAnUnsupportedModelIsNoFailure) {
    ASSERT_EQ(DeployDeviceAgent(), 0);
    const ProfileCase& c = GetParam();
    ASSERT_TRUE(hh_.Control().Set(c.key, c.value));
    PdaInfo info = Query();
    EXPECT_EQ(info.dwModelOk, c.modelOk);
    EXPECT_EQ(info.dwPlatformId, c.platformId);
    EXPECT_EQ(info.dwComboFlag, c.comboFlag);
    if (c.modelOk == 0) {
        EXPECT_EQ(info.dwACLine, 0u);
        EXPECT_EQ(info.dwBatteryPercent, 0xFFFFFFFFu);
        EXPECT_EQ(info.dwSize, 184u);
        EXPECT_EQ(Text(info.szRomName), u"UnKnown");
        EXPECT_EQ(Text(info.szModelName), u"UnKnown");
        EXPECT_EQ(Text(info.szRomVersion), u"");
        EXPECT_EQ(info.dwOSMajor, 0u);
        EXPECT_EQ(info.dwLangId, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Profiles, DeviceKindTest,
    ::testing::Values(ProfileCase{"plain_model", "platform_id", "0x0040", 1, 0x0040, 0x80000000},
                      ProfileCase{"radio_model", "platform_id", "0x8040", 1, 0x8040, 0x0C000000},
                      ProfileCase{"other_oem_info", "oem_info", "VeskZelkK62", 0, 0, 0x80000000},
                      ProfileCase{"layout_flags", "oem_rom_info", "1", 0, 0, 0x80000000}),
    [](const auto& param) { return std::string(param.param.name); });

class FlashReadTest : public DeviceLinkTest {
  protected:
    FlashReadTest() { readsFlash_ = true; }
};

TEST_F(FlashReadTest, ReadsTheWholeFlashIn16KBlocksWithEverySumVerified) {
    ASSERT_EQ(DeployDeviceAgent(), 0);
    RomInfo rom{};
    DWORD size = 0;
    ASSERT_EQ(QueryRomInfo(&rom, &size), 0);
    ASSERT_EQ(rom.dwFlashSize, 0x2000000u);

    std::vector<BYTE> flash(rom.dwFlashSize);
    std::atomic<int> failed{0};
    auto start = std::chrono::steady_clock::now();
    auto boxes = RunAnsweringBoxes([&] {
        // The uncached view of the flash, as the backup engine reads it.
        const DWORD base = rom.dwFlashBase | 0x20000000;
        for (DWORD done = 0; done < rom.dwFlashSize; done += kBlock) {
            DWORD n = std::min(kBlock, rom.dwFlashSize - done);
            if (ReadDeviceFlash(base + done, flash.data() + done, n) != 0) ++failed;
        }
    });
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("whole flash (%u bytes) read in %.3f s: %.1f MB/s\n", rom.dwFlashSize, seconds,
                rom.dwFlashSize / 1e6 / seconds);
    EXPECT_EQ(failed, 0);
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(flash == ReadHostFile(hh_.StateDir() / "flash.bin"));
}

TEST_F(DeviceLinkTest, AFailedAgentCallIsAFailedReadWithoutABox) {
    ASSERT_EQ(DeployDeviceAgent(), 0);
    std::vector<BYTE> block(kBlock);
    ASSERT_TRUE(hh_.Control().FailNext("CeRapiInvoke", 1));
    HRESULT first = S_OK, second = E_FAIL;
    auto boxes = RunAnsweringBoxes([&] {
        first = ReadDeviceFlash(0xA0000000, block.data(), kBlock);
        second = ReadDeviceFlash(0xA0000000, block.data(), kBlock);
    });
    EXPECT_EQ(first, E_FAIL);
    EXPECT_EQ(second, 0);
    EXPECT_TRUE(boxes.empty());
    auto flash = ReadHostFile(hh_.StateDir() / "flash.bin");
    EXPECT_TRUE(std::equal(block.begin(), block.end(), flash.begin()));
}

TEST_F(DeviceLinkTest, AShortWriteOnTheHandheldFailsTheCopy) {
    ASSERT_TRUE(hh_.Control().ShortWrites(1));
    EXPECT_EQ(DeployDeviceAgent(), -1);
    // The next copy goes through whole.
    EXPECT_EQ(DeployDeviceAgent(), 0);
    EXPECT_EQ(ReadHostFile(hh_.HostFile("Windows/ZELK62INVOKE.DLL")),
              ReadHostFile(fs::path(GetProgramFolder()) / "ZELK62INVOKE.DLL"));
}

TEST_F(DeviceLinkTest, TheFlagDropsWithinTwoAndAHalfSecondsOfAnUnplugAndComesBackOnReplug) {
    for (int round = 0; round < 2; ++round) {
        // Let the monitor settle into its rhythm before the cradle goes.
        Sleep(1300 * (round + 1));
        DWORD unplugged = GetTickCount();
        ASSERT_TRUE(hh_.Control().Unplug());
        ASSERT_TRUE(WaitReal([] { return g_bRapiConnected == 0; }));
        EXPECT_LT(GetTickCount() - unplugged, 2500u + kSlack) << "round " << round;

        // A new attempt is waiting; nothing connects while the cradle is empty.
        Sleep(1000);
        EXPECT_EQ(g_bRapiConnected, 0);
        ASSERT_TRUE(hh_.Control().Replug());
        ASSERT_TRUE(WaitReal([] { return g_bRapiConnected == 1; })) << "round " << round;

        // The link works again.
        ASSERT_EQ(DeployDeviceAgent(), 0);
        EXPECT_EQ(Query().dwModelOk, 1u);
    }
}

TEST_F(DeviceLinkTest, AfterAnAttemptGaveUpTheMonitorStartsANewOne) {
    // Connection attempts that give up after a second, as a desktop link may.
    platform::rapi::SetInitGiveUp(1000);
    ASSERT_TRUE(hh_.Control().Unplug());
    ASSERT_TRUE(WaitReal([] { return g_bRapiConnected == 0; }));
    // Several attempts give up while the cradle stays empty.
    Sleep(6000);
    EXPECT_EQ(g_bRapiConnected, 0);
    ASSERT_TRUE(hh_.Control().Replug());
    // The monitor starts an attempt every round (2 s) while none waits; that one connects. (How
    // soon is held by the link's own tests; here the connection is real work with the handheld.)
    EXPECT_TRUE(WaitReal([] { return g_bRapiConnected == 1; }));
    platform::rapi::SetInitGiveUp(INFINITE);
    ASSERT_EQ(DeployDeviceAgent(), 0);
    EXPECT_EQ(Query().dwModelOk, 1u);
}

}  // namespace
