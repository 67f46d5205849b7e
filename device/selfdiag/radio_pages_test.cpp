// Veta's Wireless and USB Link tabs in this process, on a handheld state folder with the WLAN
// module's vendor library in "\Windows": what Test shows for the adapter's TCP/IP values and the
// scan, what a missing library or export and bad registry values do, and the USB report; the test
// build's 802.11b tab: what Start shows, where it stops, the link check and the LED question.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "device/selfdiag/led_dialogs.h"
#include "device/selfdiag/radio_support.h"
#include "device/selfdiag/self_diag_dlg.h"
#include "device/selfdiag/test_result_dlg.h"
#include "device/selfdiag/usb_sync_page.h"
#include "device/selfdiag/wireless2_page.h"
#include "device/selfdiag/wireless_page.h"
#include "emulator/testing/temp_handheld.h"
#include "emulator/wlan_module.h"
#include "platform/registry/registry.h"
#include "platform/testing/child_process.h"
#include "platform/ui/operator.h"

namespace {

using emulator::WlanSettings;

class RadioPagesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(hh_.Boot());
        ASSERT_TRUE(platform::registry::UseHive(hh_.State().RegistryFile().string()));
        std::filesystem::create_directories(hh_.State().FsRoot() / "Veta");
        std::filesystem::copy_file(WAAGS46_LIBRARY, Windows("WAAGS46.DLL"));
        SetDword(kCardDetectKey, u"nCF_CD", 0);  // the module powered
        Module([](WlanSettings& s) { s.mac = {0x00, 0x11, 0x22, 0xAA, 0xBB, 0xCC}; });
    }
    void TearDown() override {
        if (thread_ && main_) {
            PostMessageW(main_, WM_CLOSE, 0, 0);
            if (auto box = op_.WaitForMessageBox(u"Finish Test")) op_.Press(box->hwnd, IDNO);
            thread_->Wait(std::chrono::seconds(30));
        }
    }
    std::filesystem::path Windows(const char* name) const {
        return hh_.State().FsRoot() / "Windows" / name;
    }
    void Module(const std::function<void(WlanSettings&)>& change) {
        ASSERT_TRUE(emulator::WlanModule(hh_.Dir()).Update(change, nullptr));
    }
    static void SetDword(LPCWSTR key, LPCWSTR name, DWORD value) {
        HKEY k;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  &k, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExW(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
        RegCloseKey(k);
    }
    static void SetText(LPCWSTR key, LPCWSTR name, const std::u16string& text) {
        HKEY k;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  &k, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                       static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
        RegCloseKey(k);
    }
    static void AdapterValues(LPCWSTR key) {
        SetText(key, u"DhcpIPAddress", u"10.0.0.5");
        SetText(key, u"Domain", u"zelk.example");
        SetText(key, u"DhcpDefaultGateway", u"10.0.0.1");
        SetDword(key, u"EnableDHCP", 1);
    }

    // Veta's main dialog with its full sheet, on the tab of this caption.
    void Open(std::u16string_view tab, int templateId, LANGID language = 0) {
        dlg_ = std::make_unique<CSelfDiagDlg>();
        dlg_->m_nMode = SHEET_MODE_FULL;
        dlg_->m_bEngineering = engineering_;
        thread_ = std::make_unique<ui::UiThread>([dlg = dlg_.get()] { return dlg->DoModal(); });
        auto main = op_.WaitForDialogId(kMainDialogId);
        ASSERT_TRUE(main);
        main_ = main->hwnd;
        auto sheet = op_.WaitFor([&](const ui::DialogView& d) {
            return d.parent == main_ && d.caption == u"VETA" && TabOf(d) &&
                   TabOf(d)->items.size() >= 3;
        });
        ASSERT_TRUE(sheet);
        tabs_ = TabOf(*sheet)->items;
        const ui::ControlView* tabs = TabOf(*sheet);
        int index = -1;
        for (std::size_t i = 0; i < tabs->items.size(); ++i)
            if (tabs->items[i] == tab) index = static_cast<int>(i);
        ASSERT_GE(index, 0) << "no tab";
        ASSERT_TRUE(op_.SelectTab(sheet->hwnd, tabs->id, index));
        auto page =
            op_.WaitFor([&](const ui::DialogView& d) { return d.templateId == templateId; });
        ASSERT_TRUE(page);
        page_ = page->hwnd;
    }
    static const ui::ControlView* TabOf(const ui::DialogView& d) {
        for (const ui::ControlView& c : d.controls)
            if (c.kind == ui::ControlKind::Tab) return &c;
        return nullptr;
    }
    std::u16string Text(int id) {
        auto page = op_.Refresh(page_);
        if (!page) return u"?";
        for (const ui::ControlView& c : page->controls)
            if (c.id == id) return c.text;
        return u"?";
    }
    // Test, and the page once it is done: the domain read from `key` (a fresh text each run)
    // shown, and Test enabled again.
    void RunTest(LPCWSTR key = kTcpIpKey) {
        const std::u16string marker =
            u"run" + std::u16string(1, static_cast<char16_t>(u'a' + runs_++));
        SetText(key, u"Domain", marker);
        ASSERT_TRUE(op_.Press(page_, IDC_WL_TEST));
        ASSERT_TRUE(op_.WaitControl(page_, IDC_WL_DOMAIN,
                                    [&](const ui::ControlView& c) { return c.text == marker; }));
        ASSERT_TRUE(op_.WaitControl(page_, IDC_WL_TEST,
                                    [](const ui::ControlView& c) { return c.enabled; }));
    }
    // Whether the full-screen verdict `dlg` paints `word` ("PASS" or "FAIL").
    bool VerdictSays(HWND dlg, const std::u16string& word) {
        return op_.WaitUntil([&] {
            auto view = op_.Refresh(dlg);
            if (!view) return false;
            for (const ui::PaintOp& p : view->paintOps)
                if (p.kind == ui::PaintOp::Kind::Text && p.text == word) return true;
            return false;
        });
    }
    // Answers a "LoadLibrary failed" box.
    void AnswerLoadFailure() {
        auto box = op_.WaitForMessageBox(u"DllLoad");
        ASSERT_TRUE(box);
        EXPECT_EQ(box->MessageText(), u"LoadLibrary failed");
        ASSERT_TRUE(op_.Answer(box->hwnd, IDOK));
    }
    int runs_ = 0;
    bool engineering_ = false;  // the test build's sheet
    std::vector<std::u16string> tabs_;  // the sheet's tabs as Open found them

    emulator::testing::TempHandheld hh_;
    ui::Operator op_{std::chrono::seconds(20)};
    std::unique_ptr<CSelfDiagDlg> dlg_;
    std::unique_ptr<ui::UiThread> thread_;
    HWND main_ = nullptr;
    HWND page_ = nullptr;
};

