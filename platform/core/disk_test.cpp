#include "platform/core/disk.h"

#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <filesystem>

TEST(DiskFreeSpace, AnswersWhatTheFileSystemHasInSectorsAndClusters) {
    std::string dir = std::filesystem::temp_directory_path().string();
    DWORD spc = 0, bps = 0, free = 0, total = 0;
    ASSERT_TRUE(GetDiskFreeSpaceA(dir.c_str(), &spc, &bps, &free, &total));
    EXPECT_EQ(bps, 512u);
    EXPECT_GE(spc, 1u);
    EXPECT_LE(free, total);
    struct statvfs st {};
    ASSERT_EQ(statvfs(dir.c_str(), &st), 0);
    // The bytes the answer stands for are the bytes the file system offers (within one cluster,
    // and unless the count had to be held at 32 bits).
    std::uint64_t answered = std::uint64_t{free} * spc * bps;
    std::uint64_t offered = std::uint64_t{st.f_bavail} * st.f_frsize;
    if (free != 0xFFFFFFFFu) {
        EXPECT_LE(offered - answered, std::uint64_t{spc} * bps);
    }
}

TEST(DiskFreeSpace, RefusesAMissingOrEmptyPath) {
    DWORD spc = 0, bps = 0, free = 0, total = 0;
    EXPECT_FALSE(GetDiskFreeSpaceA("/no/such/folder/here", &spc, &bps, &free, &total));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    EXPECT_FALSE(GetDiskFreeSpaceA("", &spc, &bps, &free, &total));
    EXPECT_FALSE(GetDiskFreeSpaceA(nullptr, &spc, &bps, &free, &total));
}
