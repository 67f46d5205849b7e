/*
 * Tests the handheld copies and update writers against a fake remote API. The fake records each
 * call by name, the write sizes and the create dispositions, and it can be set to fail. Each test
 * resets the fake, marks it plugged, sets up g_csRapi and gets its own temporary host folder.
 * Files laid beside the test program are guarded by an exclusive lock. The progress tests create a
 * real window and drain the queue for WM_TOTAL_PROGRESS posts.
 */
#include "desktop/setup/link/device_copy.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>

#include "desktop/setup/link/link_test_rapi.h"
#include "desktop/setup/link/rapi_connection.h"
#include "desktop/setup/wizard/wizard_messages.h"
#include "platform/core/clock.h"
#include "platform/core/le.h"
#include "platform/core/memory.h"
#include "platform/ui/ui.h"

namespace fs = std::filesystem;

namespace {

// Fixed bytes that change every few positions. A different seed gives different content, so old
// and new files can be told apart.
std::vector<BYTE> Pattern(std::size_t size, unsigned seed = 7) {
    std::vector<BYTE> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<BYTE>((i * 131 + seed) >> 3);
    return bytes;
}

// trunc makes a name reused in one test replace its earlier content.
void WriteHostFile(const fs::path& path, const std::vector<BYTE>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

class DeviceCopyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The fake holds global state, so each test starts from a reset. plugged makes the link
        // answer.
        fake_rapi::Reset();
        fake_rapi::D().plugged = true;
        // The locked calls enter g_csRapi, so it must exist before any copy. TearDown deletes it.
        InitializeCriticalSection(&g_csRapi);
        // One folder per test: a parameterised test's name ("Name/0") made a folder inside
        // one that the test's end never removed.
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '_');
        // The process id keeps parallel runs of this program apart, and the test name keeps tests
        // apart.
        dir_ = fs::temp_directory_path() /
               ("setup_link_copy_" + std::to_string(::getpid()) + "_" + name);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        DeleteCriticalSection(&g_csRapi);
        fs::remove_all(dir_);
        for (const auto& f : programFiles_) fs::remove(f);
        // Closing the descriptor releases the flock.
        if (programFolderLock_ >= 0) ::close(programFolderLock_);  // lets the next one in
    }
    std::string HostFile(const std::string& name, const std::vector<BYTE>& bytes) {
        fs::path p = dir_ / name;
        WriteHostFile(p, bytes);
        return p.string();
    }
    // A file beside the test program, as the package lays files beside Setup.
    // Another run of this test program (a second ctest beside this one) lays the same names
    // there: the folder is held for the test that lays files in it.
    void ProgramFile(const std::string& name, const std::vector<BYTE>& bytes) {
        // The lock file lies in the same folder as the files it guards.
        const fs::path folder = GetProgramFolder();
        if (programFolderLock_ < 0) {
            // Taken once per test, at the first ProgramFile. Only an interrupted flock is retried,
            // and any other error fails the test.
            programFolderLock_ =
                ::open((folder / ".program-files.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            ASSERT_GE(programFolderLock_, 0);
            while (::flock(programFolderLock_, LOCK_EX) != 0) ASSERT_EQ(errno, EINTR);
        }
        fs::path p = folder / name;
        WriteHostFile(p, bytes);
        // Remembered so TearDown removes it. The lock is held until then.
        programFiles_.push_back(p);
    }
    fs::path dir_;
    std::vector<fs::path> programFiles_;
    // -1 until the first ProgramFile call takes the lock.
    int programFolderLock_ = -1;
};

// 40000 bytes give two 16384-byte pieces and a last piece of 40000 - 32768 = 7232. The delete
// comes before a CREATE_NEW create, and the end of file is set after the last write.
TEST_F(DeviceCopyTest, WritesTheFileIn16KPiecesAfterDeletingTheOldOne) {
    auto bytes = Pattern(40000);
    std::string src = HostFile("agent.dll", bytes);
    ASSERT_EQ(CopyFileToDevice(src.c_str(), u"\\Windows\\A.DLL"), 0);
    // Read back with a different case, since the fake compares handheld paths regardless of case.
    EXPECT_EQ(fake_rapi::FileBytes(u"\\windows\\a.dll"), bytes);
    EXPECT_EQ(fake_rapi::D().writeSizes, (std::vector<DWORD>{16384, 16384, 7232}));
    EXPECT_EQ(fake_rapi::D().createDispositions, std::vector<DWORD>{CREATE_NEW});
    const std::vector<std::string> expected = {"CeDeleteFile", "CeCreateFile", "CeWriteFile",
                                               "CeWriteFile",  "CeWriteFile",  "CeSetEndOfFile",
                                               "CeCloseHandle"};
    EXPECT_EQ(fake_rapi::D().calls, expected);
}

TEST_F(DeviceCopyTest, ReplacesAnExistingHandheldFile) {
    fake_rapi::PutFile(u"\\Windows\\A.DLL", Pattern(50000, 99));
    auto bytes = Pattern(20000);
    ASSERT_EQ(CopyFileToDevice(HostFile("a", bytes).c_str(), u"\\Windows\\A.DLL"), 0);
    EXPECT_EQ(fake_rapi::FileBytes(u"\\Windows\\A.DLL"), bytes);
}

// A failed delete ends the copy before the create, so the old bytes stay.
TEST_F(DeviceCopyTest, AFileThatCannotBeDeletedIsLeftInPlace) {
    auto old = Pattern(300, 5);
    fake_rapi::PutFile(u"\\Windows\\A.DLL", old);
    fake_rapi::D().undeletable.insert(fake_rapi::Upper(u"\\Windows\\A.DLL"));
    EXPECT_EQ(CopyFileToDevice(HostFile("a", Pattern(100)).c_str(), u"\\Windows\\A.DLL"), -1);
    EXPECT_EQ(fake_rapi::FileBytes(u"\\Windows\\A.DLL"), old);
}

// The create happens before the empty source is found, so the handheld keeps an empty file and the
// handle is still closed.
TEST_F(DeviceCopyTest, AnEmptyDesktopFileFailsAndLeavesAnEmptyHandheldFile) {
    EXPECT_EQ(CopyFileToDevice(HostFile("empty", {}).c_str(), u"\\Windows\\E.DLL"), -1);
    EXPECT_TRUE(fake_rapi::FileExists(u"\\Windows\\E.DLL"));
    EXPECT_TRUE(fake_rapi::FileBytes(u"\\Windows\\E.DLL").empty());
    EXPECT_EQ(fake_rapi::D().calls.back(), "CeCloseHandle");
}

// Each of the four bad sources must fail before any handheld call, and calls stays empty across
// all of them.
TEST_F(DeviceCopyTest, AMissingOrUnreadableDesktopFileTouchesNothingOnTheHandheld) {
    EXPECT_EQ(CopyFileToDevice((dir_ / "missing").string().c_str(), u"\\Windows\\M.DLL"), -1);
    EXPECT_EQ(CopyFileToDevice(dir_.string().c_str(), u"\\Windows\\M.DLL"), -1);  // a folder
    EXPECT_EQ(CopyFileToDevice(nullptr, u"\\Windows\\M.DLL"), -1);
    ASSERT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0600), 0);  // no writer: an open would block
    EXPECT_EQ(CopyFileToDevice((dir_ / "pipe").c_str(), u"\\Windows\\M.DLL"), -1);
    EXPECT_TRUE(fake_rapi::D().calls.empty());
}

