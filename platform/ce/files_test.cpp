// The handheld's file calls and its programs.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "platform/ce/ce.h"
#include "platform/ce/device_state.h"
#include "platform/ce/testing/temp_state.h"
#include "platform/core/text.h"
#include "platform/testing/object_wait.h"

namespace {

using ce::testing::TempState;

class FilesTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(hh_.Boot()); }
    std::filesystem::path Host(const char* rel) { return hh_.State().FsRoot() / rel; }
    // Starts "\Windows\prog.exe" (the test program), waits for its end and gives line `n` (1:
    // the first) of what it recorded.
    std::string StartedLine(int n) {
        PROCESS_INFORMATION pi{};
        EXPECT_TRUE(CreateProcessW(u"\\Windows\\prog.exe", u"0", nullptr, nullptr, FALSE, 0,
                                   nullptr, nullptr, nullptr, &pi));
        EXPECT_EQ(platform::testing::WaitForObject(pi.hProcess), WAIT_OBJECT_0);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
        std::ifstream f(Host("Temp/started.txt"));
        std::string line;
        for (int i = 0; i < n; ++i) std::getline(f, line);
        return line;
    }
    TempState hh_;
};

TEST_F(FilesTest, WriteReadSeekTruncate) {
    HANDLE h = CreateFileW(u"\\Temp\\Data.bin", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    const char text[] = "0123456789";
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(h, text, 10, &n, nullptr));
    EXPECT_EQ(n, 10u);
    EXPECT_EQ(GetFileSize(h, nullptr), 10u);
    EXPECT_EQ(SetFilePointer(h, 4, nullptr, FILE_BEGIN), 4u);
    char back[8] = {};
    ASSERT_TRUE(ReadFile(h, back, 3, &n, nullptr));
    EXPECT_EQ(std::string(back, n), "456");
    EXPECT_EQ(SetFilePointer(h, -2, nullptr, FILE_CURRENT), 5u);
    ASSERT_TRUE(SetEndOfFile(h));
    ASSERT_TRUE(CloseHandle(h));  // the core layer's CloseHandle closes handheld files
    EXPECT_FALSE(CloseHandle(h));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(std::filesystem::file_size(Host("Temp/Data.bin")), 5u);
    // Names are found without regard to case.
    EXPECT_EQ(GetFileAttributesW(u"\\TEMP\\data.BIN"), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
}

TEST_F(FilesTest, CreationModes) {
    HANDLE h = CreateFileW(u"\\Temp\\a.txt", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, 0,
                           nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);  // created, even with read access only
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    CloseHandle(h);
    h = CreateFileW(u"\\Temp\\a.txt", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, 0,
                    nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    CloseHandle(h);
    EXPECT_EQ(CreateFileW(u"\\Temp\\a.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
    EXPECT_EQ(CreateFileW(u"\\Temp\\none.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(
        CreateFileW(u"\\NoFolder\\x.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr),
        INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST_F(FilesTest, AccessAndSharing) {
    HANDLE r = CreateFileW(u"\\Temp\\s.txt", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, 0,
                           nullptr);
    ASSERT_NE(r, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    EXPECT_FALSE(WriteFile(r, "x", 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // Another reader that shares reading may join; a writer may not.
    HANDLE r2 = CreateFileW(u"\\temp\\S.TXT", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            0, nullptr);
    EXPECT_NE(r2, INVALID_HANDLE_VALUE);
    EXPECT_EQ(CreateFileW(u"\\Temp\\s.txt", GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    // An open file is not deleted.
    EXPECT_FALSE(DeleteFileW(u"\\Temp\\s.txt"));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    CloseHandle(r);
    CloseHandle(r2);
    EXPECT_TRUE(DeleteFileW(u"\\Temp\\s.txt"));
    EXPECT_FALSE(std::filesystem::exists(Host("Temp/s.txt")));
}

TEST_F(FilesTest, NothingLeavesTheFileSystem) {
    const char16_t* paths[] = {u"\\..\\profile.txt", u"\\Windows\\..\\..\\flash.bin",
                               u"C:\\etc\\passwd", u"\\\\.\\COM1"};
    for (const char16_t* p : paths) {
        EXPECT_EQ(CreateFileW(p, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
                  INVALID_HANDLE_VALUE);
        EXPECT_FALSE(DeleteFileW(p));
    }
    // A link inside the file system that leads out of it is not followed.
    std::ofstream(hh_.Dir() / "profile.txt") << "outside the file system\n";
    std::filesystem::create_symlink(hh_.Dir() / "profile.txt", Host("Temp/link.txt"));
    EXPECT_EQ(CreateFileW(u"\\Temp\\link.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_TRUE(std::filesystem::exists(hh_.Dir() / "profile.txt"));
}

TEST_F(FilesTest, Folders) {
    ASSERT_TRUE(CreateDirectoryW(u"\\Veta", nullptr));
    EXPECT_EQ(GetFileAttributesW(u"\\veta"), FILE_ATTRIBUTE_DIRECTORY);
    HANDLE h = CreateFileW(u"\\VETA\\r.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    EXPECT_FALSE(RemoveDirectoryW(u"\\Veta"));  // not empty
    EXPECT_TRUE(DeleteFileW(u"\\veta\\R.TXT"));
    EXPECT_TRUE(RemoveDirectoryW(u"\\Veta"));
    EXPECT_EQ(CreateFileW(u"\\Windows", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
}

TEST_F(FilesTest, ProgramsRunFromAPrivateCopyWithTheStateFolder) {
    std::filesystem::copy_file(TEST_PROGRAM, Host("Windows/prog.exe"));
    PROCESS_INFORMATION pi{};
    STARTUPINFOW si{};
    si.cb = sizeof si;
    ASSERT_TRUE(CreateProcessW(u"\\WINDOWS\\Prog.exe", u"7", nullptr, nullptr, FALSE,
                               CREATE_NEW_CONSOLE, nullptr, nullptr, &si, &pi));
    // The handheld file may go while the program runs.
    EXPECT_TRUE(DeleteFileW(u"\\Windows\\prog.exe"));
    ASSERT_EQ(platform::testing::WaitForObject(pi.hProcess), WAIT_OBJECT_0);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
    EXPECT_EQ(code, 7u);
    EXPECT_EQ(WaitForSingleObject(pi.hThread, 0), WAIT_OBJECT_0);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);

    std::ifstream f(Host("Temp/started.txt"));
    std::string state, arg0, arg1;
    std::getline(f, state);
    std::getline(f, arg0);
    std::getline(f, arg1);
    EXPECT_EQ(state, hh_.Dir().string());
    EXPECT_EQ(arg0, "\\WINDOWS\\Prog.exe");
    EXPECT_EQ(arg1, "7");
    std::string self;
    std::getline(f, self);
    EXPECT_EQ(self, "\\WINDOWS\\Prog.exe");  // GetModuleFileNameW: the path it was started by
    // Neither the copy nor its record stays behind.
    for (auto& e : std::filesystem::directory_iterator(hh_.State().RunDir() / "programs"))
        ADD_FAILURE() << "left behind: " << e.path();

    EXPECT_FALSE(CreateProcessW(u"\\Windows\\none.exe", nullptr, nullptr, nullptr, FALSE, 0,
                                nullptr, nullptr, &si, &pi));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(CreateProcessW(u"\\..\\..\\bin\\sh", nullptr, nullptr, nullptr, FALSE, 0, nullptr,
                                nullptr, &si, &pi));
}

// A script left for a program's start (handheld ctl script) is that start's alone: the script of
// the program that starts another is not handed on.
TEST_F(FilesTest, AScriptGoesOnlyToTheStartItWasLeftFor) {
    std::filesystem::copy_file(TEST_PROGRAM, Host("Windows/prog.exe"));
    auto scriptOfAStart = [&] { return StartedLine(5); };
    const auto own = hh_.Dir() / "own.script";
    std::ofstream(own) << "wait-dialog 129\n";
    ::setenv("PLATFORM_UI_SCRIPT", own.c_str(), 1);
    EXPECT_EQ(scriptOfAStart(), "");

    const auto left = ce::ScriptFileFor(hh_.State(), u"prog.exe");
    std::filesystem::create_directories(left.parent_path());
    std::ofstream(left) << "wait-dialog 130\n";
    const std::string handed = scriptOfAStart();
    ::unsetenv("PLATFORM_UI_SCRIPT");
    EXPECT_TRUE(handed.ends_with(".script")) << handed;
    EXPECT_NE(handed, own.string());
    // That start ended before the script's first command (it shows no window): the script
    // waits again for the next start. Taken away, the next start gets none.
    EXPECT_TRUE(std::filesystem::exists(left));
    std::filesystem::remove(left);
    EXPECT_EQ(scriptOfAStart(), "");
}

// What a start's script did goes to that start's transcript alone: the handheld's (the one it was
// given) for a program the handheld starts, one beside the script for a program another program
// starts, and none for a start without a script. The transcript of the program that starts another
// is never handed on, so two scripted programs never write one transcript.
TEST_F(FilesTest, EachScriptedStartHasATranscriptOfItsOwn) {
    std::filesystem::copy_file(TEST_PROGRAM, Host("Windows/prog.exe"));
    const auto left = ce::ScriptFileFor(hh_.State(), u"prog.exe");
    std::filesystem::create_directories(left.parent_path());
    // The transcript the started program was told of.
    auto transcriptOfAStart = [&](bool scripted) {
        if (scripted) std::ofstream(left) << "wait-dialog 130\n";
        const std::string line = StartedLine(6);
        std::filesystem::remove(left);
        return line;
    };
    const std::string given = (hh_.Dir() / "given.transcript").string();
    const std::string own = (hh_.Dir() / "own.transcript").string();
    struct Case {
        const char* who;
        const char* programPath;  // the starter's ZELK_PROGRAM_PATH (none: the handheld itself)
        std::string transcript;   // the starter's PLATFORM_UI_TRANSCRIPT
        bool scripted;
        std::string handed;
    } cases[] = {
        {"the handheld, a scripted start", nullptr, given, true, given},
        {"the handheld, a start without a script", nullptr, given, false, ""},
        {"a program, a scripted start", "\\Windows\\veta.exe", own, true,
         ce::TranscriptFileFor(left).string()},
        {"a program, a start without a script", "\\Windows\\veta.exe", own, false, ""},
        {"a program of a handheld given one", "\\Windows\\veta.exe", given, true,
         ce::TranscriptFileFor(left).string()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.who);
        if (c.programPath)
            ::setenv("ZELK_PROGRAM_PATH", c.programPath, 1);
        else
            ::unsetenv("ZELK_PROGRAM_PATH");
        ::setenv("PLATFORM_UI_TRANSCRIPT", c.transcript.c_str(), 1);
        EXPECT_EQ(transcriptOfAStart(c.scripted), c.handed);
    }
    ::unsetenv("ZELK_PROGRAM_PATH");
    ::unsetenv("PLATFORM_UI_TRANSCRIPT");
}

// Exit codes cross whole: a host exit status keeps only 8 bits, so 0x80010001 or 259 must not
// arrive as 1 or 3.
TEST_F(FilesTest, ExitCodesOfAllThirtyTwoBitsReachTheCaller) {
    std::filesystem::copy_file(TEST_PROGRAM, Host("Windows/prog.exe"));
    for (const char* code : {"0x80010001", "259", "0", "0xFFFFFFFD", "256"}) {
        PROCESS_INFORMATION pi{};
        const std::u16string arg = u"whole:" + platform::Utf8ToWide(code);
        ASSERT_TRUE(CreateProcessW(u"\\Windows\\prog.exe", arg.c_str(), nullptr, nullptr, FALSE, 0,
                                   nullptr, nullptr, nullptr, &pi));
        ASSERT_EQ(platform::testing::WaitForObject(pi.hProcess), WAIT_OBJECT_0);
        DWORD exitCode = 1234;
        ASSERT_TRUE(GetExitCodeProcess(pi.hProcess, &exitCode));
        EXPECT_EQ(exitCode, static_cast<DWORD>(std::stoul(code, nullptr, 0))) << code;
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
    }
    for (auto& e : std::filesystem::directory_iterator(hh_.State().RunDir() / "programs"))
        ADD_FAILURE() << "left behind: " << e.path();
}

// A program that does not end by itself is ended with the code it is given; a second end of it,
// or of a handle that is no program's, is refused.
TEST_F(FilesTest, TerminateProcessEndsAProgramWithTheCodeGiven) {
    std::filesystem::copy_file(TEST_PROGRAM, Host("Windows/prog.exe"));
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessW(u"\\Windows\\prog.exe", u"hang", nullptr, nullptr, FALSE, 0,
                               nullptr, nullptr, nullptr, &pi));
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    DWORD exitCode = 0;
    ASSERT_TRUE(GetExitCodeProcess(pi.hProcess, &exitCode));
    EXPECT_EQ(exitCode, STILL_ACTIVE);
    ASSERT_TRUE(TerminateProcess(pi.hProcess, 0x80000007));
    ASSERT_EQ(platform::testing::WaitForObject(pi.hProcess), WAIT_OBJECT_0);
    ASSERT_TRUE(GetExitCodeProcess(pi.hProcess, &exitCode));
    EXPECT_EQ(exitCode, 0x80000007u);
    EXPECT_FALSE(TerminateProcess(pi.hProcess, 1));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    ASSERT_TRUE(GetExitCodeProcess(pi.hProcess, &exitCode));
    EXPECT_EQ(exitCode, 0x80000007u);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    EXPECT_FALSE(TerminateProcess(reinterpret_cast<HANDLE>(std::uintptr_t{0xDEAD0000}), 1));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// A write-protected card is read as any other; every change under it is refused with
// ERROR_WRITE_PROTECT and leaves the card as it was.
TEST_F(FilesTest, AReadOnlyCardRefusesEveryChange) {
    const std::filesystem::path card = hh_.Dir() / "card";
    std::filesystem::create_directories(card / "Sub");
    std::ofstream(card / "VETACFG") << "old";
    ASSERT_TRUE(hh_.State().SaveCards({{u"CF Card", card, "cf", true}}));
    ASSERT_EQ(hh_.State().LoadCards().at(0).readOnly, true);
    ASSERT_EQ(hh_.State().LoadCards().at(0).kind, "cf");

    HANDLE h = CreateFileW(u"\\CF Card\\vetacfg", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    char text[8] = {};
    DWORD got = 0;
    EXPECT_TRUE(ReadFile(h, text, sizeof text, &got, nullptr));
    EXPECT_EQ(std::string(text, got), "old");
    CloseHandle(h);

    // An existing file opens for writing, in any mode, and keeps its bytes; its writes fail.
    for (DWORD creation : {OPEN_EXISTING, CREATE_ALWAYS, OPEN_ALWAYS, TRUNCATE_EXISTING}) {
        h = CreateFileW(u"\\CF Card\\VETACFG", GENERIC_READ | GENERIC_WRITE, 0, nullptr, creation, 0,
                        nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << creation;
        DWORD written = 7;
        EXPECT_FALSE(WriteFile(h, "new!", 4, &written, nullptr));
        EXPECT_EQ(GetLastError(), ERROR_WRITE_PROTECT);
        EXPECT_EQ(written, 0u);
        EXPECT_FALSE(SetEndOfFile(h));
        EXPECT_EQ(GetLastError(), ERROR_WRITE_PROTECT);
        EXPECT_EQ(GetFileSize(h, nullptr), 3u);
        CloseHandle(h);
    }
    // No file can be made on it.
    for (const char16_t* path : {u"\\CF Card\\New.txt", u"\\CF Card\\Sub\\New.txt"}) {
        EXPECT_EQ(CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr),
                  INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), ERROR_WRITE_PROTECT);
    }
    EXPECT_FALSE(DeleteFileW(u"\\CF Card\\VETACFG"));
    EXPECT_EQ(GetLastError(), ERROR_WRITE_PROTECT);
    EXPECT_FALSE(CreateDirectoryW(u"\\CF Card\\Made", nullptr));
    EXPECT_EQ(GetLastError(), ERROR_WRITE_PROTECT);
    EXPECT_FALSE(RemoveDirectoryW(u"\\CF Card\\Sub"));
    EXPECT_EQ(GetLastError(), ERROR_WRITE_PROTECT);
    std::ofstream(Host("Temp/src.txt")) << "new";
    EXPECT_FALSE(CopyFileW(u"\\Temp\\src.txt", u"\\CF Card\\VETACFG", FALSE));
    EXPECT_EQ(GetLastError(), ERROR_WRITE_PROTECT);
    // Copies from it work.
    EXPECT_TRUE(CopyFileW(u"\\CF Card\\VETACFG", u"\\Temp\\copy.txt", FALSE));

    std::ifstream in(card / "VETACFG");
    std::string left;
    std::getline(in, left);
    EXPECT_EQ(left, "old");
    EXPECT_FALSE(std::filesystem::exists(card / "New.txt"));
    EXPECT_FALSE(std::filesystem::exists(card / "Made"));
    EXPECT_TRUE(std::filesystem::exists(card / "Sub"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(card),
                            std::filesystem::directory_iterator()),
              2);

    // The same card written-enabled takes changes.
    ASSERT_TRUE(hh_.State().SaveCards({{u"CF Card", card, "cf", false}}));
    EXPECT_TRUE(DeleteFileW(u"\\CF Card\\VETACFG"));
}

// A card of limited size takes what fits: a write that would hold more writes the bytes that fit,
// says how many and fails with ERROR_DISK_FULL; bytes freed make room again; a copy onto it that
// does not fit is refused whole.
TEST_F(FilesTest, ACardThatFillsUpTakesWhatFitsAndSaysTheDiskIsFull) {
    const std::filesystem::path card = hh_.Dir() / "card";
    std::filesystem::create_directories(card / "Sub");
    std::ofstream(card / "Sub" / "old.txt") << "12345";
    const std::uint64_t capacity = platform::fs::BytesUnder(card) + 10;
    EXPECT_EQ(capacity, 15u);
    ASSERT_TRUE(hh_.State().SaveCards({{u"CF Card", card, "cf", false, capacity}}));
    ASSERT_EQ(hh_.State().LoadCards().at(0).capacity, capacity);

    HANDLE h = CreateFileW(u"\\CF Card\\VETACFG", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                           CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    EXPECT_FALSE(WriteFile(h, "0123456789ABCDEF", 16, &written, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
    EXPECT_EQ(written, 10u);
    EXPECT_FALSE(WriteFile(h, "x", 1, &written, nullptr));
    EXPECT_EQ(written, 0u);
    // What the file holds can be written over in place.
    ASSERT_EQ(SetFilePointer(h, 2, nullptr, FILE_BEGIN), 2u);
    EXPECT_TRUE(WriteFile(h, "abcd", 4, &written, nullptr));
    EXPECT_EQ(written, 4u);
    CloseHandle(h);
    std::ifstream in(card / "VETACFG", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes, "01abcd6789");

    // A copy that does not fit leaves nothing; once the file is gone, one that fits is made.
    std::ofstream(Host("Temp/src.txt")) << "0123456789A";
    EXPECT_FALSE(CopyFileW(u"\\Temp\\src.txt", u"\\CF Card\\copy.txt", FALSE));
    EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
    EXPECT_FALSE(std::filesystem::exists(card / "copy.txt"));
    EXPECT_TRUE(DeleteFileW(u"\\CF Card\\VETACFG"));
    EXPECT_FALSE(CopyFileW(u"\\Temp\\src.txt", u"\\CF Card\\copy.txt", FALSE));
    std::ofstream(Host("Temp/src.txt"), std::ios::trunc) << "0123456789";
    EXPECT_TRUE(CopyFileW(u"\\Temp\\src.txt", u"\\CF Card\\copy.txt", FALSE));

    // The handheld's own folders are not the card's.
    h = CreateFileW(u"\\Temp\\big.bin", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    const std::string big(100, 'b');
    EXPECT_TRUE(WriteFile(h, big.data(), 100, &written, nullptr));
    EXPECT_EQ(written, 100u);
    CloseHandle(h);
}

TEST_F(FilesTest, SearchesMatchTheLastElementWithoutRegardToCase) {
    ASSERT_TRUE(CreateDirectoryW(u"\\Card", nullptr));
    ASSERT_TRUE(CreateDirectoryW(u"\\Card\\Sub", nullptr));
    for (const char* name : {"VETA.EXE", "Button.exe", "readme", "a.txt"}) {
        std::ofstream(Host("Card") / name) << name;
    }
    auto names = [](LPCWSTR pattern) {
        std::vector<std::string> out;
        WIN32_FIND_DATAW data{};
        HANDLE h = FindFirstFileW(pattern, &data);
        if (h == INVALID_HANDLE_VALUE) return out;
        do {
            out.push_back(platform::WideToUtf8(data.cFileName));
        } while (FindNextFileW(h, &data));
        EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
        EXPECT_TRUE(FindClose(h));
        return out;
    };
    EXPECT_EQ(names(u"\\card\\*.*"),
              (std::vector<std::string>{"a.txt", "Button.exe", "readme", "Sub", "VETA.EXE"}));
    EXPECT_EQ(names(u"\\Card\\veta.exe"), (std::vector<std::string>{"VETA.EXE"}));
    EXPECT_EQ(names(u"\\Card\\*.exe"), (std::vector<std::string>{"Button.exe", "VETA.EXE"}));
    EXPECT_EQ(names(u"\\Card\\?.txt"), (std::vector<std::string>{"a.txt"}));

    WIN32_FIND_DATAW data{};
    EXPECT_EQ(FindFirstFileW(u"\\Card\\none.exe", &data), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(FindFirstFileW(u"\\Nowhere\\*.*", &data), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(FindFirstFileW(u"\\..\\*.*", &data), INVALID_HANDLE_VALUE);

    HANDLE h = FindFirstFileW(u"\\Card\\Button.exe", &data);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(data.nFileSizeLow, 10u);
    EXPECT_EQ(data.nFileSizeHigh, 0u);
    EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_NORMAL);
    EXPECT_TRUE(CloseHandle(h));  // a search closes with CloseHandle too
    EXPECT_FALSE(FindClose(h));
}

TEST_F(FilesTest, CopyKeepsTheSourceTimeAsTheCopysCreationTime) {
    std::ofstream(Host("Temp/src.bin")) << std::string(70000, 'x');
    const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(30);
    std::filesystem::last_write_time(Host("Temp/src.bin"), old);
    ASSERT_TRUE(CopyFileW(u"\\Temp\\src.bin", u"\\Temp\\dst.bin", FALSE));
    EXPECT_EQ(std::filesystem::file_size(Host("Temp/dst.bin")), 70000u);

    WIN32_FIND_DATAW src{};
    HANDLE s = FindFirstFileW(u"\\Temp\\src.bin", &src);
    ASSERT_NE(s, INVALID_HANDLE_VALUE);
    FindClose(s);
    HANDLE d = CreateFileW(u"\\Temp\\dst.bin", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(d, INVALID_HANDLE_VALUE);
    FILETIME created{}, written{};
    ASSERT_TRUE(GetFileTime(d, &created, nullptr, &written));
    CloseHandle(d);
    EXPECT_EQ(created.dwLowDateTime, src.ftLastWriteTime.dwLowDateTime);
    EXPECT_EQ(created.dwHighDateTime, src.ftLastWriteTime.dwHighDateTime);

    SYSTEMTIME a{}, b{};
    FILETIME local{};
    ASSERT_TRUE(FileTimeToLocalFileTime(&created, &local));
    ASSERT_TRUE(FileTimeToSystemTime(&local, &a));
    ASSERT_TRUE(FileTimeToSystemTime(&src.ftLastWriteTime, &b));
    EXPECT_EQ(std::tie(a.wYear, a.wMonth, a.wDay, a.wHour, a.wMinute, a.wSecond),
              std::tie(b.wYear, b.wMonth, b.wDay, b.wHour, b.wMinute, b.wSecond));

    // Refusals leave the target as it was.
    std::ofstream(Host("Temp/keep.bin")) << "keep";
    EXPECT_FALSE(CopyFileW(u"\\Temp\\src.bin", u"\\Temp\\keep.bin", TRUE));
    EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
    EXPECT_FALSE(CopyFileW(u"\\Temp\\missing.bin", u"\\Temp\\keep.bin", FALSE));
    EXPECT_FALSE(CopyFileW(u"\\Temp\\keep.bin", u"\\..\\escape.bin", FALSE));
    EXPECT_FALSE(CopyFileW(u"\\Temp\\keep.bin", u"\\temp\\KEEP.bin", FALSE));
    std::ifstream in(Host("Temp/keep.bin"));
    std::string text;
    in >> text;
    EXPECT_EQ(text, "keep");
    for (auto& e : std::filesystem::directory_iterator(Host("Temp")))
        EXPECT_EQ(e.path().filename().string().find(".copy-"), std::string::npos) << e.path();
}

FILETIME FileTimeOf(std::uint64_t units) {
    return FILETIME{static_cast<DWORD>(units), static_cast<DWORD>(units >> 32)};
}

TEST(FileTimeTest, SystemTimeOfKnownInstantsFrom1601On) {
    // A file time counts 100 ns units from 1601-01-01: instants before 1970 are as valid as those
    // after 2038.
    struct Instant {
        std::int64_t unixSeconds;
        WORD milliseconds;
        WORD year, month, day, dayOfWeek, hour, minute, second;
    };
    const Instant instants[] = {
        {1039182330, 250, 2002, 12, 6, 5, 13, 45, 30},       // a Friday
        {-11644473600, 0, 1601, 1, 1, 1, 0, 0, 0},          // the first instant, a Monday
        {-14182940, 999, 1969, 7, 20, 0, 20, 17, 40},       // before 1970, a Sunday
        {946684799, 999, 1999, 12, 31, 5, 23, 59, 59},      // the last second before 2000
        {1835481599, 0, 2028, 2, 29, 2, 23, 59, 59},        // a leap day's last second
        {2147483648, 0, 2038, 1, 19, 2, 3, 14, 8},          // past a 32-bit time
        {253402300799, 0, 9999, 12, 31, 5, 23, 59, 59},
    };
    for (const Instant& i : instants) {
        SCOPED_TRACE(i.unixSeconds);
        const std::uint64_t units =
            static_cast<std::uint64_t>(i.unixSeconds + 11644473600ll) * 10000000ull +
            i.milliseconds * 10000ull;
        const FILETIME ft = FileTimeOf(units);
        SYSTEMTIME st{};
        ASSERT_TRUE(FileTimeToSystemTime(&ft, &st));
        EXPECT_EQ(std::tie(st.wYear, st.wMonth, st.wDay, st.wDayOfWeek, st.wHour, st.wMinute,
                           st.wSecond, st.wMilliseconds),
                  std::tie(i.year, i.month, i.day, i.dayOfWeek, i.hour, i.minute, i.second,
                           i.milliseconds));
    }
}

TEST(FileTimeTest, ATimeWithTheTopBitSetIsRefused) {
    SYSTEMTIME st{};
    st.wYear = 1234;
    const FILETIME last = FileTimeOf(0x7FFFFFFFFFFFFFFFull);
    ASSERT_TRUE(FileTimeToSystemTime(&last, &st));
    EXPECT_EQ(st.wYear, 30828);
    EXPECT_EQ(st.wMonth, 9);
    EXPECT_EQ(st.wDay, 14);
    const FILETIME beyond = FileTimeOf(0x8000000000000000ull);
    SetLastError(0);
    EXPECT_FALSE(FileTimeToSystemTime(&beyond, &st));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(FileTimeToSystemTime(nullptr, &st));
}

}  // namespace
