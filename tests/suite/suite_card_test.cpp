// The suite's storage card as the build makes it (build/suite/card): put into the running
// handheld's CF slot write-protected, as a person would put in the card, its Autorun copies every
// file into "\Veta" and starts Veta, whose Component page lists the test programs that came with
// it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "tests/suite/suite_handheld.h"

namespace fs = std::filesystem;
using suite_e2e::ReadWholeFile;

namespace {

TEST(SuiteCard, TheBuiltCardInstallsEveryFileAndVetaListsItsTestPrograms) {
    suite_e2e::SuiteHandheld hh;
    ASSERT_TRUE(hh.Start());
    const fs::path card = fs::path(SUITE_CARD) / "2577";
    for (const char* name : {"Autorun.exe", "Veta.exe", "Linkprobe.dll", "ServerID.txt"})
        ASSERT_TRUE(fs::exists(card / name)) << name;
    ASSERT_TRUE(hh.Control().Ok(std::string("card insert cf ") + SUITE_CARD + " ro"));
    ASSERT_TRUE(hh.WaitFor([&] { return hh.HasProgram("\\Veta\\Veta.exe|"); }))
        << hh.Control().Command("ps");
    int files = 0;
    for (const auto& e : fs::directory_iterator(card)) {
        const std::string name = e.path().filename().string();
        EXPECT_EQ(ReadWholeFile(hh.HostFile("Veta/" + name)), ReadWholeFile(e.path())) << name;
        ++files;
    }
    EXPECT_GE(files, 12) << "Autorun, Veta, Linkprobe and its list, the programs, the clip";
    for (const char* row : {"Button", "OS Version", "LED", "Driver"})
        EXPECT_TRUE(hh.FindOnScreen(row)) << row;
    hh.Stop();
}

}  // namespace
