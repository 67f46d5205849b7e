// The process snapshot: the handheld's running programs by their handheld file, only while
// "\Windows\toolhelp.dll" is there.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/ce/ce.h"
#include "platform/ce/device_state.h"
#include "platform/ce/testing/temp_state.h"
#include "platform/ce/toolhelp.h"
#include "platform/core/text.h"
#include "platform/testing/child_process.h"
#include "platform/testing/object_wait.h"

namespace {

using ce::testing::TempState;

// Each test gets a fresh state folder with the test program copied in as "\Veta\Prog.exe". Every
// program a test starts is kept, so TearDown can end it and close its handles.
class ToolhelpTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Boot makes this folder the process's state folder, which CreateProcessW and the snapshot
        // calls both read.
        ASSERT_TRUE(hh_.Boot());
        std::filesystem::create_directories(Host("Temp"));
        // Host creates the "Veta" folder before the copy, and overwrite lets the copy succeed even
        // if a file is already there.
        std::filesystem::copy_file(TEST_PROGRAM, Host("Veta/Prog.exe"),
                                   std::filesystem::copy_options::overwrite_existing);
    }
    void TearDown() override {
        // The stop file is written before the waits. Each started process is then waited for and
        // both of its handles closed, before hh_ removes the folder.
        std::ofstream(Host("Temp/stop")) << "stop\n";
        for (auto& pi : started_) {
            platform::testing::WaitForObject(pi.hProcess);
            CloseHandle(pi.hProcess);
            CloseHandle(pi.hThread);
        }
    }
    // Maps a path relative to the handheld's file system root and creates its parent folders, so
    // callers can write to it at once.
    std::filesystem::path Host(const char* rel) {
        auto p = hh_.State().FsRoot() / rel;
        std::filesystem::create_directories(p.parent_path());
        return p;
    }
    // Starts the program with the command line "stay" and returns its pid. pi is recorded even
    // when the start fails, because EXPECT does not stop the test.
    DWORD Start() {
        PROCESS_INFORMATION pi{};
        EXPECT_TRUE(CreateProcessW(u"\\Veta\\Prog.exe", u"stay", nullptr, nullptr, FALSE, 0,
                                   nullptr, nullptr, nullptr, &pi));
        started_.push_back(pi);
        return pi.dwProcessId;
    }
    // Walks one whole snapshot into (pid, handheld path) pairs. It also checks that the walk ended
    // with ERROR_NO_MORE_FILES and that the close succeeded.
    std::vector<std::pair<DWORD, std::string>> Snapshot() {
        std::vector<std::pair<DWORD, std::string>> found;
        HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
        EXPECT_NE(snap, INVALID_HANDLE_VALUE);
        PROCESSENTRY32W e{};
        e.dwSize = sizeof e;
        for (BOOL more = Process32FirstW(snap, &e); more; more = Process32NextW(snap, &e))
            found.emplace_back(e.th32ProcessID, platform::WideToUtf8(e.szExeFile));
        EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
        EXPECT_TRUE(CloseToolhelp32Snapshot(snap));
        return found;
    }
    TempState hh_;
    std::vector<PROCESS_INFORMATION> started_;
};

TEST_F(ToolhelpTest, WithoutTheLibraryEverySnapshotFails) {
    Start();
    // Boot creates no library; the removal makes sure none is there while a program runs.
    std::filesystem::remove(Host("Windows/toolhelp.dll"));
    EXPECT_EQ(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), 126u);  // ERROR_MOD_NOT_FOUND
    // The library is created under an upper-case name, and the snapshot that follows must succeed.
    std::ofstream(Host("Windows/TOOLHELP.DLL")) << "library";
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    ASSERT_NE(snap, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(CloseHandle(snap));  // CloseHandle closes a snapshot too
    // CloseHandle already removed the snapshot, so closing it again must fail.
    EXPECT_FALSE(CloseToolhelp32Snapshot(snap));
    // Flags without TH32CS_SNAPPROCESS (0x8 here) are refused with ERROR_INVALID_PARAMETER.
    EXPECT_EQ(CreateToolhelp32Snapshot(0x8 /* modules */, 0), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(ToolhelpTest, ListsTheRunningProgramsByTheirHandheldFileOldestFirst) {
    std::ofstream(Host("Windows/toolhelp.dll")) << "library";
    const DWORD first = Start();
    const DWORD second = Start();
    // A record whose process is no program of this handheld (this test) is not listed.
    const ce::DeviceState state(hh_.Dir());
    // The record names this test's own pid correctly, but its environment lacks the handheld
    // variables, so IsProgramOf leaves it out.
    std::ofstream(state.ProgramsDir() / (std::to_string(::getpid()) + ".pid"))
        << ::getpid() << "\n\\Windows\\fake.exe\n\n";
    // Each program records itself once it runs: both are listed once both do.
    std::vector<std::pair<DWORD, std::string>> found;
    // WaitReal retries until two programs are listed; the assignment keeps the last result for the
    // checks below.
    EXPECT_TRUE(platform::testing::WaitReal([&] { return (found = Snapshot()).size() >= 2; }));
    ASSERT_EQ(found.size(), 2u);
    // The program started first must come first, because the list is sorted by start time.
    EXPECT_EQ(found[0], std::make_pair(first, std::string("\\Veta\\Prog.exe")));
    EXPECT_EQ(found[1], std::make_pair(second, std::string("\\Veta\\Prog.exe")));
    // A short entry is refused, never overrun.
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W e{};
    // A dwSize of 8 is below sizeof(PROCESSENTRY32W).
    e.dwSize = 8;
    EXPECT_FALSE(Process32FirstW(snap, &e));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    CloseToolhelp32Snapshot(snap);
    // An ended program leaves the snapshot.
    std::ofstream(Host("Temp/stop")) << "stop\n";
    ASSERT_EQ(platform::testing::WaitForObject(started_[0].hProcess), WAIT_OBJECT_0);
    ASSERT_EQ(platform::testing::WaitForObject(started_[1].hProcess), WAIT_OBJECT_0);
    // Once both processes have ended, their records are still on disk, but neither passes the
    // start-time and environment checks.
    EXPECT_TRUE(Snapshot().empty());
}

}  // namespace
