/*
 * Tests the boot stage that runs before the emulated handheld starts: parsing the boot loader's
 * faults file, setting single fault keys, and how RunBootStage acts on the boot mode block. The
 * fixture builds a throwaway state folder with a 0x100000-byte flash profile, points the serial
 * port directory and the registry hive into it, and removes it all afterwards. Each stage test
 * writes a block and runs the stage. When a desktop must talk to the stage over the serial port,
 * the stage runs on a second thread. The test then checks the action, the flash bytes and whether
 * the block was cleared.
 */
#include "emulator/bootloader/boot.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/core/le.h"
#include "platform/registry/registry.h"
#include "platform/serial/serial.h"
#include "shared/byte_sum.h"

namespace {

using emulator::BootAction;
using emulator::DownloadOutcome;

// Each key is accepted with spaces around it and after a comment line. The hardware id takes
// sixteen hex digits of either case, and a gate path may contain spaces.
TEST(BootLoaderFaultsFile, ParsesEveryKeyAndRefusesTheRest) {
    emulator::BootLoaderFaults f;
    std::string error;
    ASSERT_TRUE(emulator::ParseBootLoaderFaults(
        "# faults\nrefuse = 1\nsilent=0\nhardware_id = 0102030405060aFF\n drop_after = 8192 \n"
        "fail_flash = 1\ngate = /tmp/the gate\nwrite_gate = /tmp/w\n",
        &f, &error))
        << error;
    EXPECT_TRUE(f.refuse);
    EXPECT_FALSE(f.silent);
    EXPECT_TRUE(f.failFlash);
    ASSERT_TRUE(f.hardwareId);
    EXPECT_EQ(*f.hardwareId, (std::array<std::uint8_t, 8>{1, 2, 3, 4, 5, 6, 0x0A, 0xFF}));
    EXPECT_EQ(f.dropAfterBytes, std::optional<std::uint64_t>(8192));
    EXPECT_EQ(f.gate, "/tmp/the gate");
    EXPECT_EQ(f.writeGate, "/tmp/w");

    for (const char* bad :
         {"refuse = yes", "hardware_id = 01020304", "hardware_id = 0102030405060G08",
          "drop_after = -1", "drop_after = 99999999999999", "wipe = 1", "refuse",
          "gate = relative/path", "gate =", "write_gate = w"}) {
        emulator::BootLoaderFaults g;
        // Set beforehand so the check below can show that a failed parse leaves the struct as it
        // was, not half-filled.
        g.silent = true;
        EXPECT_FALSE(emulator::ParseBootLoaderFaults(bad, &g, &error)) << bad;
        EXPECT_NE(error.find("line 1"), std::string::npos) << bad;
        EXPECT_TRUE(g.silent) << "a bad file changes nothing: " << bad;
    }
}

class BootStageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the XXXXXX with a unique suffix and creates the directory; a failed
        // ASSERT in SetUp ends the test before it runs.
        char tmpl[] = "/tmp/zboot.XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        // Port files go under this test's folder, where the stop test looks for wceusbsh001.port;
        // TearDown sets the directory back to empty.
        platform::serial::SetPortDirectory(dir_ + "/ports");
        std::filesystem::create_directories(dir_ + "/state");
        // The profile's flash size of 0x100000 is the whole range that Flash(0, 0x100000)
        // compares.
        std::ofstream(dir_ + "/state/profile.txt") << "flash_size = 0x100000\n";
        state_ = std::make_unique<emulator::StateFolder>(dir_ + "/state");
        std::string error;
        ASSERT_TRUE(state_->Ensure(&error)) << error;
        // The registry calls in the tests act on the hive file inside this state folder.
        ASSERT_TRUE(platform::registry::UseHive(state_->RegistryFile().string()));
    }
    void TearDown() override {
        platform::serial::SetPortDirectory("");
        std::filesystem::remove_all(dir_);
    }
    // The block is mode, 0, then the two 0xA5 marks.
    void SetBlock(std::array<std::uint8_t, 4> b) {
        ASSERT_TRUE(emulator::WriteBootModeBlock(*state_, b));
    }
    std::array<std::uint8_t, 4> Block() {
        std::array<std::uint8_t, 4> b{};
        EXPECT_TRUE(emulator::ReadBootModeBlock(*state_, &b));
        return b;
    }
    // Reads n bytes at offset at; the vector starts zeroed, so bytes past the end of the file read
    // as 0.
    std::vector<std::uint8_t> Flash(std::size_t at, std::size_t n) {
        std::ifstream in(state_->FlashFile(), std::ios::binary);
        in.seekg(static_cast<std::streamoff>(at));
        std::vector<std::uint8_t> v(n);
        in.read(reinterpret_cast<char*>(v.data()), static_cast<std::streamsize>(n));
        return v;
    }

    std::string dir_;
    std::unique_ptr<emulator::StateFolder> state_;
};