TEST_F(RadioPagesTest, TestShowsTheFirstKeysValuesTheLinkAndTheMac) {
    AdapterValues(kTcpIpKey);
    ASSERT_NO_FATAL_FAILURE(Open(u"Wireless", kWirelessDialogId));
    EXPECT_TRUE(op_.WaitControl(page_, IDC_WL_POWER,
                                [](const ui::ControlView& c) { return c.text == u"ON"; }));
    EXPECT_EQ(Text(IDC_WL_MAC), u"00.11.22.aa.bb.cc");  // shown at once: the module is powered
    ASSERT_NO_FATAL_FAILURE(RunTest());
    EXPECT_EQ(Text(IDC_WL_IP), u"10.0.0.5");
    EXPECT_EQ(Text(IDC_WL_GATEWAY), u"10.0.0.1");
    EXPECT_EQ(Text(IDC_WL_DHCP), u"DHCP Mode");
    EXPECT_EQ(Text(IDC_WL_LINK), u"Link OK ");
    EXPECT_EQ(Text(IDC_WL_MAC), u"00.11.22.aa.bb.cc");
}

// The link verdict of a scan that worked: no network at all is a link, and so is any count of
// networks, whatever the first record asked for says.
TEST_F(RadioPagesTest, TheLinkFollowsTheScan) {
    struct Case {
        const char* what;
        std::function<void(WlanSettings&)> module;
        const char16_t* link;
    };
    const Case cases[] = {
        {"three networks", [](WlanSettings& s) { s.networks = 3; }, u"Link OK "},
        {"no network", [](WlanSettings& s) { s.networks = 0; }, u"Link OK "},
        {"its first result fails",
         [](WlanSettings& s) {
             s.networks = 3;
             s.failures["WLScanNetworkResultGet"] = 1;
         },
         u"Link OK "},
        {"one network", [](WlanSettings& s) { s.networks = 1; }, u"Link OK "},
    };
    SetText(kTcpIpKeyOdim, u"DhcpIPAddress", u"10.0.0.9");  // found in the second key alone
    ASSERT_NO_FATAL_FAILURE(Open(u"Wireless", kWirelessDialogId));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Module(c.module);
        ASSERT_NO_FATAL_FAILURE(RunTest(kTcpIpKeyOdim));
        EXPECT_EQ(Text(IDC_WL_IP), u"10.0.0.9");
        EXPECT_EQ(Text(IDC_WL_LINK), c.link);
        EXPECT_EQ(Text(IDC_WL_DHCP), u"Not DHCP Mode");
    }
    // The results are asked for until one fails: of two failures set, one is taken.
    Module([](WlanSettings& s) {
        s.networks = 3;
        s.failures["WLScanNetworkResultGet"] = 2;
    });
    ASSERT_NO_FATAL_FAILURE(RunTest(kTcpIpKeyOdim));
    EXPECT_EQ(Text(IDC_WL_LINK), u"Link OK ");
    WlanSettings now;
    ASSERT_TRUE(emulator::WlanModule(hh_.Dir()).Load(&now, nullptr));
    EXPECT_EQ(now.failures["WLScanNetworkResultGet"], 1u);
}

