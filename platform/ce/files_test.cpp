// The handheld's file calls and its programs.

#include <gtest/gtest.h>

#include <fstream>

#include "platform/ce/ce.h"
#include "platform/ce/testing/ce_test_util.h"

namespace {

using ce::testing::TempHandheld;

class FilesTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(hh_.Boot()); }
    std::filesystem::path Host(const char* rel) { return hh_.State().FsRoot() / rel; }
    TempHandheld hh_;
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
    ASSERT_EQ(WaitForSingleObject(pi.hProcess, 10000), WAIT_OBJECT_0);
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
    // Neither the copy nor its record stays behind.
    for (auto& e : std::filesystem::directory_iterator(hh_.State().RunDir() / "programs"))
        ADD_FAILURE() << "left behind: " << e.path();

    EXPECT_FALSE(CreateProcessW(u"\\Windows\\none.exe", nullptr, nullptr, nullptr, FALSE, 0,
                                nullptr, nullptr, &si, &pi));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(CreateProcessW(u"\\..\\..\\bin\\sh", nullptr, nullptr, nullptr, FALSE, 0, nullptr,
                                nullptr, &si, &pi));
}

}  // namespace
