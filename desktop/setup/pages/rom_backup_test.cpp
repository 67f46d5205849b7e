/*
 * Tests SaveRomToFile against FakeDevice, an in-memory handheld that records every call, read
 * address and step. FakeDevice can fail the layout query, or fail reads at chosen addresses a set
 * number of times. A hidden popup window receives the progress posts, and Posts() drains them in
 * order. The cases cover the file's layout and the order of calls, read retries, a block that
 * exhausts its tries, a full disk, the worker's report when the link drops at the end, and
 * failures before the handheld is touched. Where an older file of the target's name was put in
 * place, it must survive unchanged as the folder's only entry.
 */
#include "desktop/setup/pages/rom_backup.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "desktop/setup/link/rapi_connection.h"
#include "desktop/setup/package/image_header.h"
#include "desktop/setup/pages/backup_progress_dlg.h"
#include "desktop/setup/wizard/wizard_messages.h"
#include "platform/core/text.h"
#include "platform/testing/temp_folder.h"
#include "shared/byte_sum.h"

namespace fs = std::filesystem;

namespace {

// With kUncachedFlashBit added, this base gives the 0xA0000000 read addresses the tests expect.
constexpr DWORD kBase = 0x80000000;

// A handheld in memory: its flash, the calls it saw, and the faults asked for.
class FakeDevice : public RomBackupDevice {
  public:
    explicit FakeDevice(DWORD flashSize) : flash(flashSize) {
        // Each byte depends on its offset, and bytes 16384 apart differ by 32, so a block read
        // from or written to the wrong place would not compare equal.
        for (DWORD i = 0; i < flashSize; ++i) flash[i] = static_cast<BYTE>(i * 7 + (i >> 9));
    }
    HRESULT QueryRomInfo(RomInfo* info) override {
        calls.push_back("info");
        if (failInfo) return E_FAIL;
        *info = RomInfo{};
        info->dwSize = kRomInfoSize;
        info->dwFlashBase = kBase;
        info->dwFlashSize = static_cast<DWORD>(flash.size());
        info->dwRegionCount = 1;
        // There is one region, covering everything after the boot loader.
        info->regions[0] = {0, static_cast<DWORD>(flash.size()) - kBootLoaderSize};
        return 0;
    }
    HRESULT StartBackup() override {
        calls.push_back("start");
        return 0;
    }
    HRESULT ReadFlash(DWORD address, BYTE* buffer, DWORD length) override {
        calls.push_back("read");
        addresses.push_back(address);
        // Through operator[], an address not listed reads as zero failures.
        if (failures[address] > 0) {
            --failures[address];
            return E_FAIL;
        }
        // The address is mapped back by removing the uncached base, so reads anywhere other than
        // the uncached view would land outside the flash.
        DWORD offset = address - (kBase | kUncachedFlashBit);
        std::copy_n(flash.begin() + offset, length, buffer);
        return 0;
    }
    HRESULT StepBackup(DWORD step) override {
        calls.push_back("step");
        steps.push_back(step);
        return 0;
    }
    HRESULT StopBackup() override {
        calls.push_back("stop");
        // The onStop hook lets a test look at the folder and the link at the very moment the
        // backup window closes.
        if (onStop) onStop();
        return 0;
    }

    std::vector<BYTE> flash;
    bool failInfo = false;
    std::map<DWORD, int> failures;  // address -> reads that fail there
    std::vector<std::string> calls;
    std::vector<DWORD> addresses, steps;
    std::function<void()> onStop;
};

PdaInfo Pda() {
    PdaInfo p{};
    p.dwModelOk = 1;
    p.dwLangId = 0x0409;
    p.dwComboFlag = 0x0C000000;
    p.dwOSMajor = 4;
    platform::CopyWideToSlot(p.szRomName, 20, u"ZK62EN");
    platform::CopyWideToSlot(p.szRomVersion, 20, u"1.00");
    // The device id bytes run from 0xD0 to 0xDF; the header test checks the first one.
    for (int i = 0; i < 16; ++i) p.abDeviceId[i] = static_cast<BYTE>(0xD0 + i);
    return p;
}

std::vector<BYTE> Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    // A missing file reads as an empty vector.
    return {std::istreambuf_iterator<char>(in), {}};
}

LRESULT PageProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    return DefWindowProcA(h, m, w, l);
}

class RomBackupTest : public ::testing::Test {
  protected:
    void SetUp() override {
        target_ = dir_ / "ZK62EN_C_1.00.RIS";
        WNDCLASSA wc{};
        wc.lpfnWndProc = PageProc;
        wc.lpszClassName = "RomBackupTestPage";
        RegisterClassA(&wc);
        page_ = CreateWindowExA(0, "RomBackupTestPage", "page", WS_POPUP, 0, 0, 1, 1, nullptr,
                                nullptr, nullptr, nullptr);
        ASSERT_NE(page_, nullptr);
    }
    void TearDown() override { DestroyWindow(page_); }