TEST_F(BootStageTest, AnOrdinaryStartChangesNothing) {
    // The last byte is not 0xA5, so the second mark is missing; the block must be kept untouched,
    // not cleared.
    SetBlock({5, 0, 0xA5, 0x00});  // not a valid block
    // A snapshot of the whole flash, so a write anywhere would be caught.
    auto before = Flash(0, 0x100000);
    std::atomic<bool> stop{false};
    auto stage = emulator::RunBootStage(*state_, stop);
    EXPECT_EQ(stage.action, BootAction::Normal);
    EXPECT_FALSE(stage.download);
    EXPECT_EQ(Block(), (std::array<std::uint8_t, 4>{5, 0, 0xA5, 0x00}));
    EXPECT_EQ(Flash(0, 0x100000), before);
}

TEST_F(BootStageTest, ACleanColdBootEmptiesRegistryAndFilesOnce) {
    // A user file and a registry key are planted so the clean cold boot can be seen removing both,
    // while a Windows folder is there afterwards.
    std::ofstream(state_->FsRoot() / "My Documents" / "note.txt") << "mine";
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Kept", 0, nullptr, 0, 0, nullptr,
                              &key, nullptr),
              0);
    RegCloseKey(key);
    // Mode 3 with both marks asks for a clean cold boot.
    SetBlock({3, 0, 0xA5, 0xA5});
    std::atomic<bool> stop{false};
    EXPECT_EQ(emulator::RunBootStage(*state_, stop).action, BootAction::CleanColdBoot);
    EXPECT_FALSE(std::filesystem::exists(state_->FsRoot() / "My Documents" / "note.txt"));
    EXPECT_TRUE(std::filesystem::is_directory(state_->FsRoot() / "Windows"));
    EXPECT_NE(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Kept", 0, 0, &key), 0);
    // The block is zeroed once acted on; the second run below shows that a zeroed block gives an
    // ordinary start, so the wipe happens once.
    EXPECT_EQ(Block(), (std::array<std::uint8_t, 4>{}));
    // The next start is an ordinary one.
    EXPECT_EQ(emulator::RunBootStage(*state_, stop).action, BootAction::Normal);
}

// Keys are written one at a time into the faults file, and a later value for the same key wins
// (refuse ends up 0). Unknown keys and non-0/1 flags are refused, and "clear" empties the file.
TEST_F(BootStageTest, FaultsAreSetOneByOneAndCleared) {
    std::string error;
    ASSERT_TRUE(emulator::SetBootLoaderFault(*state_, "refuse", "1", &error)) << error;
    ASSERT_TRUE(emulator::SetBootLoaderFault(*state_, "drop_after", "100", &error)) << error;
    ASSERT_TRUE(emulator::SetBootLoaderFault(*state_, "refuse", "0", &error)) << error;
    EXPECT_FALSE(emulator::SetBootLoaderFault(*state_, "wipe", "1", &error));
    EXPECT_FALSE(emulator::SetBootLoaderFault(*state_, "silent", "maybe", &error));
    std::ifstream in(emulator::BootLoaderFaultsFile(*state_));
    std::string text((std::istreambuf_iterator<char>(in)), {});
    emulator::BootLoaderFaults f;
    ASSERT_TRUE(emulator::ParseBootLoaderFaults(text, &f, &error)) << error;
    EXPECT_FALSE(f.refuse);
    EXPECT_FALSE(f.silent);
    EXPECT_EQ(f.dropAfterBytes, std::optional<std::uint64_t>(100));
    ASSERT_TRUE(emulator::SetBootLoaderFault(*state_, "clear", "", &error));
    EXPECT_EQ(std::filesystem::file_size(emulator::BootLoaderFaultsFile(*state_)), 0u);
}

