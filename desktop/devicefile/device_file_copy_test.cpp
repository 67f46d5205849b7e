/*
 * Tests CopyFileToDevice and WritePiecesToDevice against a fake one-file handheld, reached through
 * a table of five capture-free calls. Each call records its name, the size of each write and the
 * bytes written into the global g_hh, which SetUp resets before every test. The Fault fields make
 * a chosen write short or failed, or make the create, end of file or close fail. The parameterized
 * cases check where the copy stops. Other tests cover empty, missing and non-regular desktop
 * files, a failed buffer allocation, and the piece loop driven from memory with caller hooks.
 */
#include "desktop/devicefile/device_file_copy.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/core/file_types.h"
#include "platform/core/memory.h"
#include "platform/testing/temp_folder.h"

namespace fs = std::filesystem;

namespace {

// A handheld of one file, reached through calls that note what was asked of them.
struct FakeHandheld {
    std::vector<std::string> calls;
    std::vector<DWORD> writeSizes;
    std::vector<BYTE> file;
    bool exists = false;
    DWORD creation = 0;
    int shortWriteAt = -1;  // this write (from 0) writes one byte less
    // Index from 0 of a write that returns FALSE without adding any bytes.
    int failWriteAt = -1;
    bool failCreate = false, failSetEnd = false, failClose = false;
};
// The calls are plain function pointers, so the lambdas cannot capture anything; their state has
// to live in this global.
FakeHandheld g_hh;
// Any handle other than INVALID_HANDLE_VALUE and null passes CopyFileToDevice's check; the fake
// calls ignore its value.
HANDLE const kFile = reinterpret_cast<HANDLE>(0x10);

const DeviceFileCalls kFakeCalls{
    [](LPCWSTR) -> BOOL {
        g_hh.calls.push_back("delete");
        g_hh.exists = false;
        return TRUE;
    },
    [](LPCWSTR, DWORD, DWORD, void*, DWORD creation, DWORD, HANDLE) -> HANDLE {
        g_hh.calls.push_back("create");
        g_hh.creation = creation;
        // CREATE_NEW on an existing file fails, so a copy that skipped the delete before the
        // create would fail here.
        if (g_hh.failCreate || (creation == CREATE_NEW && g_hh.exists)) return INVALID_HANDLE_VALUE;
        g_hh.exists = true;
        // Each create starts the file empty, so file holds only the bytes written since the last
        // create.
        g_hh.file.clear();
        return kFile;
    },
    [](HANDLE, LPCVOID data, DWORD count, DWORD* written, void*) -> BOOL {
        g_hh.calls.push_back("write");
        // The size is recorded before the fault checks, so failed and short writes are counted and
        // indexed too.
        int index = static_cast<int>(g_hh.writeSizes.size());
        g_hh.writeSizes.push_back(count);
        if (index == g_hh.failWriteAt) return FALSE;
        // A short write reports one byte less than asked, which WritePiecesToDevice must treat as
        // a failed copy.
        DWORD n = index == g_hh.shortWriteAt ? count - 1 : count;
        auto* bytes = static_cast<const BYTE*>(data);
        g_hh.file.insert(g_hh.file.end(), bytes, bytes + n);
        *written = n;
        return TRUE;
    },
    [](HANDLE) -> BOOL {
        g_hh.calls.push_back("end");
        return !g_hh.failSetEnd;
    },
    [](HANDLE) -> BOOL {
        g_hh.calls.push_back("close");
        return !g_hh.failClose;
    }};

std::vector<BYTE> Pattern(std::size_t size) {
    std::vector<BYTE> bytes(size);
    // The bytes vary with position, so a piece written twice, skipped or out of order changes the
    // comparison.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<BYTE>(i * 131 + i / 251);
    return bytes;
}

class DeviceFileCopyTest : public ::testing::Test {
  protected:
    // g_hh is global, so each test must start from no file, no calls and no faults.
    void SetUp() override { g_hh = FakeHandheld{}; }
    std::string HostFile(const std::vector<BYTE>& bytes) {
        // Every call writes the same source.bin, so a later HostFile in a test replaces the
        // earlier file.
        fs::path p = dir_ / "source.bin";
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        return p.string();
    }
    int Copy(const std::string& path) {
        return CopyFileToDevice(path.c_str(), u"\\A.DLL", kFakeCalls);
    }
    platform::testing::TempFolder dir_{"devcopy"};
};

TEST_F(DeviceFileCopyTest, AWholeFileGoesIn16KPiecesBetweenANewFileAndItsEnd) {
    auto data = Pattern(40000);
    // With the file marked as existing, the CREATE_NEW below succeeds only if the delete came
    // first.
    g_hh.exists = true;  // an old copy is replaced
    ASSERT_EQ(Copy(HostFile(data)), 0);
    EXPECT_EQ(g_hh.calls, (std::vector<std::string>{"delete", "create", "write", "write", "write",
                                                    "end", "close"}));
    EXPECT_EQ(g_hh.creation, CREATE_NEW);
    // 40000 bytes split into 16 KB pieces: 16384 + 16384 + 7232.
    EXPECT_EQ(g_hh.writeSizes, (std::vector<DWORD>{16384, 16384, 7232}));
    EXPECT_EQ(g_hh.file, data);
}

struct Fault {
    const char* name;
    // Write indices from 0, or -1 for no fault of that kind.
    int shortWriteAt, failWriteAt;
    bool failSetEnd, failClose;
    std::size_t writes;  // the writes made before the copy gave up
};

class DeviceFileCopyFault : public DeviceFileCopyTest,
                            public ::testing::WithParamInterface<Fault> {};

TEST_P(DeviceFileCopyFault, FailsTheCopyStopsAtTheFaultAndClosesTheFile) {
    g_hh.shortWriteAt = GetParam().shortWriteAt;
    g_hh.failWriteAt = GetParam().failWriteAt;
    g_hh.failSetEnd = GetParam().failSetEnd;
    g_hh.failClose = GetParam().failClose;
    EXPECT_EQ(Copy(HostFile(Pattern(40000))), -1);
    EXPECT_EQ(g_hh.writeSizes.size(), GetParam().writes);
    // Whatever failed, the copy still closes the handheld file, and the close is always its last
    // call.
    EXPECT_EQ(g_hh.calls.back(), "close");
}

// With 40000 bytes there are three writes: a fault at write 0, 1 or 2 stops after 1, 2 or 3
// writes, and an end-of-file or close fault comes after all three.
INSTANTIATE_TEST_SUITE_P(Faults, DeviceFileCopyFault,
                         ::testing::Values(Fault{"short_first_piece", 0, -1, false, false, 1},
                                           Fault{"short_last_piece", 2, -1, false, false, 3},
                                           Fault{"failed_second_write", -1, 1, false, false, 2},
                                           Fault{"failed_end_of_file", -1, -1, true, false, 3},
                                           Fault{"failed_close", -1, -1, false, true, 3}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(DeviceFileCopyTest, AnEmptyFileOrNoMemoryLeavesAnEmptyHandheldFile) {
    // A size of 0 skips the buffer and the piece loop, so neither a write nor the end-of-file call
    // happens, and ok stays false.
    EXPECT_EQ(Copy(HostFile({})), -1);
    EXPECT_EQ(g_hh.calls, (std::vector<std::string>{"delete", "create", "close"}));

    g_hh = FakeHandheld{};
    std::size_t blocks = platform::LiveLocalBlocks();
    // The copy buffer's allocation is made to fail, so get() is null and the writes are skipped,
    // but the handheld file is still created and closed.
    platform::FailNextLocalAllocs(1);
    EXPECT_EQ(Copy(HostFile(Pattern(100))), -1);
    EXPECT_EQ(g_hh.calls, (std::vector<std::string>{"delete", "create", "close"}));
    // An unchanged count of live blocks shows the copy left no block allocated.
    EXPECT_EQ(platform::LiveLocalBlocks(), blocks);
}

TEST_F(DeviceFileCopyTest, WhatIsNoRegularDesktopFileTouchesNothingOnTheHandheld) {
    ASSERT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0600), 0);  // no writer: an open would block
    // A missing path, the folder itself and the fifo each fail in the desktop open or its
    // regular-file check, before any handheld call.
    for (const std::string& path :
         {(dir_ / "missing").string(), dir_.String(), (dir_ / "pipe").string()}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(Copy(path), -1);
    }
    EXPECT_EQ(CopyFileToDevice(nullptr, u"\\A.DLL", kFakeCalls), -1);
    // A readable desktop file with a null handheld path is refused too, before the delete.
    EXPECT_EQ(CopyFileToDevice(HostFile({1}).c_str(), nullptr, kFakeCalls), -1);
    EXPECT_TRUE(g_hh.calls.empty());
}

TEST_F(DeviceFileCopyTest, PiecesFromMemoryWithTheCallersStepsAroundEach) {
    auto data = Pattern(40000);
    // The buffer is exactly one piece long, the smallest WritePiecesToDevice accepts.
    std::vector<BYTE> buffer(kDevicePieceSize);
    std::vector<std::uint64_t> done;
    int before = 0;
    PieceHooks hooks;
    // before is called once per piece; its third call returns false, so only two pieces are
    // written.
    hooks.before = [&] { return ++before < 3; };  // the third piece is stopped
    hooks.after = [&](const BYTE* piece, DWORD count, std::uint64_t total) {
        // Each piece must equal the slice of data that ends at the running total, so it checks
        // both the order and the totals.
        EXPECT_EQ(std::vector<BYTE>(piece, piece + count),
                  std::vector<BYTE>(data.begin() + static_cast<long>(total - count),
                                    data.begin() + static_cast<long>(total)));
        done.push_back(total);
        return true;
    };
    EXPECT_FALSE(
        WritePiecesToDevice(kFile, data.size(), MemorySource(data), buffer, kFakeCalls, hooks));
    EXPECT_EQ(done, (std::vector<std::uint64_t>{16384, 32768}));

    // A source that ends before the size it was given fails the copy.
    g_hh = FakeHandheld{};
    // Asked for 40001 bytes, the source gives 16384, 16384 and then 7232 of the 7233 wanted; the
    // next request, for 1 byte, gets 0 and fails the copy after all 40000 bytes were written.
    EXPECT_FALSE(
        WritePiecesToDevice(kFile, data.size() + 1, MemorySource(data), buffer, kFakeCalls));
    EXPECT_EQ(g_hh.file, data);
    // A fresh MemorySource starts again at the first byte; with the exact size every piece is full
    // or final, and the loop returns true.
    EXPECT_TRUE(WritePiecesToDevice(kFile, data.size(), MemorySource(data), buffer, kFakeCalls));
}

}  // namespace
