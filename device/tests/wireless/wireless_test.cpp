// Wireless in this process, one of the programs of a running handheld: what the page shows for
// the WLAN module's states ("handheld ctl wlan ...") and the adapter's TCP/IP values, the verdict
// each end writes, Retest, and the LED question starting the radio tool on every tick.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "device/tests/common/wlan_card.h"
#include "device/tests/wireless/wireless_app.h"
#include "device/tests/wireless/wireless_dlg.h"
#include "device/tests/wireless/wireless_led_dlg.h"
#include "emulator/testing/handheld_fixture.h"
#include "platform/ce/ce.h"
#include "platform/ce/device_state.h"
#include "platform/core/clock.h"
#include "platform/registry/registry.h"
#include "platform/testing/child_process.h"
#include "platform/testing/clock_speed.h"
#include "platform/ui/operator.h"

namespace {

using namespace std::chrono_literals;

TEST(WirelessLowBytes, TheFirstFifteenCharactersLowByteEachUpToAZeroByte) {
    const struct {
        std::u16string in;
        std::u16string out;
    } cases[] = {
        {u"", u""},
        {u"zelk.example", u"zelk.example"},
        {u"a-very-long-domain.example", u"a-very-long-dom"},  // 15 characters
        {u"\u0141\u0162x", u"\u0041\u0062x"},                 // the high byte goes
        {u"ab\u0100cd", u"ab"},                               // a low byte of 0 ends the text
    };
    for (const auto& c : cases) EXPECT_EQ(LowBytes15(c.in), c.out) << ui::Narrow(c.in);
}

class WirelessOnAHandheld : public ::testing::Test {
  public:  // the case tables' steps use these too
    void SetUp() override {
        hh_.SetProfile("flash_size", "0x100000");
        ASSERT_TRUE(hh_.Start(false));
        ce::SetStateDir(hh_.StateDir());
        ce::ResetForTesting();
        ASSERT_TRUE(
            platform::registry::UseHive(ce::DeviceState(hh_.StateDir()).RegistryFile().string()));
        Ctl("wlan mac 00022d4a5b6c");
        Ctl("wlan host 10.0.0.5 pda.zelk.example");
        // The network names 0.0.0.0 too: an address the page must not look up would link.
        Ctl("wlan host 0.0.0.0 any.zelk.example");
        Defaults();
    }
    // A powered module with its link, the adapter's values, no verdict yet.
    void Defaults() {
        Ctl("wlan module on");
        Ctl("wlan link on");
        Ctl("wlan fail SCP1 0");
        SetText(u"DhcpIPAddress", u"10.0.0.5");
        SetText(u"Domain", u"zelk.example");
        SetText(u"DhcpDefaultGateway", u"10.0.0.1");
        SetDword(u"EnableDHCP", 1);
        DeleteResult(kWirelessItem);
    }
    void TearDown() override { ce::ResetForTesting(); }