// One injected fault. The write index to shorten or fail, counted from 0 with -1 for none, and
// whether setting the end of file fails. name labels the instance.
struct WriteFault {
    const char* name;
    int shortWriteAt;
    int failWriteAt;
    bool failSetEnd;
};

class CopyFaultTest : public DeviceCopyTest, public ::testing::WithParamInterface<WriteFault> {};

// Whichever step fails, the last call is the handle close.
TEST_P(CopyFaultTest, FailsTheCopyAndClosesTheHandheldFile) {
    fake_rapi::D().shortWriteAt = GetParam().shortWriteAt;
    fake_rapi::D().failWriteAt = GetParam().failWriteAt;
    fake_rapi::D().failSetEnd = GetParam().failSetEnd;
    EXPECT_EQ(CopyFileToDevice(HostFile("a", Pattern(40000)).c_str(), u"\\Windows\\A.DLL"), -1);
    EXPECT_EQ(fake_rapi::D().calls.back(), "CeCloseHandle");
}

// The name function gives readable instance names, which SetUp also uses for the folder.
INSTANTIATE_TEST_SUITE_P(Faults, CopyFaultTest,
                         ::testing::Values(WriteFault{"short_first_piece", 0, -1, false},
                                           WriteFault{"short_last_piece", 2, -1, false},
                                           WriteFault{"failed_write", -1, 1, false},
                                           WriteFault{"failed_end_of_file", -1, -1, true}),
                         [](const auto& param) { return std::string(param.param.name); });