    // The progress posts that reached the page, in order.
    std::vector<std::pair<DWORD, DWORD>> Posts() {
        std::vector<std::pair<DWORD, DWORD>> out;
        MSG msg;
        // PM_REMOVE takes the posts off the queue, so a later call sees only newer ones.
        while (PeekMessageA(&msg, page_, WM_PART_PROGRESS, WM_PART_PROGRESS, PM_REMOVE))
            out.emplace_back(static_cast<DWORD>(msg.wParam), static_cast<DWORD>(msg.lParam));
        return out;
    }
    void PutOlderFile() { std::ofstream(target_) << "an older backup of that name"; }
    void ExpectOlderFileOnly() {
        // The trailing NUL of kOlder is left out, since only the text was written.
        EXPECT_EQ(Read(target_), std::vector<BYTE>(std::begin(kOlder), std::end(kOlder) - 1));
        // Exactly one entry in the folder means no temporary file was left behind.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir_.Path()), {}), 1);
    }
    static constexpr char kOlder[] = "an older backup of that name";

    platform::testing::TempFolder dir_{"rom-backup"};
    fs::path target_;
    HWND page_ = nullptr;
};

TEST_F(RomBackupTest, TheFileIsTheBackupHeaderAndTheWholeFlash) {
    // The boot loader, two whole blocks of the OS image and a short one: 19 blocks.
    const DWORD total = kBootLoaderSize + 2 * kBackupBlockSize + 100;
    FakeDevice device(total);
    PutOlderFile();
    // The header is written last: when the handheld's window closes, its place is still blank.
    std::vector<BYTE> headerAtStop;
    // Any entry other than the target is the temporary file; its content is captured while the
    // backup window closes.
    device.onStop = [&] {
        for (const auto& e : fs::directory_iterator(dir_.Path()))
            if (e.path() != target_) headerAtStop = Read(e.path());
    };
    ASSERT_EQ(SaveRomToFile(page_, target_.c_str(), Pda(), device), 0);

    std::vector<BYTE> file = Read(target_);
    ASSERT_EQ(file.size(), kImageHeaderSize + device.flash.size());
    // The flash follows the 512-byte header byte for byte.
    EXPECT_TRUE(std::equal(device.flash.begin(), device.flash.end(), file.begin() + 512));
    RomImageHeader header{};
    EXPECT_EQ(ReadImageHeader(target_.c_str(), &header), file.size());
    EXPECT_EQ(header.wBackupMarker, 1);
    EXPECT_EQ(header.dwPayloadSize, device.flash.size());
    EXPECT_EQ(header.dwPayloadSum, ByteSum(device.flash.data(), device.flash.size(), 0));
    EXPECT_EQ(std::string(header.achKind, 8), "ALLIMAGE");
    EXPECT_EQ(header.abDeviceId[0], 0xD0);
    ASSERT_GE(headerAtStop.size(), kImageHeaderSize);
    // All 512 header bytes are still zero at the moment of StopBackup.
    EXPECT_EQ(std::count(headerAtStop.begin(), headerAtStop.begin() + 512, 0), 512);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_.Path()), {}), 1);

    // The uncached view, block after block; the spinner steps with each block.
    ASSERT_EQ(device.addresses.size(), 19u);
    std::vector<DWORD> steps;
    for (DWORD i = 0; i < 19; ++i) {
        // Reads step by one block from the uncached base, and step i goes with block i.
        EXPECT_EQ(device.addresses[i], 0xA0000000 + i * 16384);
        steps.push_back(i);
    }
    EXPECT_EQ(device.steps, steps);
    EXPECT_EQ(device.calls.front(), "info");
    EXPECT_EQ(device.calls[1], "start");
    EXPECT_EQ(device.calls.back(), "stop");
    // A post after every second block (0, 2, ... 18), and one at the end.
    std::vector<std::pair<DWORD, DWORD>> posts;
    // Blocks 0, 2 … 16 post (block + 1) × 16384. Block 18 is the short last one and posts the
    // total, and the final post after the loop repeats it, hence two (total, total) pairs.
    for (DWORD block = 0; block < 18; block += 2) posts.emplace_back((block + 1) * 16384, total);
    posts.emplace_back(total, total);
    posts.emplace_back(total, total);
    EXPECT_EQ(Posts(), posts);
}

TEST_F(RomBackupTest, ABlockReadRightOnItsThirdTryCostsNothing) {
    FakeDevice device(3 * kBackupBlockSize);
    // The second block's address fails twice, so its third read succeeds and three reads are
    // counted there.
    device.failures[0xA0000000 + 16384] = 2;
    ASSERT_EQ(SaveRomToFile(page_, target_.c_str(), Pda(), device), 0);
    EXPECT_EQ(std::count(device.addresses.begin(), device.addresses.end(), 0xA0004000u), 3);
    std::vector<BYTE> file = Read(target_);
    EXPECT_TRUE(std::equal(device.flash.begin(), device.flash.end(), file.begin() + 512));
}

