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
    for (const auto& e : fs::directory_iterator(card)) {
        const std::string name = e.path().filename().string();
        EXPECT_EQ(ReadWholeFile(hh.HostFile("Veta/" + name)), ReadWholeFile(e.path())) << name;
    }
    // The suite's programs, the probe and its list, and show's clip, each by its name.
    for (const char* name : {"Autorun.exe", "Veta.exe", "Button.exe", "Wireless.exe", "Battery.exe",
                             "Buildcheck.exe", "LED.exe", "Driver.exe", "show.exe", "Runview.exe",
                             "Show.WMV", "Linkprobe.dll", "ServerID.txt"}) {
        EXPECT_FALSE(ReadWholeFile(card / name).empty()) << name << " is not on the card";
        EXPECT_EQ(ReadWholeFile(hh.HostFile(std::string("Veta/") + name)),
                  ReadWholeFile(card / name))
            << name;
    }
    for (const char* row : {"Button", "OS Version", "LED", "Driver"})
        EXPECT_TRUE(hh.FindOnScreen(row)) << row;
    hh.Stop();
}

}  // namespace