// A short first write ends the copy, so no second piece is sent.
TEST_F(DeviceCopyTest, AShortWriteStopsAtThatPiece) {
    fake_rapi::D().shortWriteAt = 0;
    EXPECT_EQ(CopyFileToDevice(HostFile("a", Pattern(40000)).c_str(), u"\\Windows\\A.DLL"), -1);
    EXPECT_EQ(fake_rapi::D().writeSizes.size(), 1u);
}

// The one failed allocation is the copy buffer. The create has already happened, so the handle is
// closed, no write is made and no local block is left alive.
TEST_F(DeviceCopyTest, NoMemoryForTheBufferFailsTheCopy) {
    std::size_t blocks = platform::LiveLocalBlocks();
    platform::FailNextLocalAllocs(1);
    EXPECT_EQ(CopyFileToDevice(HostFile("a", Pattern(100)).c_str(), u"\\Windows\\A.DLL"), -1);
    EXPECT_TRUE(fake_rapi::D().writeSizes.empty());
    EXPECT_EQ(fake_rapi::D().calls.back(), "CeCloseHandle");
    EXPECT_EQ(platform::LiveLocalBlocks(), blocks);
}

// The test program's executable is setup_link_test, so the folder must contain it.
TEST_F(DeviceCopyTest, ProgramFolderIsTheFolderOfTheRunningProgram) {
    std::string folder = GetProgramFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), '/');
    EXPECT_TRUE(fs::exists(fs::path(folder) / "setup_link_test"));
}

// The 1507-byte path fills the 1024-byte buffer, so the second ask at 2048 is where it fits.
TEST_F(DeviceCopyTest, ALongProgramPathIsReadAgainWithALargerBuffer) {
    std::string path = "/" + std::string(1500, 'd') + "/Setup";
    std::vector<std::size_t> asked;
    auto read = [&](char* buffer, std::size_t size) {
        asked.push_back(size);
        std::size_t n = std::min(size, path.size());
        std::memcpy(buffer, path.data(), n);
        return n;
    };
    EXPECT_EQ(GetProgramFolder(read), "/" + std::string(1500, 'd') + "/");
    EXPECT_EQ(asked, (std::vector<std::size_t>{1024, 2048}));
}

TEST_F(DeviceCopyTest, ProgramFolderFailsWhenThePathCannotBeRead) {
    EXPECT_EQ(GetProgramFolder([](char*, std::size_t) { return std::size_t{0}; }), "");
    // A path that never fits ends the search instead of growing without bound.
    EXPECT_EQ(GetProgramFolder([](char* b, std::size_t size) {
                  // Filling all size bytes and answering size reads as a possibly cut path every
                  // time.
                  std::memset(b, 'x', size);
                  return size;
              }),
              "");
}

