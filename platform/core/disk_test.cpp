#include "platform/core/disk.h"

#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <filesystem>

TEST(DiskFreeSpace, AnswersWhatTheFileSystemHasInSectorsAndClusters) {
    std::string dir = std::filesystem::temp_directory_path().string();
    // Other programs write and delete files meanwhile: the answer is held against what the file
    // system offered just before and just after the call.
    auto offered = [&dir] {
        struct statvfs st {};
        EXPECT_EQ(statvfs(dir.c_str(), &st), 0);
        return std::uint64_t{st.f_bavail} * st.f_frsize;
    };
    const std::uint64_t before = offered();
    DWORD spc = 0, bps = 0, free = 0, total = 0;
    ASSERT_TRUE(GetDiskFreeSpaceA(dir.c_str(), &spc, &bps, &free, &total));
    const std::uint64_t after = offered();
    EXPECT_EQ(bps, 512u);
    EXPECT_GE(spc, 1u);
    EXPECT_LE(free, total);
    // The bytes the answer stands for are the bytes the file system offers (within one cluster,
    // and unless the count had to be held at 32 bits).
    std::uint64_t answered = std::uint64_t{free} * spc * bps;
    if (free != 0xFFFFFFFFu) {
        EXPECT_LE(answered, std::max(before, after));
        EXPECT_GE(answered + std::uint64_t{spc} * bps, std::min(before, after));
    }
}

TEST(DiskFreeSpace, RefusesAMissingOrEmptyPath) {
    DWORD spc = 0, bps = 0, free = 0, total = 0;
    EXPECT_FALSE(GetDiskFreeSpaceA("/no/such/folder/here", &spc, &bps, &free, &total));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    EXPECT_FALSE(GetDiskFreeSpaceA("", &spc, &bps, &free, &total));
    EXPECT_FALSE(GetDiskFreeSpaceA(nullptr, &spc, &bps, &free, &total));
}
