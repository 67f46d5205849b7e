// Wireless on a running handheld, as a person tries it: Veta's "802.11B" row runs it (installed
// under the row's program name, "\Veta\Wlantest11.exe"), or "handheld ctl run" does. The WLAN
// module is set with "handheld ctl wlan ...", the adapter's TCP/IP values in the handheld's
// registry. A pass leads to the LED question, whose Start starts the radio tool each second
// (`wlanswitch=N` in "handheld ctl status"); each fail says why, and Exit or Retest follow.
#include <gtest/gtest.h>

#include <functional>

#include "tests/suite/suite_handheld.h"

namespace {

constexpr char16_t kItem[] = u"Software\\Kambrel\\VETA\\802.11B";
constexpr char16_t kTcpIp[] = u"Comm\\Zoraz1\\Parms\\TcpIp";
constexpr char kWireless[] = "\\Veta\\Wireless.exe";

class WirelessOnTheHandheld : public ::testing::Test {
  public:  // the case table's steps use these too
    void SetUp() override {
        ASSERT_TRUE(hh_.Start());
        ASSERT_TRUE(hh_.PutFile(WIRELESS_PROGRAM, "Veta/Wireless.exe"));
        ASSERT_TRUE(hh_.Control().Ok("wlan mac 00022d4a5b6c"));
        ASSERT_TRUE(hh_.Control().Ok("wlan host 10.0.0.5 pda.zelk.example"));
        Adapter();
    }
    void TearDown() override { hh_.Stop(); }

    // The adapter's values as a DHCP lease leaves them.
    void Adapter() const {
        ASSERT_TRUE(hh_.SetString(HKEY_LOCAL_MACHINE, kTcpIp, u"DhcpIPAddress", u"10.0.0.5"));
        ASSERT_TRUE(hh_.SetString(HKEY_LOCAL_MACHINE, kTcpIp, u"Domain", u"zelk.example"));
        ASSERT_TRUE(hh_.SetString(HKEY_LOCAL_MACHINE, kTcpIp, u"DhcpDefaultGateway", u"10.0.0.1"));
        ASSERT_TRUE(hh_.SetDword(HKEY_LOCAL_MACHINE, kTcpIp, u"EnableDHCP", 1));
    }
    void Run(const char* program = kWireless) const {
        std::string path = program;
        for (char& c : path)
            if (c == '\\') c = '/';
        ASSERT_EQ(hh_.Control().Command("run " + path).rfind("ok pid=", 0), 0u);
        ASSERT_TRUE(hh_.InFront(program)) << hh_.Control().Command("front");
    }
    bool Ended(const char* program = kWireless) const {
        return hh_.WaitFor([&] { return hh_.LacksProgram(std::string(program) + "|"); });
    }
    std::optional<DWORD> Result() const { return hh_.Dword(HKEY_CURRENT_USER, kItem, u"Result"); }
    unsigned Switched() const {
        const std::string s = hh_.Control().Command("status");
        const auto at = s.find("wlanswitch=");
        return at == std::string::npos ? ~0u : static_cast<unsigned>(std::stoul(s.substr(at + 11)));
    }
    void Screenshot(const std::string& name) const {
        ASSERT_TRUE(hh_.Control().Ok("screenshot " + (hh_.StateDir() / name).string()));
    }
    // The LED question, once "Test Next Item" or the passing "Retest" opened it.
    void AnswerLed(bool pass) const {
        ASSERT_TRUE(hh_.FindOnScreen("Wireless LED Blink."));
        const unsigned before = Switched();
        ASSERT_NE(before, ~0u);
        ASSERT_TRUE(hh_.TapLowestLabel("Start"));
        // Each tick starts the radio tool, which switches the module.
        EXPECT_TRUE(hh_.WaitFor([&] { return Switched() >= before + 2; }));
        ASSERT_TRUE(hh_.TapLowestLabel("Stop"));
        ASSERT_TRUE(hh_.TapLabel(pass ? "Pass" : "Fail"));
    }