TEST_F(DeviceCopyTest, DeploysTheAgentAndTheWaitScreenFromTheProgramFolder) {
    auto agent = Pattern(20000, 1);
    auto flashgate = Pattern(3000, 2);
    ProgramFile("ZELK62INVOKE.DLL", agent);
    ProgramFile("flashgate.exe", flashgate);
    EXPECT_EQ(DeployDeviceAgent(), 0);
    EXPECT_EQ(DeployFlashgate(), 0);
    EXPECT_EQ(fake_rapi::FileBytes(u"\\Windows\\ZELK62INVOKE.DLL"), agent);
    EXPECT_EQ(fake_rapi::FileBytes(u"\\windows\\flashgate.exe"), flashgate);
}

// Removed first so the source is surely absent. No source means -1 and no handheld file.
TEST_F(DeviceCopyTest, DeployFailsWithoutTheFileBesideTheProgram) {
    fs::remove(fs::path(GetProgramFolder()) / "flashgate.exe");
    EXPECT_EQ(DeployFlashgate(), -1);
    EXPECT_FALSE(fake_rapi::FileExists(u"\\windows\\flashgate.exe"));
}

class VerifiedCopyTest : public DeviceCopyTest {
  protected:
    // The copy takes an open descriptor, so the helper opens the host file and closes it after.
    int Copy(const std::vector<BYTE>& bytes, bool verify) {
        std::string src = HostFile("v", bytes);
        int fd = ::open(src.c_str(), O_RDONLY);
        int r =
            CopyOpenFileToDeviceVerified(fd, bytes.size(), u"\\V.BIN", &running_, &cancel_, verify);
        ::close(fd);
        return r;
    }
    // Start as running and not cancelled. Tests flip these to ask for a stop.
    std::atomic<int> running_{1};
    std::atomic<int> cancel_{0};
};

// Three pieces with a 100 ms pause each take at least 300 ms, with one read-back per piece. The
// old 90000-byte file is replaced whole by the 40000 bytes.
TEST_F(VerifiedCopyTest, CopiesAndReadsEachPieceBackWithAPauseAfterEach) {
    fake_rapi::PutFile(u"\\V.BIN", Pattern(90000, 3));  // replaced whole
    auto bytes = Pattern(40000);
    DWORD start = GetTickCount();
    ASSERT_EQ(Copy(bytes, true), 0);
    EXPECT_GE(GetTickCount() - start, 300u);
    EXPECT_EQ(fake_rapi::FileBytes(u"\\V.BIN"), bytes);
    EXPECT_EQ(fake_rapi::D().createDispositions, std::vector<DWORD>{CREATE_ALWAYS});
    auto reads = std::count(fake_rapi::D().calls.begin(), fake_rapi::D().calls.end(), "CeReadFile");
    EXPECT_EQ(reads, 3);
}

// The first read-back differs, so only one piece is written.
TEST_F(VerifiedCopyTest, AReadBackThatDiffersFailsTheCopy) {
    fake_rapi::D().corruptReads = true;
    EXPECT_EQ(Copy(Pattern(40000), true), -1);
    EXPECT_EQ(fake_rapi::D().writeSizes.size(), 1u);
    // Without the read-back the same link passes.
    fake_rapi::Reset();
    fake_rapi::D().plugged = true;
    fake_rapi::D().corruptReads = true;
    EXPECT_EQ(Copy(Pattern(40000), false), 0);
}

// Either flag stops the copy before any handheld call, and that answers 0.
TEST_F(VerifiedCopyTest, ACancelBeforeTheStartTouchesNothing) {
    cancel_ = 1;
    EXPECT_EQ(Copy(Pattern(100), true), 0);
    EXPECT_TRUE(fake_rapi::D().calls.empty());
    cancel_ = 0;
    running_ = 0;
    EXPECT_EQ(Copy(Pattern(100), true), 0);
    EXPECT_TRUE(fake_rapi::D().calls.empty());
}

