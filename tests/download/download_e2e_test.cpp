// An update through the boot loader, end to end: the handheld is put into download mode (boot mode
// 5 and a restart), its USB serial port arrives, Setup's download thread finds it, handshakes and
// streams an image made by the image maker; then the handheld's flash holds the image's regions
// and, after its restart, the device reports the new ROM. Failures of every kind end with the
// right message, the port released and the flash untouched.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "desktop/setup/download/download.h"
#include "emulator/bootloader/boot.h"
#include "emulator/testing/handheld_fixture.h"
#include "platform/core/clock.h"
#include "platform/core/sync.h"
#include "platform/rapi/rapi.h"
#include "platform/serial/serial.h"
#include "platform/testing/child_process.h"
#include "platform/testing/pipe_gate.h"
#include "platform/testing/temp_folder.h"
#include "platform/ui/ui.h"
#include "tools/imagemaker/image_maker.h"
#ifdef ZELK_INVOKE_MODULE
#include "desktop/setup/link/agent_calls.h"
#include "platform/core/text.h"
#endif

namespace {

namespace fs = std::filesystem;

constexpr DWORD kFlashSize = 0x400000;
const std::array<BYTE, 8> kHardwareId = {0x48, 0x57, 0x36, 0x32, 0x10, 0x20, 0x30, 0x40};

std::vector<UINT> g_outcome;  // the posts other than progress, in order
DWORD g_lastTotal = 0;

LRESULT PageProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
    if (msg == WM_TOTAL_PROGRESS) {
        g_lastTotal = static_cast<DWORD>(w);
        return 0;
    }
    if (msg == WM_PART_PROGRESS) return 0;
    if (msg >= WM_TRANSFER_FAILED && msg <= WM_USB_DRIVER_PROBLEM) {
        g_outcome.push_back(msg);
        return 0;
    }
    return DefWindowProcA(hwnd, msg, w, l);
}

std::vector<std::uint8_t> ReadBytes(const fs::path& p, std::size_t at, std::size_t n) {
    std::ifstream in(p, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(at));
    std::vector<std::uint8_t> v(n);
    in.read(reinterpret_cast<char*>(v.data()), static_cast<std::streamsize>(n));
    v.resize(static_cast<std::size_t>(in.gcount()));
    return v;
}

class DownloadEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        // The handheld (started below) and this process find the ports in one folder.
        fs::create_directories(dir_ / "ports");
        ::setenv("ZELK_SERIAL_DIR", (dir_ / "ports").c_str(), 1);
        fs::create_directories(dir_ / "desktop");
        hh_.SetProfile("flash_size", "0x400000");
        hh_.SetProfile("hardware_id", "4857363210203040");
        hh_.SetProfile("rom_name", "ZK62EN");
        hh_.SetProfile("rom_version", "1.00");
        ASSERT_TRUE(hh_.Start());

        g_outcome.clear();
        WNDCLASSA wc{};
        wc.lpfnWndProc = PageProc;
        wc.lpszClassName = "DownloadE2EPage";
        RegisterClassA(&wc);
        job_.page = CreateWindowExA(0, "DownloadE2EPage", "page", WS_POPUP, 0, 0, 1, 1, nullptr,
                                    nullptr, nullptr, nullptr);
        ASSERT_NE(job_.page, nullptr);
        job_.hardwareId = QueryHardwareId();
    }

    void TearDown() override {
        if (thread_) {
            if (WaitForSingleObject(thread_, 0) != WAIT_OBJECT_0) TerminateThread(thread_, 0);
            CloseHandle(thread_);
        }
        DestroyWindow(job_.page);
#ifdef ZELK_INVOKE_MODULE
        CeRapiUninit();
#endif
        hh_.Stop();
        ::unsetenv("ZELK_SERIAL_DIR");
    }

    // The device query: the agent's FnZELKInfo when the agent is built (also the ROM the device
    // reports), else the handheld's own status.
    std::array<BYTE, 8> QueryHardwareId() {
#ifdef ZELK_INVOKE_MODULE
        EXPECT_TRUE(hh_.PutFile(ZELK_INVOKE_MODULE, "Windows/ZELK62INVOKE.DLL"));
        EXPECT_EQ(CeRapiInit(), S_OK);
        PdaInfo info{};
        EXPECT_EQ(QueryPdaInfo(&info), 0);
        std::array<BYTE, 8> id;
        std::copy(std::begin(info.abHardwareId), std::end(info.abHardwareId), id.begin());
        return id;
#else
        return kHardwareId;
#endif
    }
    void ExpectRom(const std::string& name, const std::string& version) {
        auto status = hh_.Control().Status();
        EXPECT_EQ(status.romName, name);
        EXPECT_EQ(status.romVersion, version);
#ifdef ZELK_INVOKE_MODULE
        // As Setup does before its queries: the agent is copied again (a cold boot removes it).
        ASSERT_TRUE(hh_.PutFile(ZELK_INVOKE_MODULE, "Windows/ZELK62INVOKE.DLL"));
        CeRapiUninit();
        ASSERT_EQ(CeRapiInit(), S_OK);
        PdaInfo info{};
        ASSERT_EQ(QueryPdaInfo(&info), 0);
        EXPECT_EQ(platform::WideToUtf8(platform::WideFromSlot(info.szRomName, 20)), name);
        EXPECT_EQ(platform::WideToUtf8(platform::WideFromSlot(info.szRomVersion, 20)), version);
#endif
    }

    // What Flashgate does before its reboot: boot mode 5; then the restart. Returns once the
    // boot loader's port has arrived.
    void EnterDownloadMode() {
        ce::DeviceState state(hh_.StateDir());
        ASSERT_TRUE(emulator::WriteBootModeBlock(state, {5, 0, 0xA5, 0xA5}));
        platform::serial::DeviceNotices notices;
        ASSERT_TRUE(hh_.Control().Reboot());
        bool arrived = false;
        for (int i = 0; i < 5000 && !arrived; ++i) {
            for (const auto& n : notices.Poll())
                arrived = arrived || (n.arrival && n.key == "wceusbsh001");
            if (!arrived) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_TRUE(arrived) << "the boot loader's port never arrived";
        EXPECT_FALSE(hh_.Control().Status().booted);  // the OS is gone while the loader runs
    }

    // A fault of the boot loader ("<key> <value>"; "" clears them all), through the handheld's
    // control socket; its boot loader reads them whenever the desktop opens the port.
    void SetFault(const std::string& fault) {
        ASSERT_TRUE(hh_.Control().Ok("bootloader-fault clear"));
        if (!fault.empty()) {
            ASSERT_TRUE(hh_.Control().Ok("bootloader-fault " + fault)) << fault;
        }
    }

    imagemaker::ImageSpec ImageOf(const std::string& kind, const std::string& name,
                                  const std::string& version) {
        imagemaker::ImageSpec image;
        image.kind = kind;
        image.romName = name;
        image.romVersion = version;
        image.flashSize = kFlashSize;
        image.osImageSize = 0x100000;
        image.seed = 7;
        return image;
    }

    // Writes the image, takes its header as the page does.
    std::vector<BYTE> UseImage(const imagemaker::ImageSpec& image) {
        job_.imagePath = (dir_ / "desktop" / "update.img").string();
        std::string error;
        EXPECT_TRUE(imagemaker::WriteImageFile(job_.imagePath, image, &error)) << error;
        EXPECT_NE(ReadImageHeader(job_.imagePath.c_str(), &job_.header), 0u);
        std::ifstream in(job_.imagePath, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    // Runs the download thread as the progress page does, pumping its posts until it ends.
    DWORD RunThread() {
        g_outcome.clear();
        thread_ = CreateThread(nullptr, 0, UsbDownloadThreadProc, &job_, 0, nullptr);
        EXPECT_NE(thread_, nullptr);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        bool ended = false;
        while (!ended && std::chrono::steady_clock::now() < deadline) {
            ended = WaitForSingleObject(thread_, 5) == WAIT_OBJECT_0;
            MSG msg;
            while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
        }
        EXPECT_TRUE(ended) << "the download thread did not end";
        DWORD code = STILL_ACTIVE;
        GetExitCodeThread(thread_, &code);
        CloseHandle(thread_);
        thread_ = nullptr;
        return code;
    }

    fs::path Flash() const {
        return hh_.StateDir() / "flash.bin";
    }

    // Sockets (ports, windows, the handheld's links) live in here: a short path under /tmp.
    platform::testing::TempFolder temp_{"zdle2e", "/tmp"};
    const fs::path dir_ = temp_.Path();
    emulator::testing::HandheldProcess hh_;
    UsbDownloadJob job_;
    HANDLE thread_ = nullptr;
};

TEST_F(DownloadEndToEnd, AnAllImageUpdateRewritesTheFlashAndTheDeviceReportsTheNewRom) {
    ExpectRom("ZK62EN", "1.00");
    auto file = UseImage(ImageOf("ALLIMAGE", "ZK62EX", "2.00"));
    const std::size_t payload = 0x40000 + 0x100000;
    ASSERT_EQ(file.size(), 512 + payload);
    auto untouched = ReadBytes(Flash(), payload, kFlashSize - payload);

    EnterDownloadMode();
    EXPECT_EQ(RunThread(), 1u);
    EXPECT_EQ(g_outcome, (std::vector<UINT>{WM_TRANSFER_DONE, WM_TRANSFER_DONE}));
    EXPECT_EQ(g_lastTotal, payload);

    ASSERT_TRUE(hh_.WaitBooted());
    // Boot loader and OS image in place, the rest of the flash as it was.
    EXPECT_EQ(ReadBytes(Flash(), 0, payload),
              std::vector<std::uint8_t>(file.begin() + 512, file.end()));
    EXPECT_EQ(ReadBytes(Flash(), payload, kFlashSize - payload), untouched);
    std::array<std::uint8_t, 4> block{};
    ASSERT_TRUE(emulator::ReadBootModeBlock(ce::DeviceState(hh_.StateDir()), &block));
    EXPECT_EQ(block, (std::array<std::uint8_t, 4>{}));
    ExpectRom("ZK62EX", "2.00");
    EXPECT_FALSE(fs::exists(dir_ / "ports" / "wceusbsh001.port"));
}

// Two handhelds in their boot loaders on one port folder: the other one, parked first, has the
// first port; the download of this job's handheld leaves that port (its loader answers with
// another hardware id) and writes the image into its own handheld only.
TEST_F(DownloadEndToEnd, OfTwoHandheldsOnOnePortFolderOnlyTheParkedOneTakesTheImage) {
    emulator::testing::HandheldProcess other;
    other.SetProfile("flash_size", "0x400000");
    other.SetProfile("rom_name", "ZK62EN");
    other.SetProfile("rom_version", "1.00");
    ASSERT_TRUE(other.Start());
    const auto otherFlash = ReadBytes(other.StateDir() / "flash.bin", 0, kFlashSize);
    const auto parkFirst = [](emulator::testing::HandheldProcess& hh, const std::string& port) {
        platform::serial::DeviceNotices notices;
        ASSERT_TRUE(emulator::WriteBootModeBlock(ce::DeviceState(hh.StateDir()), {5, 0, 0xA5, 0xA5}));
        ASSERT_TRUE(hh.Control().Reboot());
        bool arrived = false;
        for (int i = 0; i < 5000 && !arrived; ++i) {
            for (const auto& n : notices.Poll()) arrived = arrived || (n.arrival && n.key == port);
            if (!arrived) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_TRUE(arrived) << "the boot loader's port " << port << " never arrived";
    };
    ASSERT_NO_FATAL_FAILURE(parkFirst(other, "wceusbsh001"));
    ASSERT_NO_FATAL_FAILURE(parkFirst(hh_, "wceusbsh002"));

    auto file = UseImage(ImageOf("ALLIMAGE", "ZK62EX", "2.00"));
    const std::size_t payload = 0x40000 + 0x100000;
    EXPECT_EQ(RunThread(), 1u);
    EXPECT_EQ(g_outcome, (std::vector<UINT>{WM_TRANSFER_DONE, WM_TRANSFER_DONE}));
    ASSERT_TRUE(hh_.WaitBooted());
    EXPECT_EQ(ReadBytes(Flash(), 0, payload),
              std::vector<std::uint8_t>(file.begin() + 512, file.end()));
    // (Through the control: the other handheld's start named its own link to this process.)
    EXPECT_EQ(hh_.Control().Status().romVersion, "2.00");
    // The other handheld was only greeted: its flash is as it was, and it starts its own ROM.
    EXPECT_TRUE(ReadBytes(other.StateDir() / "flash.bin", 0, kFlashSize) == otherFlash);
    ASSERT_TRUE(other.WaitBooted());
    EXPECT_EQ(other.Control().Status().romVersion, "1.00");
    other.Stop();
}

TEST_F(DownloadEndToEnd, AKernelUpdateWritesOnlyItsRegions) {
    auto image = ImageOf("KERNEL", "ZK62K2", "2.01");
    image.osImageSize = 0x80000;
    image.regions = {{0, 0x40000}, {0x60000, 0x20000}};
    auto file = UseImage(image);
    auto before = ReadBytes(Flash(), 0, kFlashSize);

    EnterDownloadMode();
    EXPECT_EQ(RunThread(), 1u);
    EXPECT_EQ(g_outcome, (std::vector<UINT>{WM_TRANSFER_DONE, WM_TRANSFER_DONE}));
    ASSERT_TRUE(hh_.WaitBooted());

    auto after = ReadBytes(Flash(), 0, kFlashSize);
    ASSERT_EQ(after.size(), kFlashSize);
    auto expected = before;
    std::copy(file.begin() + 512, file.begin() + 512 + 0x40000, expected.begin() + 0x40000);
    std::copy(file.begin() + 512 + 0x60000, file.begin() + 512 + 0x80000,
              expected.begin() + 0x40000 + 0x60000);
    EXPECT_TRUE(after == expected) << "the flash differs from the regions of the image";
    ExpectRom("ZK62K2", "2.01");
}

// One stay in download mode, one failure after another: each ends with its message, the port free
// for the next try and the flash as it was; a good download at the end still goes through.
TEST_F(DownloadEndToEnd, FailuresLeaveTheFlashAndThePortAsTheyWere) {
    auto good = ImageOf("ALLIMAGE", "ZK62EX", "2.00");
    const auto flashBefore = ReadBytes(Flash(), 0, kFlashSize);
    // Each try closes the port, and the next opens it again: the boot loader waits for the host to
    // come back for as long as it takes (a slow machine may take longer between two tries than the
    // wait the handheld gives a host that went).
    ASSERT_TRUE(hh_.Control().Set("power_on_download_wait_ms", "0"));
    EnterDownloadMode();

    struct Case {
        const char* what;
        std::string faults;
        bool shortFile;
        std::vector<UINT> outcome;
    } cases[] = {
        {"refused", "refuse 1", false, {WM_TRANSFER_FAILED}},
        {"another hardware id", "hardware_id 4857363210203041", false, {WM_TRANSFER_FAILED}},
        {"link dropped mid-transfer", "drop_after 65536", false, {WM_TRANSFER_FAILED}},
        {"flash write failed", "fail_flash 1", false, {WM_TRANSFER_DONE, WM_TRANSFER_FAILED}},
        {"short file", "", true, {WM_TRANSFER_FAILED}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetFault(c.faults);
        UseImage(good);
        if (c.shortFile) fs::resize_file(job_.imagePath, fs::file_size(job_.imagePath) - 100);
        EXPECT_EQ(RunThread(), 0u);
        EXPECT_EQ(g_outcome, c.outcome);
        EXPECT_TRUE(ReadBytes(Flash(), 0, kFlashSize) == flashBefore) << "the flash changed";
        // Nothing left behind on the desktop side.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "desktop"), fs::directory_iterator()),
                  1);
    }

    // A silent boot loader: the thread keeps trying until its page stops it.
    SetFault("silent 1");
    g_outcome.clear();
    thread_ = CreateThread(nullptr, 0, UsbDownloadThreadProc, &job_, 0, nullptr);
    EXPECT_EQ(WaitForSingleObject(thread_, 8000), static_cast<DWORD>(WAIT_TIMEOUT));
    TerminateThread(thread_, 0);
    CloseHandle(thread_);
    thread_ = nullptr;
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    EXPECT_TRUE(g_outcome.empty());

    // The handheld is still in download mode and takes a good image.
    SetFault("");
    auto file = UseImage(good);
    for (int i = 0; i < 500; ++i) {  // the abandoned thread lets go of the port
        HSERIAL probe = SerialOpen("\\\\.\\wceusbsh001");
        if (probe) {
            SerialClose(probe);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(RunThread(), 1u);
    EXPECT_EQ(g_outcome, (std::vector<UINT>{WM_TRANSFER_DONE, WM_TRANSFER_DONE}));
    ASSERT_TRUE(hh_.WaitBooted());
    EXPECT_EQ(ReadBytes(Flash(), 0, 0x140000),
              std::vector<std::uint8_t>(file.begin() + 512, file.end()));
    ExpectRom("ZK62EX", "2.00");
}

// The image changes on the disk after its header (with the payload's sum) was read and checked:
// one byte of the OS image flipped. The download sends nothing of it and says the integrity check
// failed; the flash keeps the ROM it had.
TEST_F(DownloadEndToEnd, AnImageChangedAfterItsCheckIsNotSentAndTheIntegrityFailureIsSaid) {
    UseImage(ImageOf("ALLIMAGE", "ZK62EX", "2.00"));
    ASSERT_NE(job_.header.dwPayloadSize, 0u);
    const auto before = ReadBytes(Flash(), 0, kFlashSize);
    {
        std::fstream f(job_.imagePath, std::ios::in | std::ios::out | std::ios::binary);
        f.seekg(512 + 0x40000 + 0x1234);
        const char old = static_cast<char>(f.get());
        f.seekp(512 + 0x40000 + 0x1234);
        f.put(static_cast<char>(old ^ 0x01));
    }
    EnterDownloadMode();
    EXPECT_EQ(RunThread(), 0u);
    EXPECT_EQ(g_outcome, (std::vector<UINT>{WM_INTEGRITY_FAILED}));
    EXPECT_EQ(g_lastTotal, 0u);  // not a byte went out
    EXPECT_TRUE(ReadBytes(Flash(), 0, kFlashSize) == before) << "the changed image was written";
}

// The handheld dies while a checked download goes into its flash (held after the boot loader's
// region by the write gate): its flash is the old one, whole, not the new boot loader with the old
// OS image; its next start removes what the cut write left, gives up on the gone host and starts
// the ROM it had.
TEST_F(DownloadEndToEnd, AHandheldKilledDuringTheFlashWriteKeepsItsWholeOldFlash) {
    auto file = UseImage(ImageOf("ALLIMAGE", "ZK62EX", "2.00"));
    const auto before = ReadBytes(Flash(), 0, kFlashSize);
    const std::vector<std::uint8_t> newBoot(file.begin() + 512, file.begin() + 512 + 0x40000);
    ASSERT_NE(ReadBytes(Flash(), 0, 0x40000), newBoot);
    EnterDownloadMode();
    platform::testing::PipeGate gate(dir_ / "write.gate");
    ASSERT_TRUE(gate.Let(1));
    SetFault("write_gate " + (dir_ / "write.gate").string());

    thread_ = CreateThread(nullptr, 0, UsbDownloadThreadProc, &job_, 0, nullptr);
    ASSERT_NE(thread_, nullptr);
    // The boot loader's region has been written (into the flash, or into whatever takes its
    // place), and the write is held before the OS image.
    const fs::path staging = Flash().string() + ".new";
    ASSERT_TRUE(platform::testing::WaitReal(
        [&] {
            return ReadBytes(Flash(), 0, 0x40000) == newBoot ||
                   ReadBytes(staging, 0, 0x40000) == newBoot;
        },
        std::chrono::seconds(60)))
        << "the write never began";
    hh_.Kill();

    EXPECT_TRUE(ReadBytes(Flash(), 0, kFlashSize) == before)
        << "the cut write left a mixed flash";
    // The next power-on: back in the boot loader, which no host comes to; then the old ROM.
    gate.EndHolding();
    ASSERT_TRUE(hh_.Start(false, false));
    ASSERT_TRUE(hh_.WaitBooted());
    EXPECT_FALSE(fs::exists(staging));
    EXPECT_TRUE(ReadBytes(Flash(), 0, kFlashSize) == before);
    EXPECT_EQ(hh_.Control().Status().romVersion, "1.00");
}

// Boot mode 3: the next start is a clean cold boot, once.
TEST_F(DownloadEndToEnd, ModeThreeGivesOneCleanColdBoot) {
    const fs::path note = dir_ / "note.txt";
    std::ofstream(note) << "the owner's file";
    ASSERT_TRUE(hh_.PutFile(note, "My Documents/note.txt"));
    ce::DeviceState state(hh_.StateDir());
    ASSERT_TRUE(emulator::WriteBootModeBlock(state, {3, 0, 0xA5, 0xA5}));
    ASSERT_TRUE(hh_.Control().Reboot());
    ASSERT_TRUE(hh_.WaitBooted());
    // The boot count tells the restart has happened.
    for (int i = 0; i < 500 && hh_.Control().Status().boots < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(hh_.WaitBooted());
    EXPECT_FALSE(fs::exists(hh_.HostFile("My Documents/note.txt")));
    EXPECT_TRUE(fs::is_directory(hh_.HostFile("Windows")));
    std::array<std::uint8_t, 4> block{};
    ASSERT_TRUE(emulator::ReadBootModeBlock(state, &block));
    EXPECT_EQ(block, (std::array<std::uint8_t, 4>{}));
    ExpectRom("ZK62EN", "1.00");  // the ROM is not touched

    // The next restart is an ordinary one: what is there stays.
    ASSERT_TRUE(hh_.PutFile(note, "My Documents/note.txt"));
    ASSERT_TRUE(hh_.Control().Reboot());
    for (int i = 0; i < 500 && hh_.Control().Status().boots < 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(hh_.WaitBooted());
    EXPECT_TRUE(fs::exists(hh_.HostFile("My Documents/note.txt")));
}

#if defined(ZELK_INVOKE_MODULE) && defined(FLASHGATE_PROGRAM)
// The road of an update as Setup's progress page takes it: Flashgate copied to the handheld,
// Reset2Eboot called; Flashgate shows its wait screen, writes boot mode 5 and restarts the handheld
// into its boot loader, whose port arrives; then the download.
TEST_F(DownloadEndToEnd, Reset2EbootThroughFlashgateLeadsToTheDownload) {
    auto file = UseImage(ImageOf("ALLIMAGE", "ZK62EX", "2.00"));
    ASSERT_TRUE(hh_.PutFile(FLASHGATE_PROGRAM, "Windows/flashgate.exe"));
    platform::serial::DeviceNotices notices;
    ASSERT_EQ(ResetToBootLoader(), 0);
    bool arrived = false;
    for (int i = 0; i < 5000 && !arrived; ++i) {
        for (const auto& n : notices.Poll()) arrived = arrived || n.arrival;
        if (!arrived) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(arrived) << "the boot loader's port never arrived";
    EXPECT_EQ(RunThread(), 1u);
    EXPECT_EQ(g_outcome, (std::vector<UINT>{WM_TRANSFER_DONE, WM_TRANSFER_DONE}));
    ASSERT_TRUE(hh_.WaitBooted());
    EXPECT_EQ(ReadBytes(Flash(), 0, 0x140000),
              std::vector<std::uint8_t>(file.begin() + 512, file.end()));
    ExpectRom("ZK62EX", "2.00");
}
#endif

}  // namespace