TEST_F(RomBackupTest, ABlockThatFailsFiveTimesLeavesNoFileAndTheOlderOneUntouched) {
    FakeDevice device(4 * kBackupBlockSize);
    // The third block fails all five tries, so no later block is read.
    device.failures[0xA0000000 + 2 * 16384] = 5;
    PutOlderFile();
    EXPECT_EQ(SaveRomToFile(page_, target_.c_str(), Pda(), device), E_FAIL);
    EXPECT_EQ(std::count(device.addresses.begin(), device.addresses.end(), 0xA0008000u), 5);
    EXPECT_EQ(device.addresses.back(), 0xA0008000u);  // nothing read after it
    // The handheld's window was closed all the same, after the last post.
    EXPECT_EQ(device.calls.back(), "stop");
    // The last post shows two whole blocks done, out of four.
    EXPECT_EQ(Posts().back(), (std::pair<DWORD, DWORD>{2 * 16384, 4 * 16384}));
    ExpectOlderFileOnly();
}

TEST_F(RomBackupTest, ADiskThatRunsOutOfSpaceLeavesNoFileAndTheOlderOneUntouched) {
    FakeDevice device(8 * kBackupBlockSize);
    PutOlderFile();
    // A file-size limit makes every write beyond 40000 bytes short or failed, as a full disk does.
    struct rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // SIGXFSZ is ignored, so a write past the limit fails rather than killing the test process.
    auto oldSignal = signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = old;
    limited.rlim_cur = 40000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    HRESULT r = SaveRomToFile(page_, target_.c_str(), Pda(), device);
    // The limit and the signal are restored before any expectation, so a failing check cannot
    // leave them in place.
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldSignal);
    EXPECT_EQ(r, E_FAIL);
    // The backup stopped at the first block that did not fit, and closed the handheld's window.
    EXPECT_EQ(device.addresses.size(), 3u);
    EXPECT_EQ(device.calls.back(), "stop");
    ExpectOlderFileOnly();
}

TEST_F(RomBackupTest, TheWorkerReportsAFileWrittenWhileTheLinkDroppedAsFailed) {
    struct Case {
        bool linkUpAtTheEnd;
        UINT report;
    } cases[] = {{true, WM_TRANSFER_DONE}, {false, WM_TRANSFER_FAILED}};
    for (const Case& c : cases) {
        FakeDevice device(3 * kBackupBlockSize);
        // g_bRapiConnected is set by hand here, and onStop may clear it.
        g_bRapiConnected = 1;
        // The link goes as the handheld's backup window closes, after the last block.
        device.onStop = [&] {
            if (!c.linkUpAtTheEnd) g_bRapiConnected = 0;
        };
        BackupJob job{page_, target_.string(), Pda(), &device};
        // BackupThreadProc returns 1 when the link is still up at the end, and 0 otherwise.
        EXPECT_EQ(BackupThreadProc(&job), c.linkUpAtTheEnd ? 1u : 0u);
        g_bRapiConnected = 0;
        MSG msg;
        ASSERT_TRUE(PeekMessageA(&msg, page_, WM_TRANSFER_FAILED, WM_TRANSFER_DONE, PM_REMOVE));
        EXPECT_EQ(msg.message, c.report) << c.linkUpAtTheEnd;
        // The worker sends exactly one report per run.
        EXPECT_FALSE(PeekMessageA(&msg, page_, WM_TRANSFER_FAILED, WM_TRANSFER_DONE, PM_REMOVE));
        // The file is written either way, and stays.
        EXPECT_EQ(fs::file_size(target_), kImageHeaderSize + device.flash.size());
        // The progress posts are drained so the next case starts with an empty queue.
        Posts();
    }
}

TEST_F(RomBackupTest, WithoutTheFlashLayoutOrAPlaceForTheFileTheHandheldIsNotTouched) {
    FakeDevice noInfo(kBackupBlockSize);
    noInfo.failInfo = true;
    PutOlderFile();
    EXPECT_EQ(SaveRomToFile(page_, target_.c_str(), Pda(), noInfo), E_FAIL);
    // Only the layout was queried: the backup window was neither opened nor closed.
    EXPECT_EQ(noInfo.calls, std::vector<std::string>{"info"});
    ExpectOlderFileOnly();

    FakeDevice noFolder(kBackupBlockSize);
    // The folder does not exist, so creating the file fails after the layout query but before
    // StartBackup.
    EXPECT_EQ(SaveRomToFile(page_, (dir_ / "missing" / "x.RIS").c_str(), Pda(), noFolder), E_FAIL);
    EXPECT_EQ(noFolder.calls, std::vector<std::string>{"info"});
    EXPECT_TRUE(Posts().empty());
}

}  // namespace