    void Ctl(const std::string& line) {
        const std::string answer = hh_.Control().Command(line);
        ASSERT_EQ(answer.rfind("ok", 0), 0u) << line << ": " << answer;
    }
    static HKEY TcpIp() {
        HKEY k = nullptr;
        EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kWirelessTcpIpKey, 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, &k, nullptr),
                  ERROR_SUCCESS);
        return k;
    }
    static void SetText(LPCWSTR name, const std::u16string& text) {
        HKEY k = TcpIp();
        RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                       static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
        RegCloseKey(k);
    }
    static void SetDword(LPCWSTR name, DWORD value) {
        HKEY k = TcpIp();
        RegSetValueExW(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
        RegCloseKey(k);
    }
    static void DeleteValue(LPCWSTR name) {
        HKEY k = TcpIp();
        RegDeleteValueW(k, name);
        RegCloseKey(k);
    }
    static std::optional<TestResultCode> Result() {
        TestResultCode code = 0;
        if (!ReadResult(kWirelessItem, &code)) return std::nullopt;
        return code;
    }

    // The program's dialog, running on its own thread.
    void Run() {
        run_ = std::make_unique<ui::UiThread>([] { return CWirelessDlg().DoModal(); });
        auto dlg = op_.WaitForDialogId(kWirelessTestDialogId);
        ASSERT_TRUE(dlg);
        dlg_ = dlg->hwnd;
    }
    std::u16string Text(int id) const {
        auto view = op_.Refresh(dlg_);
        if (!view) return u"(gone)";
        for (const ui::ControlView& c : view->controls)
            if (c.id == id) return c.text;
        return u"(none)";
    }
    bool Enabled(int id) const {
        auto view = op_.Refresh(dlg_);
        if (view)
            for (const ui::ControlView& c : view->controls)
                if (c.id == id) return c.enabled;
        return false;
    }
    void ExpectPassed() {
        EXPECT_EQ(Text(IDC_WIRELESS_STATUS), u"Detect Wireless ");
        EXPECT_EQ(Text(IDC_WIRELESS_MAC), u"00-02-2d-4a-5b-6c");
        EXPECT_EQ(Text(IDC_WIRELESS_IP), u"10.0.0.5");
        EXPECT_EQ(Text(IDC_WIRELESS_LINK), u"Link OK");
        EXPECT_EQ(Text(IDC_WIRELESS_DOMAIN), u"zelk.example");
        EXPECT_EQ(Text(IDC_WIRELESS_IP_TYPE), u"DHCP Mode");
        EXPECT_EQ(Text(IDC_WIRELESS_GATEWAY), u"10.0.0.1");
    }
    void ExpectLinkFail() {
        EXPECT_EQ(Text(IDC_WIRELESS_LINK), u"Link Fail");
        for (int id :
             {IDC_WIRELESS_IP, IDC_WIRELESS_DOMAIN, IDC_WIRELESS_IP_TYPE, IDC_WIRELESS_GATEWAY})
            EXPECT_EQ(Text(id), u"Unknown") << id;
    }
    // "Test Next Item" (or the passing "Retest"), and the LED question's Pass or Fail: the page
    // ends with IDOK.
    void AnswerLed(bool pass) {
        ASSERT_TRUE(op_.Press(dlg_, IDOK));
        HWND led = Led();
        ASSERT_TRUE(led);
        ASSERT_TRUE(op_.Press(led, pass ? IDC_WLED_PASS : IDC_WLED_FAIL));
        EXPECT_EQ(run_->Wait(10s), IDOK);
    }
    // The LED question over the page, once "Test Next Item" opened it.
    HWND Led() {
        auto led = op_.WaitForDialogId(kWirelessLedDialogId);
        return led ? led->hwnd : nullptr;
    }
    unsigned Switched() const {
        const std::string w = hh_.Control().Command("wlan");
        const auto at = w.find("switched=");
        return at == std::string::npos ? ~0u : static_cast<unsigned>(std::stoul(w.substr(at + 9)));
    }

    emulator::testing::HandheldProcess hh_;
    ui::Operator op_;
    std::unique_ptr<ui::UiThread> run_;
    HWND dlg_ = nullptr;
};

TEST_F(WirelessOnAHandheld, APassShowsTheValuesAndOnlyTheLedQuestionEndsIt) {
    Run();
    ExpectPassed();
    auto page = op_.Refresh(dlg_);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->caption, u"802.11B Wireless Test");
    EXPECT_FALSE(Enabled(IDCANCEL));  // Exit
    EXPECT_EQ(Text(IDOK), u"Test Next Item");
    EXPECT_EQ(Result(), std::nullopt);

    ASSERT_NO_FATAL_FAILURE(AnswerLed(true));
    EXPECT_EQ(Result(), std::optional<TestResultCode>(0x80070000u));
}

