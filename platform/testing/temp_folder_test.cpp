/*
 * Checks where the folder is made, its name and mode, that its nested contents go with it, that
 * two folders differ, that a move hands the folder over so it is removed once, and that a folder
 * that cannot be made ends the program with the reason.
 */
#include "platform/testing/temp_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <utility>

namespace fs = std::filesystem;
using platform::testing::TempFolder;

namespace {

TEST(TempFolderTest, MadePrivateUnderTheTempFolderWithItsPrefix) {
    TempFolder dir("tempfolder-test");
    ASSERT_TRUE(fs::is_directory(dir.Path()));
    EXPECT_EQ(dir.Path().parent_path(), fs::temp_directory_path());
    EXPECT_EQ(dir.Path().filename().string().rfind("tempfolder-test.", 0), 0u);
    EXPECT_EQ(dir.String(), dir.Path().string());
    EXPECT_EQ(dir / "a", dir.Path() / "a");
    struct stat st {};
    ASSERT_EQ(::stat(dir.String().c_str(), &st), 0);
    // mkdtemp makes the folder with mode 0700, so only its owner can enter it.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(TempFolderTest, UnderTheGivenParent) {
    TempFolder parent("tempfolder-parent");
    TempFolder child("inner", parent.Path());
    EXPECT_EQ(child.Path().parent_path(), parent.Path());
    EXPECT_TRUE(fs::is_directory(child.Path()));
}

TEST(TempFolderTest, RemovedWithNestedFilesAndFolders) {
    fs::path kept;
    {
        TempFolder dir("tempfolder-test");
        // Copied out first: the object's own path is cleared when it is removed.
        kept = dir.Path();
        fs::create_directories(dir / "a" / "b");
        std::ofstream(dir / "a" / "b" / "file.bin") << "bytes";
        std::ofstream(dir / "top.txt") << "x";
    }
    EXPECT_FALSE(fs::exists(kept));
}

TEST(TempFolderTest, TwoAreDistinct) {
    TempFolder a("tempfolder-test"), b("tempfolder-test");
    EXPECT_NE(a.Path(), b.Path());
    EXPECT_TRUE(fs::is_directory(a.Path()));
    EXPECT_TRUE(fs::is_directory(b.Path()));
}

TEST(TempFolderTest, AMoveHandsTheFolderOverAndRemovesItOnce) {
    TempFolder a("tempfolder-test");
    const fs::path path = a.Path();
    TempFolder b(std::move(a));
    // A moved-from object holds an empty path, so its destructor removes nothing.
    EXPECT_TRUE(a.Path().empty());
    EXPECT_EQ(b.Path(), path);
    { TempFolder moved = std::move(b); }
    EXPECT_FALSE(fs::exists(path));

    // Assigning over a folder removes the folder it held.
    TempFolder c("tempfolder-test"), d("tempfolder-test");
    const fs::path old = c.Path(), taken = d.Path();
    // Removes c's own folder first, then takes d's; d is left empty and leaves the taken folder
    // alone at its end.
    c = std::move(d);
    EXPECT_FALSE(fs::exists(old));
    EXPECT_EQ(c.Path(), taken);
    EXPECT_TRUE(fs::is_directory(taken));
}

TEST(TempFolderDeathTest, AFolderThatCannotBeMadeEndsTheProgramWithTheReason) {
    // With no such parent, mkdtemp fails with ENOENT; the reported pattern keeps its X's because
    // FailToMake is given the unfilled one.
    EXPECT_DEATH(
        TempFolder("x", "/nonexistent-parent-of-a-temp-folder"),
        "cannot make the temporary folder /nonexistent-parent-of-a-temp-folder/x\\.XXXXXX: "
        "No such file or directory");
}

}  // namespace
