#include "desktop/setup/pages/backup_target.h"

#include <gtest/gtest.h>

#include "platform/core/text.h"

TEST(BackupRoom, ThirtyTwoMegabytesInWholeSectorsAndClusters) {
    struct Case {
        DWORD sectorsPerCluster, bytesPerSector, freeClusters;
        bool enough;
    } cases[] = {
        {8, 512, 8192, true},
        {8, 512, 8191, false},  // one cluster short
        {1, 4096, 8192, true},
        {1, 4096, 8191, false},
        // 32 MB are 33555 sectors of 1000 bytes (rounded up), 4794 clusters of 7 (rounded up).
        {7, 1000, 4794, true},
        {7, 1000, 4793, false},
        {64, 512, 1024, true},
        {0, 512, 0, true},  // a geometry that tells nothing is not refused
        {8, 0, 0, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EnoughRoomForBackup(c.sectorsPerCluster, c.bytesPerSector, c.freeClusters),
                  c.enough)
            << c.sectorsPerCluster << " x " << c.bytesPerSector << ", " << c.freeClusters;
}

TEST(BackupRoom, AnExistingFolderIsAskedOnItsOwnDisk) {
    // The temporary folder of a test machine has far more than 32 MB free.
    EXPECT_TRUE(BackupTargetHasRoom("/tmp/ZK62EN_C_1.00.RIS"));
}

TEST(DefaultBackupName, RomNameModelLetterAndVersion) {
    PdaInfo pda{};
    platform::CopyWideToSlot(pda.szRomName, 20, u"ZK62EN");
    platform::CopyWideToSlot(pda.szRomVersion, 20, u"1.00");
    pda.dwComboFlag = 0x0C000000;
    EXPECT_EQ(DefaultBackupName(pda), "ZK62EN_C_1.00");
    pda.dwComboFlag = 0;
    EXPECT_EQ(DefaultBackupName(pda), "ZK62EN_N_1.00");
    pda.dwComboFlag = 0x0C000001;
    EXPECT_EQ(DefaultBackupName(pda), "ZK62EN_N_1.00");
    // A name that would reach into another folder stays a name.
    platform::CopyWideToSlot(pda.szRomName, 20, u"../x/y");
    platform::CopyWideToSlot(pda.szRomVersion, 20, u"1\\2");
    EXPECT_EQ(DefaultBackupName(pda), ".._x_y_N_1_2");
}