// With the module powered and its adapter off (D4), Test powers the adapter up before it reads:
// the scan and the MAC query work, and the module is left alone (no radio tool).
TEST_F(RadioPagesTest, TestPowersAnAdapterThatIsOffBeforeItScans) {
    AdapterValues(kTcpIpKey);
    ASSERT_NO_FATAL_FAILURE(Open(u"Wireless", kWirelessDialogId));
    Module([](WlanSettings& s) { s.adapter = D4; });
    ASSERT_NO_FATAL_FAILURE(RunTest());
    EXPECT_EQ(Text(IDC_WL_LINK), u"Link OK ");
    EXPECT_EQ(Text(IDC_WL_MAC), u"00.11.22.aa.bb.cc");
    EXPECT_EQ(Text(IDC_WL_POWER), u"ON");
    WlanSettings now;
    ASSERT_TRUE(emulator::WlanModule(hh_.Dir()).Load(&now, nullptr));
    EXPECT_EQ(now.adapter, D0);
    EXPECT_EQ(now.switched, 0u);
}

// Mend: a scan that fails is "Link Failed", also when it left the count of networks at 0 (which
// would otherwise pass as "no network at all"), as it does when the adapter cannot scan.
TEST_F(RadioPagesTest, MendAFailedScanIsNoLinkEvenWithNoNetworkCounted) {
    AdapterValues(kTcpIpKey);
    ASSERT_NO_FATAL_FAILURE(Open(u"Wireless", kWirelessDialogId));
    for (unsigned networks : {0u, 2u}) {
        SCOPED_TRACE(networks);
        Module([&](WlanSettings& s) {
            s.networks = networks;
            s.failures["WLScanNetworkGet"] = 1;
        });
        ASSERT_NO_FATAL_FAILURE(RunTest());
        EXPECT_EQ(Text(IDC_WL_LINK), u"Link Failed");
        Module([](WlanSettings&) {});
        ASSERT_NO_FATAL_FAILURE(RunTest());
        EXPECT_EQ(Text(IDC_WL_LINK), u"Link OK ");
    }
}

// Mend: a MAC query that fails shows no address, not six zero bytes as if the adapter had them;
// the next query that works shows it again.
TEST_F(RadioPagesTest, MendAMacTheLibraryCannotReadShowsNoAddress) {
    AdapterValues(kTcpIpKey);
    ASSERT_NO_FATAL_FAILURE(Open(u"Wireless", kWirelessDialogId));
    EXPECT_EQ(Text(IDC_WL_MAC), u"00.11.22.aa.bb.cc");
    Module([](WlanSettings& s) { s.failures["WLOwnMACAddressGet"] = 1; });
    ASSERT_NO_FATAL_FAILURE(RunTest());
    EXPECT_EQ(Text(IDC_WL_MAC), u"");
    EXPECT_EQ(Text(IDC_WL_LINK), u"Link OK ");
    ASSERT_NO_FATAL_FAILURE(RunTest());
    EXPECT_EQ(Text(IDC_WL_MAC), u"00.11.22.aa.bb.cc");
}

TEST_F(RadioPagesTest, WithoutAnIpThereIsNoScanAndBadValuesAreNoAddress) {
    ASSERT_NO_FATAL_FAILURE(Open(u"Wireless", kWirelessDialogId));
    // A scan would use up the failure: none is made.
    Module([](WlanSettings& s) { s.failures["WLScanNetworkGet"] = 1; });
    ASSERT_NO_FATAL_FAILURE(RunTest());
    EXPECT_EQ(Text(IDC_WL_IP), u"Not connected");
    EXPECT_EQ(Text(IDC_WL_LINK), u"");
    WlanSettings now;
    ASSERT_TRUE(emulator::WlanModule(hh_.Dir()).Load(&now, nullptr));
    EXPECT_EQ(now.failures["WLScanNetworkGet"], 1u);
    EXPECT_EQ(Text(IDC_WL_MAC), u"00.11.22.aa.bb.cc");

    // Too long for its 64 bytes, or not text: no address, nothing read past the buffer.
    SetText(kTcpIpKey, u"DhcpIPAddress", std::u16string(40, u'1'));
    SetText(kTcpIpKey, u"EnableDHCP", u"1");
    ASSERT_NO_FATAL_FAILURE(RunTest());
    EXPECT_EQ(Text(IDC_WL_IP), u"Not connected");
    EXPECT_EQ(Text(IDC_WL_DHCP), u"Not DHCP Mode");
    SetDword(kTcpIpKey, u"DhcpIPAddress", 5);
    ASSERT_NO_FATAL_FAILURE(RunTest());
    EXPECT_EQ(Text(IDC_WL_IP), u"Not connected");
    // 31 characters and the terminator fit.
    SetText(kTcpIpKey, u"DhcpIPAddress", std::u16string(31, u'2'));
    ASSERT_NO_FATAL_FAILURE(RunTest());
    EXPECT_EQ(Text(IDC_WL_IP), std::u16string(31, u'2'));
    EXPECT_EQ(Text(IDC_WL_MAC), u"00.11.22.aa.bb.cc");
}

