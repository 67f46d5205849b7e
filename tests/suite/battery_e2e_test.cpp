// Battery on a running handheld, started with "handheld ctl run" (Veta's table has no row of
// its item): its page follows the handheld's power status as "handheld ctl set" changes it, a
// reading without a word keeping the last one; "Exit" writes the pass code under
// "BatteryStatus", Esc the fail code.
#include <gtest/gtest.h>

#include "tests/suite/suite_handheld.h"

namespace {

constexpr char16_t kItem[] = u"Software\\Kambrel\\VETA\\BatteryStatus";
constexpr char kBattery[] = "\\Veta\\Battery.exe";

class BatteryOnTheHandheld : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(hh_.Start());
        ASSERT_TRUE(hh_.PutFile(BATTERY_PROGRAM, "Veta/Battery.exe"));
    }
    void TearDown() override { hh_.Stop(); }
    void Run() {
        ASSERT_EQ(hh_.Control().Command("run /Veta/Battery.exe").rfind("ok pid=", 0), 0u);
        ASSERT_TRUE(hh_.InFront(kBattery)) << hh_.Control().Command("front");
    }
    bool Ended() const {
        return hh_.WaitFor([&] { return hh_.LacksProgram(std::string(kBattery) + "|"); });
    }

    suite_e2e::SuiteHandheld hh_;
};

TEST_F(BatteryOnTheHandheld, ThePageFollowsThePowerStatusAndExitPasses) {
    Run();
    EXPECT_TRUE(hh_.LineShows("Remain", "80"));
    EXPECT_TRUE(hh_.LineShows("Life(Sec)", "-1"));
    const std::pair<const char*, const char*> ac[] = {
        {"0", "No Adapter"}, {"1", "Adapter IN"}, {"2", "BACKUP_POWER"}, {"255", "UNKNOWN"}};
    for (const auto& [value, word] : ac) {
        ASSERT_TRUE(hh_.Control().Ok(std::string("set ac_line ") + value));
        EXPECT_TRUE(hh_.LineShows("AC In", word)) << value;
    }
    // Flag 9 (high and charging) has no word: the last one stays.
    const std::pair<const char*, const char*> flags[] = {
        {"1", "HIGH"}, {"8", "CHARGING"}, {"128", "NO BATTERY"}, {"9", "NO BATTERY"}};
    for (const auto& [value, word] : flags) {
        ASSERT_TRUE(hh_.Control().Ok(std::string("set battery_flag ") + value));
        ASSERT_TRUE(hh_.Control().Ok(std::string("battery ") + (value[0] == '9' ? "42" : "80")));
        EXPECT_TRUE(hh_.LineShows("Status", word)) << value;
    }
    // The flag 9 reading was made: its percentage is on the page, the word kept.
    EXPECT_TRUE(hh_.LineShows("Remain", "42"));
    EXPECT_TRUE(hh_.LineShows("Status", "NO BATTERY"));
    ASSERT_TRUE(hh_.Control().Ok("screenshot " + (hh_.StateDir() / "battery.png").string()));
    ASSERT_TRUE(hh_.TapLabel("Exit"));
    ASSERT_TRUE(Ended()) << hh_.LastTapAnswer();
    EXPECT_EQ(hh_.Dword(HKEY_CURRENT_USER, kItem, u"Result"), 0x80050000u);
}

TEST_F(BatteryOnTheHandheld, EscWritesTheFailCode) {
    Run();
    EXPECT_TRUE(hh_.LineShows("AC In", "Adapter IN"));
    ASSERT_TRUE(hh_.Control().Ok("key 0x1B"));
    ASSERT_TRUE(Ended());
    EXPECT_EQ(hh_.Dword(HKEY_CURRENT_USER, kItem, u"Result"), 0x80050001u);
}

}  // namespace
