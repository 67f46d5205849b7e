// Battery on an emulated handheld in this process: the values from the device's power status,
// the words and what keeps a value, and the verdict of Exit and of a cancel.
#include <gtest/gtest.h>

#include <fstream>

#include "device/tests/battery/battery_app.h"
#include "device/tests/battery/battery_dlg.h"
#include "emulator/testing/temp_handheld.h"
#include "platform/registry/registry.h"
#include "platform/ui/operator.h"

namespace {

using namespace std::chrono_literals;

TEST(BatteryWords, EveryReadingWithItsWordAndTheOthersWithout) {
    const std::pair<BYTE, const char16_t*> ac[] = {
        {0, u"No Adapter"}, {1, u"Adapter IN"}, {2, u"BACKUP_POWER"}, {255, u"UNKNOWN "},
        {3, nullptr},       {128, nullptr}};
    for (const auto& [v, w] : ac)
        EXPECT_EQ(AcLineWord(v), w ? std::optional<std::u16string>(w) : std::nullopt) << int(v);
    const std::pair<BYTE, const char16_t*> flags[] = {
        {1, u"HIGH"},       {2, u"LOW"},       {4, u"CRITICAL"}, {8, u"CHARGING"},
        {128, u"NO BATTERY"}, {255, u"UNKNOWN"}, {0, nullptr},     {9, nullptr}};
    for (const auto& [v, w] : flags)
        EXPECT_EQ(BatteryFlagWord(v), w ? std::optional<std::u16string>(w) : std::nullopt)
            << int(v);
}

class BatteryPage : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(hh_.Boot());
        ASSERT_TRUE(platform::registry::UseHive(hh_.State().RegistryFile().string()));
    }
    void Set(const char* key, const char* value) {
        emulator::Profile p;
        ASSERT_TRUE(hh_.State().LoadProfile(&p, nullptr));
        ASSERT_TRUE(emulator::SetProfileValue(p, key, value, nullptr));
        ASSERT_TRUE(hh_.State().SaveProfile(p, nullptr));
    }
    static std::optional<TestResultCode> Result() {
        TestResultCode code = 0;
        if (!ReadResult(kBatteryItem, &code)) return std::nullopt;
        return code;
    }

    emulator::testing::TempHandheld hh_;
    ui::Operator op_;
};

// Made on this thread, the page gets no tick until the thread pumps: its values are empty until
// the first refresh, which fills them from the device.
TEST_F(BatteryPage, EmptyUntilTheFirstRefreshThenTheDevicesWordsAndNumbers) {
    CBatteryDlg dlg;
    ASSERT_TRUE(dlg.Create());
    for (int id : {IDC_AC_IN, IDC_MAIN_STATUS, IDC_MAIN_REMAIN, IDC_MAIN_LIFE, IDC_BACKUP_STATUS,
                   IDC_BACKUP_REMAIN})
        EXPECT_EQ(dlg.GetDlgItemText(id), u"") << id;
    dlg.RefreshPowerStatus();
    EXPECT_EQ(dlg.GetDlgItemText(IDC_AC_IN), u"Adapter IN");
    EXPECT_EQ(dlg.GetDlgItemText(IDC_MAIN_STATUS), u"HIGH");
    EXPECT_EQ(dlg.GetDlgItemText(IDC_MAIN_REMAIN), u"80");
    EXPECT_EQ(dlg.GetDlgItemText(IDC_MAIN_LIFE), u"-1");  // unknown
    EXPECT_EQ(dlg.GetDlgItemText(IDC_BACKUP_STATUS), u"HIGH");
    EXPECT_EQ(dlg.GetDlgItemText(IDC_BACKUP_REMAIN), u"100");

    // A flag without a word (high and charging) keeps the last word; the numbers follow.
    Set("battery_flag", "9");
    Set("battery_percent", "255");
    Set("battery_life_time", "3600");
    Set("backup_battery_flag", "128");
    dlg.RefreshPowerStatus();
    EXPECT_EQ(dlg.GetDlgItemText(IDC_MAIN_STATUS), u"HIGH");
    EXPECT_EQ(dlg.GetDlgItemText(IDC_MAIN_REMAIN), u"255");
    EXPECT_EQ(dlg.GetDlgItemText(IDC_MAIN_LIFE), u"3600");
    EXPECT_EQ(dlg.GetDlgItemText(IDC_BACKUP_STATUS), u"NO BATTERY");

    // A reading that fails (the device cannot tell) leaves every value as it was.
    Set("battery_flag", "2");
    std::ofstream(hh_.State().ProfileFile(), std::ios::app) << "no such key = 1\n";
    dlg.RefreshPowerStatus();
    EXPECT_EQ(dlg.GetDlgItemText(IDC_MAIN_STATUS), u"HIGH");
    EXPECT_EQ(dlg.GetDlgItemText(IDC_MAIN_REMAIN), u"255");
    EXPECT_EQ(dlg.GetDlgItemText(IDC_AC_IN), u"Adapter IN");
    dlg.DestroyWindow();
}

TEST_F(BatteryPage, ExitPassesACancelFails) {
    for (const bool exit : {true, false}) {
        SCOPED_TRACE(exit ? "Exit" : "Esc");
        ui::UiThread run([] { return CBatteryApp().InitInstance(); });
        auto dlg = op_.WaitForDialogId(kBatteryDialogId);
        ASSERT_TRUE(dlg);
        EXPECT_EQ(dlg->caption, u"M48_Battery Info");
        // The ticks refresh the page.
        ASSERT_TRUE(op_.WaitControl(dlg->hwnd, IDC_AC_IN, [](const ui::ControlView& c) {
            return c.text == u"Adapter IN";
        }));
        ASSERT_TRUE(exit ? op_.Press(dlg->hwnd, IDC_BATTERY_EXIT) : op_.Escape(dlg->hwnd));
        EXPECT_EQ(run.Wait(10s), exit ? IDOK : IDCANCEL);
        EXPECT_EQ(Result(), std::optional<TestResultCode>(exit ? 0x80050000u : 0x80050001u));
    }
}

}  // namespace