TEST_F(RadioPagesTest, AMissingLibraryIsSaidOncePerUseAndOneWithoutItsFunctionsIsNeverCalled) {
    AdapterValues(kTcpIpKey);
    std::filesystem::remove(Windows("WAAGS46.DLL"));
    // The page's start shows the MAC: the first use.
    dlg_ = std::make_unique<CSelfDiagDlg>();
    dlg_->m_nMode = SHEET_MODE_FULL;
    thread_ = std::make_unique<ui::UiThread>([dlg = dlg_.get()] { return dlg->DoModal(); });
    auto main = op_.WaitForDialogId(kMainDialogId);
    ASSERT_TRUE(main);
    main_ = main->hwnd;
    auto sheet = op_.WaitFor([&](const ui::DialogView& d) {
        return d.parent == main_ && d.caption == u"VETA" && TabOf(d) && TabOf(d)->items.size() >= 3;
    });
    ASSERT_TRUE(sheet);
    int index = -1;
    for (std::size_t i = 0; i < TabOf(*sheet)->items.size(); ++i)
        if (TabOf(*sheet)->items[i] == u"Wireless") index = static_cast<int>(i);
    ASSERT_TRUE(op_.SelectTab(sheet->hwnd, TabOf(*sheet)->id, index));
    ASSERT_NO_FATAL_FAILURE(AnswerLoadFailure());
    auto page =
        op_.WaitFor([&](const ui::DialogView& d) { return d.templateId == kWirelessDialogId; });
    ASSERT_TRUE(page);
    page_ = page->hwnd;

    // Test: one box for the scan, one for the MAC; no call through a null address.
    SetText(kTcpIpKey, u"Domain", u"nolib");
    ASSERT_TRUE(op_.Press(page_, IDC_WL_TEST));
    ASSERT_NO_FATAL_FAILURE(AnswerLoadFailure());
    ASSERT_NO_FATAL_FAILURE(AnswerLoadFailure());
    ASSERT_TRUE(
        op_.WaitControl(page_, IDC_WL_TEST, [](const ui::ControlView& c) { return c.enabled; }));
    EXPECT_EQ(Text(IDC_WL_DOMAIN), u"nolib");
    EXPECT_EQ(Text(IDC_WL_LINK), u"Link Failed");
    EXPECT_EQ(Text(IDC_WL_MAC), u"");
    for (const ui::DialogView& d : op_.Dialogs()) EXPECT_NE(d.caption, u"DllLoad");

    // A library of the name that exports none of the functions: loaded, never called.
    std::filesystem::copy_file(NOTE_PRJ_LIBRARY, Windows("WAAGS46.DLL"));
    ASSERT_NO_FATAL_FAILURE(RunTest());
    EXPECT_EQ(Text(IDC_WL_LINK), u"Link Failed");
    EXPECT_EQ(Text(IDC_WL_MAC), u"");
}

// A library that lacks one of the five functions: the tab goes on with the four it has, and what
// needs the missing one comes out as if it had failed.
TEST_F(RadioPagesTest, ALibraryLackingOneFunctionServesWithTheOthers) {
    struct Case {
        const char* lacking;
        std::u16string link, mac;
    };
    const std::u16string mac = u"02.00.5e.10.20.30";
    const Case cases[] = {
        {"WLConnect", u"Link OK ", mac},
        {"WLDisconnect", u"Link OK ", mac},
        {"WLOwnMACAddressGet", u"Link OK ", u""},
        {"WLScanNetworkGet", u"Link Failed", mac},
        {"WLScanNetworkResultGet", u"Link Failed", mac},
    };
    AdapterValues(kTcpIpKey);
    ASSERT_NO_FATAL_FAILURE(Open(u"Wireless", kWirelessDialogId));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lacking);
        std::filesystem::remove(Windows("WAAGS46.DLL"));
        std::filesystem::copy_file(std::string(WL_LACKING_DIR) + "/" + c.lacking + ".dll",
                                   Windows("WAAGS46.DLL"));
        ASSERT_NO_FATAL_FAILURE(RunTest());
        EXPECT_EQ(Text(IDC_WL_LINK), c.link);
        EXPECT_EQ(Text(IDC_WL_MAC), c.mac);
    }
    for (const ui::DialogView& d : op_.Dialogs()) EXPECT_NE(d.caption, u"DllLoad");
}