TEST_F(BootStageTest, DownloadModeWritesTheFlashAndClearsTheBlock) {
    // The faults file gives the id 0x11 in every byte, so the handshake reply's first id byte
    // shows that the file was read.
    std::ofstream(state_->Dir() / "bootloader.txt") << "hardware_id = 1111111111111111\n";
    SetBlock({5, 0, 0xA5, 0xA5});
    std::atomic<bool> stop{false};
    emulator::BootStage stage;
    // RunBootStage blocks while it serves the download port, so it runs on its own thread while
    // this one plays the desktop.
    std::thread boot([&] { stage = emulator::RunBootStage(*state_, stop); });

    HSERIAL port = nullptr;
    // The port exists only once the stage is in download mode; the loop tries up to 1000 times, 2
    // ms apart.
    for (int i = 0; i < 1000 && !port; ++i) {
        port = SerialOpen("\\\\.\\wceusbsh001");
        if (!port) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_NE(port, nullptr);
    SerialSetReadTimeout(port, 250000);
    // Builds a 52-byte command the way the desktop does: code, tag (0 for a handshake, else
    // 0x9988), total size, byte sum, a count of one region, and that region's address and size.
    // The bytes go out between DTR low and DTR high, which the loader takes as the command's
    // bounds.
    auto command = [&](DWORD code, DWORD total, DWORD sum, DWORD addr) {
        std::uint8_t b[52] = {};
        le::Put32(b, code);
        le::Put32(b + 4, code == 0x6655 ? 0 : 0x9988);
        le::Put32(b + 8, total);
        le::Put32(b + 12, sum);
        le::Put32(b + 16, code == 0x6655 ? 0 : 1);
        le::Put32(b + 20, code == 0x6655 ? 0 : addr);
        le::Put32(b + 24, code == 0x6655 ? 0 : total);
        DWORD n = 0;
        SerialIoControl(port, IOCTL_SERIAL_CLR_DTR);
        SerialWrite(port, b, 52, &n);
        SerialIoControl(port, IOCTL_SERIAL_SET_DTR);
    };
    std::uint8_t reply[20] = {};
    DWORD got = 0;
    command(0x6655, 0, 0, 0);
    ASSERT_TRUE(SerialRead(port, reply, 20, &got));
    ASSERT_EQ(got, 20u);
    EXPECT_EQ(reply[12], 0x11);  // the faults file's id
    std::vector<std::uint8_t> data(0x3000);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 3);
    DWORD sum = ByteSum(data.data(), data.size(), 0);
    // One region of 0x3000 bytes at 0x80040000, checked below at flash offset 0x40000.
    command(0x5566, 0x3000, sum, 0x80040000);
    DWORD n = 0;
    ASSERT_TRUE(SerialWrite(port, data.data(), 0x3000, &n));
    ASSERT_TRUE(SerialRead(port, reply, 20, &got));
    // Done with status 0: the region is in flash before the finish command is sent.
    EXPECT_EQ(le::Get32(reply), 0x55AAu);
    EXPECT_EQ(le::Get32(reply + 4), 0u);
    // After the finish, closing the port lets the loader stop waiting for the close and return at
    // once.
    command(0x1234, 0x3000, sum, 0x80040000);
    SerialClose(port);
    boot.join();
    EXPECT_EQ(stage.action, BootAction::Download);
    EXPECT_EQ(stage.download, DownloadOutcome::Finished);
    EXPECT_EQ(Flash(0x40000, 0x3000), data);
    EXPECT_EQ(Block(), (std::array<std::uint8_t, 4>{}));
}

// No desktop opens the port. Once the arrival notice is seen, stop is raised; the block must
// survive, so the next start enters download mode again.
TEST_F(BootStageTest, AStopInDownloadModeKeepsTheBlockForTheNextStart) {
    SetBlock({5, 0, 0xA5, 0xA5});
    std::atomic<bool> stop{false};
    emulator::BootStage stage;
    platform::serial::DeviceNotices notices;
    std::thread boot([&] { stage = emulator::RunBootStage(*state_, stop); });
    bool arrived = false;
    for (int i = 0; i < 1000 && !arrived; ++i) {
        // Arrival is ORed in so that a later removal notice in the same poll cannot hide it.
        for (const auto& n : notices.Poll()) arrived = arrived || n.arrival;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(arrived);
    stop = true;
    boot.join();
    EXPECT_EQ(stage.download, DownloadOutcome::Stopped);
    EXPECT_EQ(Block(), (std::array<std::uint8_t, 4>{5, 0, 0xA5, 0xA5}));
    // A stopped download mode takes its port file away.
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/ports/wceusbsh001.port"));
}

}  // namespace