// The fake sets cancel during the first write, so the check before the second piece stops the
// copy. The partial file makes the answer -1.
TEST_F(VerifiedCopyTest, AStopInTheMiddleIsNoFinishedCopy) {
    fake_rapi::D().onCall = [this](const char* call) {
        if (std::string(call) == "CeWriteFile") cancel_ = 1;
    };
    EXPECT_EQ(Copy(Pattern(40000), false), -1);
    EXPECT_EQ(fake_rapi::D().writeSizes.size(), 1u);
    EXPECT_EQ(fake_rapi::D().calls.back(), "CeCloseHandle");
}

// One posted progress message: bytes done and the total.
struct Progress {
    WPARAM done;
    LPARAM total;
    bool operator==(const Progress&) const = default;
};

class ProgressCopyTest : public DeviceCopyTest {
  protected:
    void SetUp() override {
        DeviceCopyTest::SetUp();
        // A plain window with the default procedure, only a target that IsWindow accepts.
        WNDCLASSW wc{};
        wc.lpfnWndProc = DefWindowProcW;
        wc.lpszClassName = u"ProgressCopyTestWindow";
        RegisterClassW(&wc);
        window_ = CreateWindowExW(0, u"ProgressCopyTestWindow", u"", 0, 0, 0, 10, 10, nullptr,
                                  nullptr, nullptr, nullptr);
        ASSERT_NE(window_, nullptr);
    }
    void TearDown() override {
        if (IsWindow(window_)) DestroyWindow(window_);
        DeviceCopyTest::TearDown();
    }
    std::vector<Progress> Posted() {
        std::vector<Progress> posts;
        MSG msg{};
        // Drains every queued message of this thread and keeps the progress posts.
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_TOTAL_PROGRESS) posts.push_back({msg.wParam, msg.lParam});
        }
        return posts;
    }
    HWND window_ = nullptr;
};

TEST_F(ProgressCopyTest, PostsTheBytesDoneAfterEachPiece) {
    fake_rapi::PutFile(u"\\P.BIN", Pattern(90000, 3));
    auto bytes = Pattern(40000);
    DWORD start = GetTickCount();
    ASSERT_EQ(CopyFileToDeviceWithProgress(HostFile("p", bytes).c_str(), u"\\P.BIN", window_), 0u);
    EXPECT_GE(GetTickCount() - start, 300u);
    EXPECT_EQ(fake_rapi::FileBytes(u"\\P.BIN"), bytes);
    EXPECT_EQ(fake_rapi::D().createDispositions, std::vector<DWORD>{CREATE_ALWAYS});
    EXPECT_EQ(Posted(), (std::vector<Progress>{{16384, 40000}, {32768, 40000}, {40000, 40000}}));
}

TEST_F(ProgressCopyTest, WithoutTheWindowTheCopyStillRuns) {
    // The handle now names no window, so nothing is posted, yet the copy finishes.
    DestroyWindow(window_);
    auto bytes = Pattern(20000);
    ASSERT_EQ(CopyFileToDeviceWithProgress(HostFile("p", bytes).c_str(), u"\\P.BIN", window_), 0u);
    EXPECT_EQ(fake_rapi::FileBytes(u"\\P.BIN"), bytes);
    EXPECT_TRUE(Posted().empty());
}