// The 802.11b tab of the test build, on the adapter "STARG1": its TCP/IP key and its reverse
// host entry.
class Wireless2PageTest : public RadioPagesTest {
  protected:
    void SetUp() override {
        RadioPagesTest::SetUp();
        engineering_ = true;
    }
    static void StargValues() {
        SetText(kStargTcpIpKey, u"DhcpIPAddress", u"10.0.0.5");
        SetText(kStargTcpIpKey, u"Domain", u"zelk.example");
        SetText(kStargTcpIpKey, u"DhcpDefaultGateway", u"10.0.0.1");
        SetDword(kStargTcpIpKey, u"EnableDHCP", 1);
    }
    void NameHost(std::uint32_t address, const std::string& name) {
        Module([&](WlanSettings& s) { s.hosts[address] = name; });
    }
    // Start, and the page once `done` holds for its control `id`.
    void Start(int id, const std::u16string& done) {
        ASSERT_TRUE(op_.Press(page_, IDC_W2_START));
        ASSERT_TRUE(op_.WaitControl(page_, id, [&](const ui::ControlView& c) {
            return c.text == done;
        })) << "control " << id << " shows " << platform::WideToUtf8(Text(id));
    }
    std::string Result() const {
        return platform::testing::ReadWholeFile(hh_.State().FsRoot() / "Veta" / "Result.TXT");
    }
    static std::string Utf16(std::string_view text) {
        std::string bytes;
        for (char c : text) bytes += std::string{c, '\0'};
        return bytes;
    }
};

TEST_F(Wireless2PageTest, StartShowsTheMacTheTcpIpValuesAndTheLinkAndSignalsTheBacklight) {
    StargValues();
    NameHost(0x0A000005, "pda.zelk.example");
    HANDLE backlight = CreateEventW(nullptr, FALSE, FALSE, kBackLightEvent);
    ASSERT_TRUE(backlight);
    ASSERT_NO_FATAL_FAILURE(Open(u"802.11b", kWireless2DialogId));
    EXPECT_EQ(Text(IDC_W2_MAC), u"");  // nothing before Start
    EXPECT_EQ(WaitForSingleObject(backlight, 0), WAIT_TIMEOUT);
    ASSERT_NO_FATAL_FAILURE(Start(IDC_W2_LINK, u"Link OK"));
    EXPECT_EQ(Text(IDC_W2_MAC), u"00-11-22-aa-bb-cc");
    EXPECT_EQ(Text(IDC_W2_IP), u"10.0.0.5");
    EXPECT_EQ(Text(IDC_W2_DOMAIN), u"zelk.example");
    EXPECT_EQ(Text(IDC_W2_GATEWAY), u"10.0.0.1");
    EXPECT_EQ(Text(IDC_W2_IP_TYPE), u"DHCP Mode");
    EXPECT_EQ(Text(IDC_W2_STATUS), u"Detect Wireless ");
    EXPECT_EQ(WaitForSingleObject(backlight, 0), WAIT_OBJECT_0);
    CloseHandle(backlight);
    // The status line alone is red.
    auto page = op_.Refresh(page_);
    ASSERT_TRUE(page);
    for (const ui::ControlView& c : page->controls) {
        if (c.id == IDC_W2_STATUS) {
            EXPECT_EQ(c.textColor, std::optional<COLORREF>(RGB(255, 0, 0)));
        } else if (c.id == IDC_W2_LINK) {
            EXPECT_NE(c.textColor, std::optional<COLORREF>(RGB(255, 0, 0)));
        }
    }
    EXPECT_FALSE(std::filesystem::exists(hh_.State().FsRoot() / "Veta" / "Result.TXT"));
    // The shipped sheet's tabs follow (Component, Bluetooth, Wireless, USB Link), then the test
    // build's own.
    ASSERT_GE(tabs_.size(), 5u);
    EXPECT_EQ(tabs_.back(), u"802.11b");
}