TEST_F(WirelessOnAHandheld, WithoutDhcpAndWithLongTextsTheTypeSaysSoAndTheTextsAreCut) {
    SetDword(u"EnableDHCP", 0);
    // 24 characters and the terminator fill the 50 bytes: read, shown cut to 15.
    SetText(u"Domain", u"a-long-domain.example.io");
    // 25 characters fill the 50 bytes without a terminator: read whole, shown cut to 15.
    const std::u16string gateway = u"10.0.0.1-gateway-of-zelk!";
    HKEY k = TcpIp();
    RegSetValueExW(k, u"DhcpDefaultGateway", 0, REG_SZ,
                   reinterpret_cast<const BYTE*>(gateway.data()), 50);
    RegCloseKey(k);
    Run();
    EXPECT_EQ(Text(IDC_WIRELESS_LINK), u"Link OK");
    EXPECT_EQ(Text(IDC_WIRELESS_IP_TYPE), u"Not DHCP Mode");
    EXPECT_EQ(Text(IDC_WIRELESS_DOMAIN), u"a-long-domain.e");
    EXPECT_EQ(Text(IDC_WIRELESS_GATEWAY), u"10.0.0.1-gatewa");
    ASSERT_NO_FATAL_FAILURE(AnswerLed(false));
    EXPECT_EQ(Result(), std::optional<TestResultCode>(0x80070001u));

    // Values that cannot be read: no EnableDHCP, a domain longer than its 50 bytes, a gateway
    // that is no text. The link holds; the type says no DHCP, the texts are empty.
    DeleteValue(u"EnableDHCP");
    SetText(u"Domain", u"a-longer-domain.example.io");
    SetDword(u"DhcpDefaultGateway", 7);
    Run();
    EXPECT_EQ(Text(IDC_WIRELESS_LINK), u"Link OK");
    EXPECT_EQ(Text(IDC_WIRELESS_IP_TYPE), u"Not DHCP Mode");
    EXPECT_EQ(Text(IDC_WIRELESS_DOMAIN), u"");
    EXPECT_EQ(Text(IDC_WIRELESS_GATEWAY), u"");
    ASSERT_NO_FATAL_FAILURE(AnswerLed(true));
    EXPECT_EQ(Result(), std::optional<TestResultCode>(0x80070000u));
}