// The missing and empty sources fail before any create. The short second write fails after one
// post for the first piece.
TEST_F(ProgressCopyTest, FailuresAnswerTheirCodes) {
    EXPECT_EQ(CopyFileToDeviceWithProgress((dir_ / "missing").c_str(), u"\\P.BIN", window_),
              kCopyFailed);
    EXPECT_EQ(CopyFileToDeviceWithProgress(HostFile("e", {}).c_str(), u"\\P.BIN", window_),
              kCopyFailed);
    EXPECT_FALSE(fake_rapi::FileExists(u"\\P.BIN"));
    platform::FailNextLocalAllocs(1);
    EXPECT_EQ(CopyFileToDeviceWithProgress(HostFile("a", Pattern(10)).c_str(), u"\\P.BIN", window_),
              kCopyNoMemory);
    fake_rapi::D().shortWriteAt = 1;
    EXPECT_EQ(
        CopyFileToDeviceWithProgress(HostFile("b", Pattern(40000)).c_str(), u"\\P.BIN", window_),
        kCopyFailed);
    EXPECT_EQ(Posted(), (std::vector<Progress>{{16384, 40000}}));
    EXPECT_EQ(fake_rapi::D().calls.back(), "CeCloseHandle");
}

// Items are given out of slot order, slot 5 then slot 0. Each first byte marks its slot, 0xA5 and
// 0xA0.
UpdateInfo SampleUpdateInfo() {
    UpdateInfo info;
    info.ui = 1;
    info.absoluate = 2;
    info.FRsvd = 3;
    info.PSMStart = 0x40000;
    info.PSMLength = 0x1FC0000;
    info.Status = 6;
    info.romName = "ZK62 ROM 1.05";
    for (DWORD slot : {5u, 0u}) {
        std::array<BYTE, 92> item{};
        item[0] = static_cast<BYTE>(0xA0 + slot);
        le::Put32(item.data() + 84, slot);
        info.items.push_back(item);
    }
    return info;
}

// Slot 1, at 64 + 92, is named by no item and stays zero.
TEST_F(DeviceCopyTest, UpdateInfoBlockLaysEachItemIntoItsOwnSlot) {
    auto block = BuildUpdateInfoBlock(SampleUpdateInfo());
    ASSERT_TRUE(block);
    ASSERT_EQ(block->size(), 4480u);
    const BYTE* p = block->data();
    const std::vector<std::pair<int, DWORD>> words = {
        {0, 4480}, {4, 1}, {8, 2}, {12, 3}, {16, 0x40000}, {20, 0x1FC0000}, {24, 6}, {28, 2}};
    for (auto [offset, value] : words) EXPECT_EQ(le::Get32(p + offset), value) << offset;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p + 32)), "ZK62 ROM 1.05");
    EXPECT_EQ(p[64 + 5 * 92], 0xA5);
    EXPECT_EQ(le::Get32(p + 64 + 5 * 92 + 84), 5u);
    EXPECT_EQ(p[64], 0xA0);
    EXPECT_EQ(p[64 + 92], 0);
}

// A 40-character name keeps 31 characters. Slot 48 is one past the last of the 48 slots.
TEST_F(DeviceCopyTest, UpdateInfoRefusesASlotOutsideTheBlockAndCutsTheRomName) {
    UpdateInfo info = SampleUpdateInfo();
    info.romName = std::string(40, 'R');
    auto block = BuildUpdateInfoBlock(info);
    ASSERT_TRUE(block);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(block->data() + 32)), std::string(31, 'R'));

    le::Put32(info.items[0].data() + 84, kUpdateInfoMaxSlots);  // one past the last slot
    EXPECT_FALSE(BuildUpdateInfoBlock(info));
    EXPECT_EQ(WriteUpdateInfoFile(info), E_FAIL);
    // The refused block stops the file write before any create.
    EXPECT_FALSE(fake_rapi::FileExists(u"\\temp\\updinfo.ini"));
}

TEST_F(DeviceCopyTest, UpdateInfoFileIsWrittenAndReadBack) {
    ASSERT_EQ(WriteUpdateInfoFile(SampleUpdateInfo()), S_OK);
    EXPECT_EQ(fake_rapi::FileBytes(u"\\temp\\updinfo.ini"),
              *BuildUpdateInfoBlock(SampleUpdateInfo()));
    // A new file only: a second write finds the first one.
    EXPECT_EQ(WriteUpdateInfoFile(SampleUpdateInfo()), E_FAIL);

    fake_rapi::Reset();
    fake_rapi::D().plugged = true;
    // corruptReads makes the read-back differ, so the written file is reported as a failure.
    fake_rapi::D().corruptReads = true;
    EXPECT_EQ(WriteUpdateInfoFile(SampleUpdateInfo()), E_FAIL);
}