// Where Start stops: only the status line (or the IP field) changes; the other fields keep what
// the run before showed.
TEST_F(Wireless2PageTest, StartStopsWithoutACardWithTheAdapterOffAndWithoutTheTcpIpKey) {
    StargValues();
    NameHost(0x0A000005, "pda");
    ASSERT_NO_FATAL_FAILURE(Open(u"802.11b", kWireless2DialogId));
    ASSERT_NO_FATAL_FAILURE(Start(IDC_W2_LINK, u"Link OK"));

    SetDword(kCardDetectKey, u"nCF_CD", 1);
    ASSERT_NO_FATAL_FAILURE(Start(IDC_W2_STATUS, u"Please Power ON Wireless "));
    EXPECT_EQ(Text(IDC_W2_MAC), u"00-11-22-aa-bb-cc");
    EXPECT_EQ(Text(IDC_W2_IP), u"10.0.0.5");
    EXPECT_EQ(Text(IDC_W2_LINK), u"Link OK");

    SetDword(kCardDetectKey, u"nCF_CD", 0);
    Module([](WlanSettings& s) { s.adapter = D4; });
    ASSERT_NO_FATAL_FAILURE(Start(IDC_W2_STATUS, u"Please Power ON Radio"));
    EXPECT_EQ(Text(IDC_W2_DOMAIN), u"zelk.example");

    // The driver silent, no TCP/IP key: no MAC, "Test Fail", and no link check (nothing noted).
    Module([](WlanSettings& s) {
        s.adapter = D0;
        s.failures["SCP1"] = 1;
    });
    ASSERT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, kStargTcpIpKey), ERROR_SUCCESS);
    ASSERT_NO_FATAL_FAILURE(Start(IDC_W2_IP, u"Test Fail"));
    EXPECT_EQ(Text(IDC_W2_STATUS), u"Detect Wireless ");
    EXPECT_EQ(Text(IDC_W2_MAC), u"Can not Detect");
    EXPECT_EQ(Text(IDC_W2_LINK), u"Link OK");
    EXPECT_EQ(Text(IDC_W2_GATEWAY), u"10.0.0.1");
    EXPECT_FALSE(std::filesystem::exists(hh_.State().FsRoot() / "Veta" / "Result.TXT"));
}

TEST_F(Wireless2PageTest, AnAddressTheNetworkDoesNotNameFailsTheLinkAndIsNoted) {
    StargValues();
    {
        std::ofstream result(hh_.State().FsRoot() / "Veta" / "Result.TXT", std::ios::binary);
        result.write("L\0E\0D\0 \0", 8);
    }
    const std::string before("L\0E\0D\0 \0", 8);
    ASSERT_NO_FATAL_FAILURE(Open(u"802.11b", kWireless2DialogId));
    ASSERT_NO_FATAL_FAILURE(Start(IDC_W2_LINK, u"Link Fail"));
    EXPECT_EQ(Text(IDC_W2_IP), u"Can not Detect");
    EXPECT_EQ(Text(IDC_W2_GATEWAY), u"Can not Detect");
    EXPECT_EQ(Text(IDC_W2_DOMAIN), u"");
    EXPECT_EQ(Text(IDC_W2_IP_TYPE), u"");
    EXPECT_EQ(Text(IDC_W2_MAC), u"00-11-22-aa-bb-cc");
    EXPECT_EQ(Result(), before + Utf16("Wireless IP Test Fail"));

    // Named now: the link holds, nothing more noted. A gateway is shown by its first 25
    // characters, each by its low byte.
    NameHost(0x0A000005, "pda");
    SetText(kStargTcpIpKey, u"DhcpDefaultGateway", u"\u0131" + std::u16string(29, u'2'));
    ASSERT_NO_FATAL_FAILURE(Start(IDC_W2_LINK, u"Link OK"));
    EXPECT_EQ(Text(IDC_W2_GATEWAY), u"1" + std::u16string(24, u'2'));
    EXPECT_EQ(Text(IDC_W2_IP), u"10.0.0.5");

    // An address too long for its 64 bytes cannot be read: an empty IP, which no network names.
    SetText(kStargTcpIpKey, u"DhcpIPAddress", std::u16string(40, u'1'));
    ASSERT_NO_FATAL_FAILURE(Start(IDC_W2_LINK, u"Link Fail"));
    SetText(kStargTcpIpKey, u"DhcpIPAddress", u"10.0.0.5");
    ASSERT_NO_FATAL_FAILURE(Start(IDC_W2_LINK, u"Link OK"));
    // The module without a link: no look-up answers.
    Module([](WlanSettings& s) { s.link = false; });
    ASSERT_NO_FATAL_FAILURE(Start(IDC_W2_LINK, u"Link Fail"));
    EXPECT_EQ(Result(), before + Utf16("Wireless IP Test Fail") + Utf16("Wireless IP Test Fail") +
                            Utf16("Wireless IP Test Fail"));
}

