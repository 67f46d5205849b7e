// The suite from a storage card on a running handheld: the card's Autorun, started by the shell
// from the card's "2577" folder when the card comes in, finds that folder (a card named
// "\Storage Card" is in none of the fixed "\CF Card" places), records it, copies it into "\Veta"
// and starts the suite.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "device/tests/common/result_store.h"
#include "emulator/testing/handheld_fixture.h"
#include "platform/registry/registry.h"
#include "platform/testing/child_process.h"

namespace fs = std::filesystem;

namespace {

using platform::testing::ReadWholeFile;
using platform::testing::WaitReal;

TEST(SuiteFromACard, AnSdCardsAutorunCopiesItsFolderAndStartsTheSuite) {
    emulator::testing::HandheldProcess hh;
    hh.SetProfile("flash_size", "0x100000");
    ASSERT_TRUE(hh.Start(false));
    const fs::path card = hh.StateDir().parent_path() / (hh.StateDir().filename().string() + "-sd");
    fs::create_directories(card / "2577");
    fs::copy_file(AUTORUN_PROGRAM, card / "2577" / "Autorun.exe");
    // The suite's main program: the recorder, which logs how it was started.
    fs::copy_file(RESULT_WRITER, card / "2577" / "VETA.exe");

    ASSERT_EQ(hh.Control().Command("card insert sd " + card.string()),
              "ok name=\\Storage Card autorun=1");
    const fs::path log = hh.HostFile("Temp/result_writer.log");
    EXPECT_TRUE(WaitReal([&] { return ReadWholeFile(log) == "\\Veta\\Veta.exe|QOX \n"; },
                         std::chrono::seconds(30)))
        << ReadWholeFile(log) << hh.Control().Command("ps");
    EXPECT_TRUE(fs::exists(hh.HostFile("Veta/VETA.exe")));
    EXPECT_TRUE(fs::exists(hh.HostFile("Veta/Autorun.exe")));

    ASSERT_TRUE(platform::registry::UseHive((hh.StateDir() / "registry.db").string()));
    WCHAR folder[kStoreStringChars] = {};
    ASSERT_TRUE(GetItemString(u"Main", u"AutoRunDirectory", folder, kStoreStringChars));
    EXPECT_EQ(std::u16string(folder), u"\\Storage Card\\2577\\");

    EXPECT_EQ(hh.Control().Command("card remove"), "ok autorun=1");
    fs::remove_all(card);
}

}  // namespace
