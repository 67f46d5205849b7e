#include "desktop/setup/pages/backup_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/testing/temp_folder.h"

namespace fs = std::filesystem;

namespace {

std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::span<const BYTE> Bytes(const std::string& s) {
    return {reinterpret_cast<const BYTE*>(s.data()), s.size()};
}

class BackupFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        target_ = dir_ / "ROM.RIS";
        std::ofstream(target_) << "older backup";
    }
    std::size_t Entries() const {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_.Path()), {}));
    }

    platform::testing::TempFolder dir_{"backup-file"};
    fs::path target_;
};

TEST_F(BackupFileTest, CommitPutsTheNewFileInTheTargetsPlace) {
    BackupFile f(target_.string());
    ASSERT_TRUE(f.Create());
    EXPECT_EQ(fs::path(f.TemporaryPath()).parent_path(), dir_.Path());
    ASSERT_TRUE(f.Append(Bytes("HHHHpayload")));
    ASSERT_TRUE(f.WriteAt(0, Bytes("head")));
    // Until the commit the older file is there as it was.
    EXPECT_EQ(Read(target_), "older backup");
    ASSERT_TRUE(f.Commit());
    EXPECT_EQ(Read(target_), "headpayload");
    EXPECT_EQ(Entries(), 1u);
}

TEST_F(BackupFileTest, AFileThatIsNotCommittedLeavesNothingAndTheOlderFileAsItWas) {
    {
        BackupFile f(target_.string());
        ASSERT_TRUE(f.Create());
        ASSERT_TRUE(f.Append(Bytes("half a backup")));
        EXPECT_EQ(Entries(), 2u);
    }
    EXPECT_EQ(Read(target_), "older backup");
    EXPECT_EQ(Entries(), 1u);
}

TEST_F(BackupFileTest, AMissingFolderOrAFolderAsTargetIsAFailureThatTouchesNothing) {
    BackupFile missing((dir_ / "no-such-folder" / "ROM.RIS").string());
    EXPECT_FALSE(missing.Create());
    EXPECT_FALSE(missing.Append(Bytes("x")));
    EXPECT_FALSE(missing.Commit());

    fs::create_directory(dir_ / "folder.RIS");
    std::ofstream(dir_ / "folder.RIS" / "inside") << "kept";
    BackupFile folder((dir_ / "folder.RIS").string());
    ASSERT_TRUE(folder.Create());
    ASSERT_TRUE(folder.Append(Bytes("x")));
    EXPECT_FALSE(folder.Commit());  // a file cannot replace a folder
    EXPECT_EQ(Read(dir_ / "folder.RIS" / "inside"), "kept");
    EXPECT_EQ(Entries(), 2u);  // the older file and the folder, no leftover
}

// Two saves of one new name at once: the first to end puts its file there; the second finds the
// name taken since it began and fails, leaving the first one's file whole. A file that was there
// when a save began (the person chose to replace it) is replaced.
TEST_F(BackupFileTest, TwoSavesOfANewNameNeverBothSucceed) {
    const fs::path fresh = dir_ / "NEW.RIS";
    BackupFile first(fresh.string()), second(fresh.string());
    ASSERT_TRUE(first.Create());
    ASSERT_TRUE(second.Create());
    ASSERT_TRUE(first.Append(Bytes("first backup")));
    ASSERT_TRUE(second.Append(Bytes("second backup")));
    ASSERT_TRUE(first.Commit());
    EXPECT_FALSE(second.Commit());
    EXPECT_EQ(Read(fresh), "first backup");
    EXPECT_EQ(Entries(), 2u);  // the older ROM.RIS and NEW.RIS, no leftover

    BackupFile third(fresh.string());
    ASSERT_TRUE(third.Create());
    ASSERT_TRUE(third.Append(Bytes("third backup")));
    ASSERT_TRUE(third.Commit());
    EXPECT_EQ(Read(fresh), "third backup");
}

// The id of a process that has ended (and been reaped).
pid_t EndedProcess() {
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

TEST_F(BackupFileTest, TheNextBackupRemovesWhatAKilledOneLeftAndNothingElse) {
    const std::string dead = std::to_string(EndedProcess());
    const std::string alive = std::to_string(::getppid());
    struct Case {
        std::string name;
        bool removed;
    } cases[] = {
        {"ROM.RIS." + dead + "-0.partial", true},    // a killed Setup's backup
        {"OTHER.RIS." + dead + "-7.partial", true},  // another name in the same folder
        {"ROM.RIS." + alive + "-0.partial", false},  // a backup that still runs
        {"ROM.RIS.partial", false},                  // not one of ours
        {"ROM.RIS." + dead + ".partial", false},
        {"ROM.RIS.x" + dead + "-0.partial", false},
        {"notes." + dead + "-0.txt", false},
        {"report." + dead + "-12.partial", false},     // a person's own file, not a backup's
        {"rom.ris." + dead + "-1.partial", true},      // the extension in any case
        {"ROM.RIS.9999999999-0.partial", false},       // no process has such an id
    };
    for (const Case& c : cases) std::ofstream(dir_ / c.name) << "left";
    {
        BackupFile f(target_.string());
        ASSERT_TRUE(f.Create());
        for (const Case& c : cases) EXPECT_EQ(!fs::exists(dir_ / c.name), c.removed) << c.name;
    }
    EXPECT_EQ(Read(target_), "older backup");
}

TEST_F(BackupFileTest, AWriteThatFailsSaysWhyAndWhere) {
    BackupFile f(target_.string());
    ASSERT_TRUE(f.Create());
    EXPECT_TRUE(f.Error().empty());
    // The file may not grow past 4 KB: as on a full disk, the write stops short.
    struct rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = old;
    limited.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const std::string big(8192, 'x');
    const bool written = f.Append(Bytes(big));
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldSignal);
    EXPECT_FALSE(written);
    EXPECT_EQ(f.Error(), "cannot write " + f.TemporaryPath() + ": File too large (errno 27)");

    BackupFile missing((dir_ / "gone" / "ROM.RIS").string());
    EXPECT_FALSE(missing.Create());
    EXPECT_EQ(missing.Error().rfind("cannot create " + (dir_ / "gone" / "ROM.RIS").string(), 0), 0u)
        << missing.Error();
    EXPECT_NE(missing.Error().find("No such file or directory (errno 2)"), std::string::npos);
}

}  // namespace