TEST_F(Wireless2PageTest, TheLedBoxAsksAfterTheTestAndAFailIsNoted) {
    StargValues();
    NameHost(0x0A000005, "pda");
    ASSERT_NO_FATAL_FAILURE(Open(u"802.11b", kWireless2DialogId));
    ASSERT_TRUE(op_.Press(page_, IDC_W2_LED_TEST));
    ASSERT_TRUE(op_.WaitControl(page_, IDC_W2_LED_TEST,
                                [](const ui::ControlView& c) { return c.checked == 1; }));
    // FAIL: the fail verdict, and the note.
    ASSERT_TRUE(op_.Press(page_, IDC_W2_START));
    auto led = op_.WaitForDialogId(kWlanLedDialogId);
    ASSERT_TRUE(led);
    EXPECT_EQ(Text(IDC_W2_LINK), u"Link OK");  // the fields shown before it asks
    ASSERT_TRUE(op_.Press(led->hwnd, IDCANCEL));
    auto verdict = op_.WaitForDialogId(kTestResultDialogId);
    ASSERT_TRUE(verdict);
    ASSERT_TRUE(op_.Press(verdict->hwnd, IDOK));
    ASSERT_TRUE(op_.WaitGone(verdict->hwnd));
    EXPECT_TRUE(platform::testing::WaitReal(
        [&] { return Result() == Utf16("Wireless LED Test Fail"); }, std::chrono::seconds(10)))
        << Result();

    // PASS: the pass verdict, nothing noted.
    ASSERT_TRUE(op_.Press(page_, IDC_W2_START));
    led = op_.WaitForDialogId(kWlanLedDialogId);
    ASSERT_TRUE(led);
    ASSERT_TRUE(op_.Press(led->hwnd, IDOK));
    verdict = op_.WaitForDialogId(kTestResultDialogId);
    ASSERT_TRUE(verdict);
    ASSERT_TRUE(op_.Press(verdict->hwnd, IDOK));
    ASSERT_TRUE(op_.WaitGone(verdict->hwnd));

    // The box clear: no question. A stop run after it shows the first run ended.
    ASSERT_TRUE(op_.Press(page_, IDC_W2_LED_TEST));
    ASSERT_TRUE(op_.WaitControl(page_, IDC_W2_LED_TEST,
                                [](const ui::ControlView& c) { return c.checked == 0; }));
    SetText(kStargTcpIpKey, u"Domain", u"noled");
    ASSERT_NO_FATAL_FAILURE(Start(IDC_W2_DOMAIN, u"noled"));
    SetDword(kCardDetectKey, u"nCF_CD", 1);
    ASSERT_NO_FATAL_FAILURE(Start(IDC_W2_STATUS, u"Please Power ON Wireless "));
    for (const ui::DialogView& d : op_.Dialogs())
        EXPECT_NE(d.templateId, kWlanLedDialogId);
    EXPECT_EQ(Result(), Utf16("Wireless LED Test Fail"));
}

// The shipped sheet shows its four tabs in order; it makes both 802.11b pages and shows neither.
TEST_F(RadioPagesTest, TheShippedSheetShowsItsFourTabsInOrderAndNeither80211bPage) {
    ASSERT_NO_FATAL_FAILURE(Open(u"Wireless", kWirelessDialogId));
    for (const std::u16string& tab : tabs_) EXPECT_NE(tab, u"802.11b");
    EXPECT_EQ(tabs_.size(), 4u);
    EXPECT_EQ(tabs_, (std::vector<std::u16string>{u"Component", u"Bluetooth ", u"Wireless",
                                                  u"USB Link "}));
    ASSERT_TRUE(dlg_->Wireless2Page());
    ASSERT_TRUE(dlg_->Wireless2FarEastPage());
    EXPECT_EQ(dlg_->Wireless2Page()->TemplateId(), kWireless2DialogId);
    EXPECT_EQ(dlg_->Wireless2FarEastPage()->TemplateId(), kWireless2FarEastDialogId);
}

// A Japanese system: the Far-East page (dialog 231), whose Start asks the power manager under
// the other power class.
class Wireless2FarEastTest : public Wireless2PageTest {
  protected:
    void SetUp() override {
        hh_.Set("language", "0x0411");
        Wireless2PageTest::SetUp();
    }
};

TEST_F(Wireless2FarEastTest, AFarEastSystemGetsTheFarEastPage) {
    StargValues();
    NameHost(0x0A000005, "pda");
    ASSERT_NO_FATAL_FAILURE(Open(u"802.11b", kWireless2FarEastDialogId));
    EXPECT_EQ(Text(IDC_W2_START), u"start");
    EXPECT_EQ(dlg_->Wireless2FarEastPage()->PowerName(), std::u16string_view(kStargPowerNameFarEast));
    ASSERT_NO_FATAL_FAILURE(Start(IDC_W2_LINK, u"Link OK"));
    EXPECT_EQ(Text(IDC_W2_MAC), u"00-11-22-aa-bb-cc");
    ASSERT_EQ(SetDevicePower(kStargPowerNameFarEast, POWER_NAME, D4), ERROR_SUCCESS);
    ASSERT_NO_FATAL_FAILURE(Start(IDC_W2_STATUS, u"Please Power ON Radio"));
    for (const ui::DialogView& d : op_.Dialogs()) EXPECT_NE(d.templateId, kWireless2DialogId);
}

