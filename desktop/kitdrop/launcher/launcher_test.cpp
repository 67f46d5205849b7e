/*
 * Tests the launcher against its own registry hive and a temporary extraction folder. SetUp writes
 * a shell script to use as the application manager; it records its argument count, first argument
 * and working folder in a file, then renames that file into place. Each test registers a value (or
 * nothing), runs RunLauncher on a path inside the extraction folder, and checks the exit code.
 * When a start is expected, it also checks the three recorded lines.
 */
#include "desktop/kitdrop/launcher/launcher.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/registry/registry.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temp_folder.h"

namespace fs = std::filesystem;

namespace {

// A fresh desktop hive and a folder standing for Kitdrop's extraction folder.
class LauncherTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Both the launcher's registry reads and Register's writes go to this hive file.
        ASSERT_TRUE(platform::registry::UseHive((dir_ / "desktop.hive").string()));
        // The stand-in application manager records its arguments and its working folder.
        appmgr_ = dir_ / "bin" / "CE App Mgr";
        fs::create_directories(appmgr_.parent_path());
        std::ofstream s(appmgr_);
        // The script writes to "ran.tmp" and then renames it to "ran", so a reader that sees "ran"
        // finds all three lines.
        s << "#!/bin/sh\n{ echo \"$#\"; echo \"$1\"; pwd; } > \"" << (dir_ / "ran.tmp").string()
          << "\"\nmv \"" << (dir_ / "ran.tmp").string() << "\" \"" << (dir_ / "ran").string()
          << "\"\n";
        s.close();
        // Gives the owner execute permission, which posix_spawn needs to run the script.
        fs::permissions(appmgr_, fs::perms::owner_all);
        extract_ = dir_ / "VESKTemp.abc";
        fs::create_directories(extract_);
    }

    // With withNul false the text is stored without its terminator, which exercises the zero
    // padding in QueryApplicationManager.
    void Register(const std::string& value, bool withNul = true) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kAppManagerKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(
            RegSetValueExA(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                           static_cast<DWORD>(value.size() + (withNul ? 1 : 0))),
            ERROR_SUCCESS);
        RegCloseKey(key);
    }

    std::vector<std::string> WaitForRun() {
        // RunLauncher does not wait for the child, so the test waits for the renamed file instead.
        platform::testing::WaitForFile((dir_ / "ran").string(), 5);
        std::vector<std::string> lines;
        std::ifstream in(dir_ / "ran");
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        return lines;
    }

    platform::testing::TempFolder dir_{"launcher_test"};
    fs::path appmgr_, extract_;
};

TEST_F(LauncherTest, HandsTheIniBesideItToTheRegisteredManager) {
    Register(appmgr_.string());
    EXPECT_EQ(RunLauncher((extract_ / "zelkdiag.exe").string()), 0);
    auto lines = WaitForRun();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "1");  // one argument, even with blanks in the paths
    EXPECT_EQ(lines[1], (extract_ / "m48.ini").string());
    // Compared as paths. This shows addchdir put the child in the extraction folder.
    EXPECT_EQ(fs::path(lines[2]), extract_);
}

TEST_F(LauncherTest, AcceptsAQuotedValueAndOneStoredWithoutItsNul) {
    // Covers both the quote stripping and the read of a value stored without its terminator.
    Register("\"" + appmgr_.string() + "\"", /*withNul=*/false);
    EXPECT_EQ(RunLauncher((extract_ / "zelkdiag.exe").string()), 0);
    EXPECT_EQ(WaitForRun().size(), 3u);
}

TEST_F(LauncherTest, EndsWith1WhenNoManagerIsRegistered) {
    // No key exists in the fresh hive, so RegOpenKeyExA fails.
    EXPECT_EQ(RunLauncher((extract_ / "zelkdiag.exe").string()), 1);
}

TEST_F(LauncherTest, EndsWith1WhenTheRegisteredManagerIsMissing) {
    // The key exists but names no file, so posix_spawn reports that the start failed.
    Register((dir_ / "bin" / "gone").string());
    EXPECT_EQ(RunLauncher((extract_ / "zelkdiag.exe").string()), 1);
}

TEST_F(LauncherTest, EndsWith1WhenTheRegistrationIsEmptyOrNotText) {
    // An empty text with its NUL is one byte long and reads as "", which counts as unregistered.
    Register("");
    EXPECT_EQ(RunLauncher((extract_ / "zelkdiag.exe").string()), 1);
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kAppManagerKey, 0, KEY_ALL_ACCESS, &key),
              ERROR_SUCCESS);
    DWORD number = 7;
    // Overwrites the default value with a number; the type check in QueryApplicationManager
    // rejects it.
    RegSetValueExA(key, nullptr, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4);
    RegCloseKey(key);
    EXPECT_EQ(RunLauncher((extract_ / "zelkdiag.exe").string()), 1);
}

TEST(LauncherPathsTest, FolderAndIniFromOwnPath) {
    LauncherPaths p;
    ASSERT_TRUE(LauncherPathsFor("/tmp/VESKTemp.x/zelkdiag.exe", &p));
    EXPECT_EQ(p.folder, "/tmp/VESKTemp.x/");
    EXPECT_EQ(p.iniPath, "/tmp/VESKTemp.x/m48.ini");
    // No slash means no folder.
    EXPECT_FALSE(LauncherPathsFor("zelkdiag.exe", &p));
}

}  // namespace