TEST_F(DeviceCopyTest, UpdateInfoRegistryWritesOnlyWhatDiffers) {
    UpdateInfo info = SampleUpdateInfo();
    ASSERT_EQ(WriteUpdateInfoRegistry(info), S_OK);
    // The fake stores key and value names in upper case.
    const auto& values = fake_rapi::D().keys[u"HKLM\\SOFTWARE\\UPDATEKEY\\V2.0"];
    // Every value is new on the first run, so each of the ten is written once.
    EXPECT_EQ(values.size(), 10u);  // seven numbers, the ROM name, two items
    EXPECT_EQ(le::Get32(values.at(u"PSMSTART").second.data()), 0x40000u);
    EXPECT_EQ(values.at(u"ITEMS").first, REG_DWORD);
    EXPECT_EQ(values.at(u"ROMNAME").first, REG_SZ);
    EXPECT_EQ(values.at(u"ROMNAME").second.size(), (13u + 1) * 2);
    EXPECT_EQ(values.at(u"5").first, REG_BINARY);
    EXPECT_EQ(values.at(u"5").second[0], 0xA5);
    EXPECT_EQ(fake_rapi::D().valueWrites, 10);

    // A second run finds every value in place and writes none; one changed value is rewritten.
    fake_rapi::D().valueWrites = 0;
    ASSERT_EQ(WriteUpdateInfoRegistry(info), S_OK);
    EXPECT_EQ(fake_rapi::D().valueWrites, 0);
    info.Status = 7;
    ASSERT_EQ(WriteUpdateInfoRegistry(info), S_OK);
    EXPECT_EQ(fake_rapi::D().valueWrites, 1);
}

// Nine values take one write each. STATUS never holds and takes all ten tries, so the result is
// E_FAIL even though the rest were written.
TEST_F(DeviceCopyTest, UpdateInfoRegistryFailsWhenAValueWillNotHold) {
    fake_rapi::D().stubbornValues.insert(u"STATUS");
    EXPECT_EQ(WriteUpdateInfoRegistry(SampleUpdateInfo()), E_FAIL);
    EXPECT_EQ(fake_rapi::D().valueWrites, 9 + 10);  // ten tries for the stubborn one
}

// The fake's Startup folder is \Windows\StartUp. Removing a link that is already gone answers
// FALSE.
TEST_F(DeviceCopyTest, StartupFolderEdits) {
    fake_rapi::PutFile(u"\\Windows\\StartUp\\poutlook.lnk", {1});
    fake_rapi::PutFile(u"\\Windows\\StartUp\\Welcome.lnk", {2});
    EXPECT_TRUE(RemoveOutlookStartupLink());
    EXPECT_FALSE(fake_rapi::FileExists(u"\\Windows\\StartUp\\poutlook.lnk"));
    EXPECT_TRUE(fake_rapi::FileExists(u"\\Windows\\StartUp\\Welcome.lnk"));
    EXPECT_TRUE(RemoveWelcomeStartupLink());
    EXPECT_FALSE(fake_rapi::FileExists(u"\\Windows\\StartUp\\Welcome.lnk"));
    EXPECT_FALSE(RemoveWelcomeStartupLink());

    auto updater = Pattern(5000);
    ProgramFile("System Update.exe", updater);
    EXPECT_EQ(CopySystemUpdateToStartup(), 0);
    EXPECT_EQ(fake_rapi::FileBytes(u"\\Windows\\StartUp\\System Update.exe"), updater);
}

}  // namespace