TEST_F(RadioPagesTest, TheUsbLinkReportsACableWithAFreePortAndFailAppendsItsNote) {
    {
        std::ofstream result(hh_.State().FsRoot() / "Veta" / "Result.TXT", std::ios::binary);
        result.write("L\0E\0D\0 \0", 8);
    }
    ASSERT_NO_FATAL_FAILURE(Open(u"USB Link ", kUsbSyncDialogId));
    // The check a second after the page opened: plugged in, and "COM2:" free (no desktop link).
    ASSERT_TRUE(op_.WaitControl(page_, IDC_USB_CABLE, [](const ui::ControlView& c) {
        return c.text == u"Cable Connected";
    }));
    // The check sets the link's line after the cable's.
    EXPECT_TRUE(op_.WaitControl(page_, IDC_USB_LINK, [](const ui::ControlView& c) {
        return c.text == u"Not Active";
    })) << platform::WideToUtf8(Text(IDC_USB_LINK));
    const auto file = hh_.State().FsRoot() / "Veta" / "Result.TXT";
    // PASS: the pass verdict, nothing noted.
    ASSERT_TRUE(op_.Press(page_, IDC_USB_PASS));
    auto verdict = op_.WaitForDialogId(kTestResultDialogId);
    ASSERT_TRUE(verdict);
    EXPECT_TRUE(VerdictSays(verdict->hwnd, u"PASS"));
    ASSERT_TRUE(op_.Press(verdict->hwnd, IDOK));
    ASSERT_TRUE(op_.WaitGone(verdict->hwnd));
    EXPECT_EQ(platform::testing::ReadWholeFile(file), std::string("L\0E\0D\0 \0", 8));
    // FAIL: the fail verdict, then the note.
    ASSERT_TRUE(op_.Press(page_, IDC_USB_FAIL));
    verdict = op_.WaitForDialogId(kTestResultDialogId);
    ASSERT_TRUE(verdict);
    EXPECT_TRUE(VerdictSays(verdict->hwnd, u"FAIL"));
    ASSERT_TRUE(op_.Press(verdict->hwnd, IDOK));
    std::string expected("L\0E\0D\0 \0", 8);
    for (char c : std::string("USB Sync Test Fail")) expected += std::string{c, '\0'};
    EXPECT_TRUE(platform::testing::WaitReal(
        [&] { return platform::testing::ReadWholeFile(file) == expected; },
        std::chrono::seconds(10)))
        << platform::testing::ReadWholeFile(file);
}

// What an open of "COM2:" says about the sync link, on either page: an open that works and the
// error 0xFFFFFFFD mean no link holds the port; 55, 0xFFFFFFFF and 0xFFFFFFFE that it holds it;
// any other error leaves the text as it was ("NULL" after Test).
TEST(UsbSyncVariantTest, TheLinkTextFollowsTheOpensOutcome) {
    struct Case {
        bool opened;
        DWORD error;
        const char16_t* usb;
        const char16_t* farEast;
    };
    const Case cases[] = {
        {true, 0, u"Not Active", u"Port Close"},
        {false, ERROR_DEV_NOT_EXIST, u"Active", u"Port Active"},
        {false, 0xFFFFFFFFu, u"Active", u"Port Active"},
        {false, 0xFFFFFFFEu, u"Active", u"Port Active"},
        {false, 0xFFFFFFFDu, u"Not Active", u"Port Close"},
        {false, 0xFFFFFFFCu, u"NULL", u"NULL"},
        {false, ERROR_FILE_NOT_FOUND, u"NULL", u"NULL"},
        {false, 54, u"NULL", u"NULL"},
        {false, 56, u"NULL", u"NULL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        EXPECT_EQ(CUsbSyncBase::LinkTextAfterOpen(CUsbSyncBase::kUsbTexts, c.opened, c.error,
                                                  u"NULL"),
                  c.usb);
        EXPECT_EQ(CUsbSyncBase::LinkTextAfterOpen(CUsbSyncBase::kFarEastTexts, c.opened, c.error,
                                                  u"NULL"),
                  c.farEast);
    }
}

TEST(UsbSyncVariantTest, FarEastLanguagesTakeTheFarEastTexts) {
    for (LANGID id : {1041, 1042, 2052}) EXPECT_TRUE(IsFarEastLanguage(id)) << id;
    for (LANGID id : {1033, 1028, 1031, 0}) EXPECT_FALSE(IsFarEastLanguage(id)) << id;
}

}  // namespace