TEST_F(WirelessOnAHandheld, EachFailSaysWhyEnablesExitAndExitWritesTheFailCode) {
    const struct {
        const char* name;
        std::function<void(WirelessOnAHandheld&)> arrange;
        std::function<void(WirelessOnAHandheld&)> check;
    } cases[] = {
        {"module off", [](WirelessOnAHandheld& t) { t.Ctl("wlan module off"); },
         [](WirelessOnAHandheld& t) {
             EXPECT_EQ(t.Text(IDC_WIRELESS_STATUS), u"Please Power ON Wireless ");
             EXPECT_EQ(t.Text(IDC_WIRELESS_MAC), u"");
         }},
        {"no answer from SCP1", [](WirelessOnAHandheld& t) { t.Ctl("wlan fail SCP1 1"); },
         [](WirelessOnAHandheld& t) {
             EXPECT_EQ(t.Text(IDC_WIRELESS_STATUS), u"Detect Wireless ");
             EXPECT_EQ(t.Text(IDC_WIRELESS_MAC), u"Can not Detect");
             EXPECT_EQ(t.Text(IDC_WIRELESS_IP), u"");  // the TCP/IP values not looked at
             EXPECT_EQ(t.Text(IDC_WIRELESS_LINK), u"");
         }},
        {"no TCP/IP key",
         [](WirelessOnAHandheld&) {
             ASSERT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, kWirelessTcpIpKey), ERROR_SUCCESS);
         },
         [](WirelessOnAHandheld& t) {
             EXPECT_EQ(t.Text(IDC_WIRELESS_MAC), u"00-02-2d-4a-5b-6c");
             EXPECT_EQ(t.Text(IDC_WIRELESS_IP), u"Test Fail");
             EXPECT_EQ(t.Text(IDC_WIRELESS_LINK), u"");
         }},
        {"unknown host", [](WirelessOnAHandheld&) { SetText(u"DhcpIPAddress", u"10.0.0.6"); },
         [](WirelessOnAHandheld& t) { t.ExpectLinkFail(); }},
        {"no link", [](WirelessOnAHandheld& t) { t.Ctl("wlan link off"); },
         [](WirelessOnAHandheld& t) { t.ExpectLinkFail(); }},
        // An address that cannot be read, is empty or unassigned is never looked up.
        {"no IP value", [](WirelessOnAHandheld&) { DeleteValue(u"DhcpIPAddress"); },
         [](WirelessOnAHandheld& t) { t.ExpectLinkFail(); }},
        {"empty IP", [](WirelessOnAHandheld&) { SetText(u"DhcpIPAddress", u""); },
         [](WirelessOnAHandheld& t) { t.ExpectLinkFail(); }},
        {"IP 0.0.0.0", [](WirelessOnAHandheld&) { SetText(u"DhcpIPAddress", u"0.0.0.0"); },
         [](WirelessOnAHandheld& t) { t.ExpectLinkFail(); }},
        {"IP too long for its 50 bytes",
         [](WirelessOnAHandheld&) {
             SetText(u"DhcpIPAddress", u"10.0.0.5" + std::u16string(20, u' '));
         },
         [](WirelessOnAHandheld& t) { t.ExpectLinkFail(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(Defaults());
        ASSERT_NO_FATAL_FAILURE(c.arrange(*this));
        Run();
        c.check(*this);
        EXPECT_TRUE(Enabled(IDCANCEL));
        EXPECT_EQ(Text(IDOK), u"Retest");
        EXPECT_EQ(Result(), std::nullopt);
        ASSERT_TRUE(op_.Press(dlg_, IDCANCEL));
        EXPECT_EQ(run_->Wait(10s), IDOK);
        EXPECT_EQ(Result(), std::optional<TestResultCode>(0x80070001u));
        run_.reset();
    }
}

TEST_F(WirelessOnAHandheld, AFailThenTheModuleOnAndRetestPassesTheButtonStillReadsRetest) {
    Ctl("wlan fail SCP1 1");
    Run();
    EXPECT_EQ(Text(IDC_WIRELESS_MAC), u"Can not Detect");
    EXPECT_EQ(Text(IDOK), u"Retest");
    // Retest with the module switched off: another fail, which says so.
    Ctl("wlan module off");
    ASSERT_TRUE(op_.Press(dlg_, IDOK));
    ASSERT_TRUE(op_.WaitControl(dlg_, IDC_WIRELESS_STATUS,
                                [](const ui::ControlView& c) { return c.text == u"Please Power ON Wireless "; }));
    EXPECT_EQ(Text(IDOK), u"Retest");
    EXPECT_EQ(op_.Dialogs().size(), 1u);  // no LED question

    Ctl("wlan module on");
    ASSERT_TRUE(op_.Press(dlg_, IDOK));
    ASSERT_TRUE(op_.WaitControl(dlg_, IDC_WIRELESS_LINK,
                                [](const ui::ControlView& c) { return c.text == u"Link OK"; }));
    ExpectPassed();
    EXPECT_EQ(Text(IDOK), u"Retest");
    EXPECT_EQ(Result(), std::nullopt);
    // Now it leads to the LED question.
    ASSERT_NO_FATAL_FAILURE(AnswerLed(true));
    EXPECT_EQ(Result(), std::optional<TestResultCode>(0x80070000u));
}

// The LED question: Start starts the radio tool once a second, each start switching the module;
// Stop (and Esc) stop that and the question stays.
TEST_F(WirelessOnAHandheld, StartSwitchesTheModuleEveryTickUntilStop) {
    Run();
    ASSERT_TRUE(op_.Press(dlg_, IDOK));
    HWND led = Led();
    ASSERT_TRUE(led);
    auto question = op_.Refresh(led);
    ASSERT_TRUE(question);
    EXPECT_EQ(question->caption, u"802.11B LED Test");
    const unsigned before = Switched();
    ASSERT_NE(before, ~0u);
    ASSERT_TRUE(op_.Press(led, IDOK));  // Start
    ASSERT_TRUE(platform::testing::WaitReal([&] { return Switched() >= before + 3; }, 30s));
    ASSERT_TRUE(op_.Press(led, IDCANCEL));  // Stop
    // The tool's last starts may still be on their way; then three periods without a tick.
    unsigned stopped = Switched();
    for (unsigned seen = ~0u; seen != stopped;) {
        seen = stopped;
        Sleep(3 * kWirelessLedPeriod);
        stopped = Switched();
    }
    ASSERT_TRUE(op_.Refresh(led));  // still open

    ASSERT_TRUE(op_.Press(led, IDOK));  // Start again
    ASSERT_TRUE(platform::testing::WaitReal([&] { return Switched() >= stopped + 2; }, 30s));
    ASSERT_TRUE(op_.Escape(led));  // Esc stops as Stop does
    EXPECT_TRUE(op_.Refresh(led));
    ASSERT_TRUE(op_.Press(led, IDC_WLED_FAIL));  // while nothing runs
    EXPECT_EQ(run_->Wait(10s), IDOK);
    EXPECT_EQ(Result(), std::optional<TestResultCode>(0x80070001u));
}

// The LED question's period, on the platform clock: each start of the radio tool is kept with its
// time. The first comes a period after Start, and the ticks follow one period apart (the shortest
// gap is looked at: a busy machine only ever makes a gap longer).
class TimedLed : public CWirelessLedDlg {
  public:
    void SwitchRadio() override {
        std::lock_guard lock(mutex);
        ticks.push_back(GetTickCount());
    }
    std::vector<DWORD> Ticks() {
        std::lock_guard lock(mutex);
        return ticks;
    }
    std::mutex mutex;
    std::vector<DWORD> ticks;
};

TEST_F(WirelessOnAHandheld, TheLedQuestionStartsTheRadioToolOncePerSecond) {
    platform::testing::ScopedClockSpeed speed(2);  // a period of half a second, real time
    TimedLed led;
    ui::UiThread run([&led] { return led.DoModal(); });
    auto dlg = op_.WaitForDialogId(kWirelessLedDialogId);
    ASSERT_TRUE(dlg);
    const DWORD pressed = GetTickCount();
    ASSERT_TRUE(op_.Press(dlg->hwnd, IDOK));  // Start
    ASSERT_TRUE(platform::testing::WaitReal([&] { return led.Ticks().size() >= 5; }, 60s));
    ASSERT_TRUE(op_.Press(dlg->hwnd, IDCANCEL));  // Stop
    const std::vector<DWORD> ticks = led.Ticks();
    EXPECT_GE(ticks[0] - pressed, 980u);
    DWORD shortest = ~0u;
    for (std::size_t i = 1; i < ticks.size(); ++i)
        shortest = std::min<DWORD>(shortest, ticks[i] - ticks[i - 1]);
    EXPECT_GE(shortest, 950u);
    EXPECT_LE(shortest, 1500u);
    ASSERT_TRUE(op_.Press(dlg->hwnd, IDC_WLED_PASS));
    EXPECT_EQ(run.Wait(10s), IDOK);
}

// The verdict of the LED question's ends: Pass, Fail, and an end of neither (nothing written).
class LedEnd : public CWirelessDlg {
  public:
    explicit LedEnd(INT_PTR end) : end_(end) {}
    INT_PTR RunLedTest() override { return end_; }

  private:
    INT_PTR end_;
};

TEST_F(WirelessOnAHandheld, OnlyPassAndFailOfTheLedQuestionWriteAVerdict) {
    const std::pair<INT_PTR, std::optional<TestResultCode>> cases[] = {
        {IDOK, 0x80070000u}, {IDCANCEL, 0x80070001u}, {-1, std::nullopt}, {7, std::nullopt}};
    for (const auto& [end, code] : cases) {
        SCOPED_TRACE(end);
        DeleteResult(kWirelessItem);
        ui::UiThread run([end = end] { return LedEnd(end).DoModal(); });
        auto dlg = op_.WaitForDialogId(kWirelessTestDialogId);
        ASSERT_TRUE(dlg);
        ASSERT_TRUE(op_.WaitControl(dlg->hwnd, IDC_WIRELESS_LINK,
                                    [](const ui::ControlView& c) { return c.text == u"Link OK"; }));
        ASSERT_TRUE(op_.Press(dlg->hwnd, IDOK));
        EXPECT_EQ(run.Wait(10s), IDOK);
        EXPECT_EQ(Result(), code);
    }
}

}  // namespace
