// The stack's tray window on a running handheld: its answers to the stack's messages, and
// `handheld ctl bt` showing what it got and taking it away.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "emulator/testing/handheld_fixture.h"
#include "platform/testing/child_process.h"
#include "platform/ui/crossproc.h"
#include "platform/ui/ui.h"

namespace {

using platform::testing::WaitReal;

class BtTrayTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(hh_.Start());
        // This test meets the handheld's programs where they meet each other.
        ::setenv("PLATFORM_UI_DIR", (hh_.StateDir() / "run" / "ui").c_str(), 1);
    }
    void TearDown() override { hh_.Stop(); }
    HWND Tray() const { return FindWindowW(u"WCE_BTTRAY", nullptr); }
    LRESULT Send(const char16_t* name) const {
        LRESULT answer = -1;
        HWND tray = Tray();
        if (!tray || !ui::SendWithin(tray, RegisterWindowMessageW(name), 0, 0, 5000, &answer))
            return -1;
        return answer;
    }
    std::string Status() const { return hh_.Control().Command("bt status"); }
    emulator::testing::HandheldProcess hh_;
};

TEST_F(BtTrayTest, AnswersTheRadioStateAndSwitchesTheRadio) {
    ASSERT_TRUE(WaitReal([&] { return Tray() != nullptr; }));
    EXPECT_EQ(Send(u"WIDCOMM_WM_GETSTACKSTATUS"), 5);
    ASSERT_TRUE(hh_.Control().Ok("bt radio off"));
    EXPECT_EQ(Send(u"WIDCOMM_WM_GETSTACKSTATUS"), 4);
    EXPECT_EQ(Send(u"WIDCOMM_WM_BTRADIO_ON"), 1);
    EXPECT_EQ(Send(u"WIDCOMM_WM_GETSTACKSTATUS"), 5);
    EXPECT_EQ(Send(u"WIDCOMM_WM_BTRADIO_OFF"), 1);
    EXPECT_EQ(Send(u"WIDCOMM_WM_BTRADIO_OFF"), 1);
    const std::string s = Status();
    EXPECT_NE(s.find("radio=off "), std::string::npos) << s;
    EXPECT_NE(s.find(" tray_status=3 tray_on=1 tray_off=2 "), std::string::npos) << s;
}

TEST_F(BtTrayTest, TrayOffTakesTheWindowAwayUntilTrayOn) {
    ASSERT_TRUE(WaitReal([&] { return Tray() != nullptr; }));
    ASSERT_TRUE(hh_.Control().Ok("bt tray off"));
    EXPECT_EQ(Tray(), nullptr);
    EXPECT_EQ(Send(u"WIDCOMM_WM_GETSTACKSTATUS"), -1);
    // The shell of the next OS start keeps it away too.
    // The restart comes after "reboot" has answered: the OS counts as up again only once the boot
    // count has moved (until then the shell found may be the one about to end).
    const int boots = hh_.Control().Status().boots;
    ASSERT_TRUE(hh_.Control().Ok("reboot"));
    ASSERT_TRUE(WaitReal([&] { return hh_.Control().Status().boots > boots; }));
    ASSERT_TRUE(hh_.WaitBooted());
    ASSERT_TRUE(WaitReal([&] { return FindWindowW(u"menu_worker", nullptr) != nullptr; }));
    EXPECT_EQ(Tray(), nullptr);
    ASSERT_TRUE(hh_.Control().Ok("bt tray on"));
    EXPECT_NE(Tray(), nullptr);
    EXPECT_EQ(Send(u"WIDCOMM_WM_GETSTACKSTATUS"), 5);
}

TEST_F(BtTrayTest, RefusesWhatItCannotTake) {
    for (const char* bad :
         {"bt", "bt radio", "bt radio maybe", "bt address 12", "bt com 0", "bt com 65536",
          "bt peer add 0011223344", "bt peer add 001122334455 spp",
          "bt peer add 001122334455 spp loud", "bt peer remove 001122334455", "bt fail local 0",
          "bt fail radio", "bt hold", "bt status now", "bt nonsense"}) {
        const std::string answer = hh_.Control().Command(bad);
        EXPECT_EQ(answer.rfind("error", 0), 0u) << bad << ": " << answer;
    }
    EXPECT_NE(Status().find("peers=none "), std::string::npos);
}

}  // namespace