    suite_e2e::SuiteHandheld hh_;
};

TEST_F(WirelessOnTheHandheld, VetaRunsItAPassLeadsToTheLedQuestionAndItsPassIsRecorded) {
    ASSERT_TRUE(hh_.PutFile(WIRELESS_PROGRAM, "Veta/Wlantest11.exe"));
    ASSERT_TRUE(hh_.PutFile(VETA_PROGRAM, "Veta/Veta.exe"));
    ASSERT_TRUE(hh_.PutFile(LINKPROBE_LIBRARY, "Veta/Linkprobe.dll"));  // Veta imports it
    ASSERT_TRUE(hh_.Control().Ok("run \\Veta\\Veta.exe"));
    ASSERT_TRUE(hh_.FindOnScreen("802.11B"));
    ASSERT_TRUE(hh_.StartFromVeta("\\Veta\\Wlantest11.exe")) << hh_.Control().Command("front");

    EXPECT_TRUE(hh_.LineShows("MAC", "00-02-2d-4a-5b-6c"));
    EXPECT_TRUE(hh_.LineShows("IP Address", "10.0.0.5"));
    EXPECT_TRUE(hh_.LineShows("IP Type", "DHCP Mode"));
    EXPECT_TRUE(hh_.LineShows("Status", "Link OK"));
    EXPECT_TRUE(hh_.LineShows("Domain", "zelk.example"));
    EXPECT_TRUE(hh_.LineShows("GateWay", "10.0.0.1"));
    EXPECT_TRUE(hh_.FindOnScreen("Detect Wireless"));
    Screenshot("wireless-pass.png");
    // Exit is disabled while the card passes: a tap on it does nothing.
    const auto exit = hh_.FindOnScreen("Exit");
    ASSERT_TRUE(exit);
    EXPECT_FALSE(hh_.Tap(exit->first + 4, exit->second + 4));
    EXPECT_NE(hh_.LastTapAnswer().find("ok nothing"), std::string::npos) << hh_.LastTapAnswer();
    EXPECT_TRUE(hh_.InFront("\\Veta\\Wlantest11.exe"));
    EXPECT_EQ(Result(), std::nullopt);
    ASSERT_TRUE(hh_.TapLabel("Test Next Item"));
    ASSERT_NO_FATAL_FAILURE(AnswerLed(true));
    ASSERT_TRUE(Ended("\\Veta\\Wlantest11.exe"));
    EXPECT_EQ(Result(), 0x80070000u);
    ASSERT_TRUE(hh_.InFront("\\Veta\\Veta.exe")) << hh_.Control().Command("front");
}

// A person with the handheld alone: without the adapter's values the test fails ("Test Fail");
// "handheld ctl reg set" gives it a lease as the README says, and Retest reaches the pass path,
// the LED question (its caption in sight) and its Pass.
TEST_F(WirelessOnTheHandheld, ALeaseSetWithCtlRegLetsAPersonReachThePassAndTheLedQuestion) {
    ASSERT_TRUE(hh_.Control().Ok("reg delete Comm/Zoraz1/Parms/TcpIp"));
    Run();
    EXPECT_TRUE(hh_.LineShows("IP Address", "Test Fail"));
    ASSERT_TRUE(hh_.FindOnScreen("Retest"));
    for (const char* value : {"DhcpIPAddress sz 10.0.0.5", "Domain sz zelk.example",
                              "DhcpDefaultGateway sz 10.0.0.1", "EnableDHCP dword 1"})
        ASSERT_TRUE(hh_.Control().Ok(std::string("reg set Comm/Zoraz1/Parms/TcpIp ") + value))
            << value;
    EXPECT_EQ(hh_.Control().Command("reg get Comm/Zoraz1/Parms/TcpIp DhcpIPAddress"),
              "ok type=sz value=10.0.0.5");
    ASSERT_TRUE(hh_.TapLabel("Retest"));
    EXPECT_TRUE(hh_.LineShows("Status", "Link OK"));
    EXPECT_TRUE(hh_.LineShows("IP Address", "10.0.0.5"));
    EXPECT_TRUE(hh_.LineShows("Domain", "zelk.example"));
    EXPECT_TRUE(hh_.LineShows("GateWay", "10.0.0.1"));
    EXPECT_TRUE(hh_.LineShows("IP Type", "DHCP Mode"));
    ASSERT_TRUE(hh_.TapLabel("Retest"));  // a pass leaves the button's text: it opens the question
    // The question's caption stands whole on the screen, below the task bar.
    const auto caption = hh_.FindOnScreen("802.11B LED Test", {255, 255, 255},
                                          suite_e2e::ScreenRgb(0, 0, 128));
    ASSERT_TRUE(caption) << "no caption in sight";
    Screenshot("wireless-led-question.png");
    ASSERT_NO_FATAL_FAILURE(AnswerLed(true));
    ASSERT_TRUE(Ended());
    EXPECT_EQ(Result(), 0x80070000u);
}

TEST_F(WirelessOnTheHandheld, TheModuleOffFailsUntilRetestFindsItOnAndTheButtonKeepsItsText) {
    ASSERT_TRUE(hh_.Control().Ok("wlan module off"));
    Run();
    ASSERT_TRUE(hh_.FindOnScreen("Please Power ON Wireless"));
    ASSERT_TRUE(hh_.FindOnScreen("Retest"));
    Screenshot("wireless-module-off.png");

    ASSERT_TRUE(hh_.Control().Ok("wlan module on"));
    ASSERT_TRUE(hh_.TapLabel("Retest"));
    EXPECT_TRUE(hh_.LineShows("Status", "Link OK"));
    EXPECT_TRUE(hh_.FindOnScreen("Detect Wireless"));
    EXPECT_TRUE(hh_.FindOnScreen("Retest"));  // the button keeps its text
    EXPECT_EQ(Result(), std::nullopt);
    ASSERT_TRUE(hh_.TapLabel("Retest"));
    ASSERT_NO_FATAL_FAILURE(AnswerLed(false));
    ASSERT_TRUE(Ended());
    EXPECT_EQ(Result(), 0x80070001u);
}

TEST_F(WirelessOnTheHandheld, EachFailSaysWhyAndExitRecordsTheFail) {
    const struct {
        const char* name;
        std::function<void(const WirelessOnTheHandheld&)> arrange;
        std::vector<std::pair<std::string, std::string>> lines;  // label, value
        const char* status = "Detect Wireless";                  // the line under the boxes
    } cases[] = {
        {"module off",
         [](const WirelessOnTheHandheld& t) { ASSERT_TRUE(t.hh_.Control().Ok("wlan module off")); },
         {},
         "Please Power ON Wireless"},
        {"no answer from SCP1",
         [](const WirelessOnTheHandheld& t) {
             ASSERT_TRUE(t.hh_.Control().Ok("wlan fail SCP1 1"));
         },
         {{"MAC", "Can not Detect"}}},
        {"no TCP/IP key",
         [](const WirelessOnTheHandheld& t) {
             ASSERT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, kTcpIp), ERROR_SUCCESS);
         },
         {{"MAC", "00-02-2d-4a-5b-6c"}, {"IP Address", "Test Fail"}}},
        {"a host the network does not name",
         [](const WirelessOnTheHandheld& t) {
             ASSERT_TRUE(
                 t.hh_.SetString(HKEY_LOCAL_MACHINE, kTcpIp, u"DhcpIPAddress", u"10.0.0.6"));
         },
         {{"Status", "Link Fail"},
          {"IP Address", "Unknown"},
          {"IP Type", "Unknown"},
          {"Domain", "Unknown"},
          {"GateWay", "Unknown"}}},
        {"no link",
         [](const WirelessOnTheHandheld& t) { ASSERT_TRUE(t.hh_.Control().Ok("wlan link off")); },
         {{"Status", "Link Fail"}, {"IP Address", "Unknown"}}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(hh_.SetDword(HKEY_CURRENT_USER, kItem, u"Result", 0));
        ASSERT_NO_FATAL_FAILURE(Adapter());
        ASSERT_TRUE(hh_.Control().Ok("wlan link on"));
        ASSERT_TRUE(hh_.Control().Ok("wlan module on"));
        ASSERT_NO_FATAL_FAILURE(c.arrange(*this));
        Run();
        EXPECT_TRUE(hh_.FindOnScreen(c.status));
        for (const auto& [label, value] : c.lines)
            EXPECT_TRUE(hh_.LineShows(label, value)) << label;
        ASSERT_TRUE(hh_.FindOnScreen("Retest"));
        Screenshot("wireless-fail-" + std::to_string(n++) + ".png");
        ASSERT_TRUE(hh_.TapLabel("Exit"));
        ASSERT_TRUE(Ended()) << hh_.LastTapAnswer();
        EXPECT_EQ(Result(), 0x80070001u);
    }
}

TEST_F(WirelessOnTheHandheld, WithoutDhcpTheTypeSaysSoAndTheLedQuestionsFailIsRecorded) {
    ASSERT_TRUE(hh_.SetDword(HKEY_LOCAL_MACHINE, kTcpIp, u"EnableDHCP", 0));
    Run();
    EXPECT_TRUE(hh_.LineShows("IP Type", "Not DHCP Mode"));
    EXPECT_TRUE(hh_.LineShows("Status", "Link OK"));
    ASSERT_TRUE(hh_.TapLabel("Test Next Item"));
    ASSERT_NO_FATAL_FAILURE(AnswerLed(false));
    ASSERT_TRUE(Ended());
    EXPECT_EQ(Result(), 0x80070001u);
}

}  // namespace
