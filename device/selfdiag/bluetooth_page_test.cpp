// Veta's Bluetooth page in the main dialog's sheet, in this process, on the emulated radio and the
// Bluetooth SDK stand-in (no tray here: the radio counts as on). Tests drive it as the operator
// does (tab, buttons) and look at what it shows.
#include "device/selfdiag/bluetooth_page.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "device/selfdiag/self_diag_dlg.h"
#include "emulator/bluetooth/bt_state.h"
#include "emulator/testing/temp_handheld.h"
#include "platform/registry/registry.h"
#include "platform/testing/child_process.h"
#include "platform/ui/operator.h"

namespace {

namespace bt = emulator::bt;
namespace fs = std::filesystem;

class BluetoothPageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(hh_.Boot());
        ASSERT_TRUE(platform::registry::UseHive(hh_.State().RegistryFile().string()));
        fs::create_directories(Host("VETA"));
    }
    void TearDown() override {
        if (thread_) EndAndAnswerNo();
    }
    fs::path Host(const std::string& rel) const { return hh_.Dir() / "fs" / rel; }
    void Radio(const std::function<void(bt::State&)>& f) {
        ASSERT_TRUE(bt::Modify(hh_.Dir(), [&](bt::State& s) {
            f(s);
            return true;
        }));
    }

    // The main dialog on a UI thread, its Bluetooth tab chosen.
    void Start() {
        dlg_ = std::make_unique<CSelfDiagDlg>();
        dlg_->m_nMode = SHEET_MODE_FULL;
        thread_ = std::make_unique<ui::UiThread>([dlg = dlg_.get()] { return dlg->DoModal(); });
        auto main = op_.WaitForDialogId(kMainDialogId);
        ASSERT_TRUE(main);
        main_ = main->hwnd;
        auto sheet = op_.WaitFor(
            [&](const ui::DialogView& d) { return d.parent == main_ && d.caption == u"VETA"; });
        ASSERT_TRUE(sheet);
        int tab = 0;
        for (const ui::ControlView& c : sheet->controls)
            if (c.kind == ui::ControlKind::Tab) {
                tab = c.id;
                EXPECT_EQ(c.items.at(1), u"Bluetooth ");
            }
        ASSERT_TRUE(op_.SelectTab(sheet->hwnd, tab, 1));
        auto page = op_.WaitForDialogId(kBluetoothPageDialogId);
        ASSERT_TRUE(page);
        page_ = page->hwnd;
    }
    void EndAndAnswerNo() {
        EXPECT_TRUE(op_.Escape(main_));
        auto box = op_.WaitForMessageBox(u"Finish Test");
        ASSERT_TRUE(box);
        EXPECT_TRUE(op_.Press(box->hwnd, IDNO));
        EXPECT_TRUE(thread_->Wait(std::chrono::seconds(30)));
        thread_.reset();
    }
    bool Shows(int id, const std::u16string& text) {
        return op_.WaitControl(page_, id, [&](const ui::ControlView& c) { return c.text == text; });
    }
    bool Lists(const std::vector<std::u16string>& lines) {
        return op_.WaitControl(page_, IDC_BT_LIST,
                               [&](const ui::ControlView& c) { return c.items == lines; });
    }

    ui::Operator op_;
    emulator::testing::TempHandheld hh_;
    std::unique_ptr<CSelfDiagDlg> dlg_;
    std::unique_ptr<ui::UiThread> thread_;
    HWND main_ = nullptr, page_ = nullptr;
};

TEST_F(BluetoothPageTest, ShowsTheRadioTheAddressAndWhatATestFinds) {
    Radio([](bt::State& s) {
        s.address = {0x00, 0x11, 0x22, 0xAA, 0xBB, 0xCC};
        s.peers = {{{0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F}, bt::Spp::None}};
        s.hold = true;
    });
    ASSERT_NO_FATAL_FAILURE(Start());
    EXPECT_TRUE(Shows(IDC_BT_POWER, u"ON"));  // no tray: unknown counts as on
    EXPECT_TRUE(Shows(IDC_BT_ADDRESS, u"00:11:22:AA:BB:CC"));
    EXPECT_TRUE(Shows(IDC_BT_RESULT, u"Test Result :"));
    ASSERT_TRUE(op_.Press(page_, IDC_BT_TEST));
    EXPECT_TRUE(Shows(IDC_BT_RESULT, u"Test Result: ..Detecting.."));
    EXPECT_TRUE(
        op_.WaitControl(page_, IDC_BT_TEST, [](const ui::ControlView& c) { return !c.enabled; }));
    Radio([](bt::State& s) { s.hold = false; });
    // The SDK's thread reported; the page showed it on its own.
    EXPECT_TRUE(Lists({u"Find 1 device(s)...", u"0A:0B:0C:0D:0E:0F"}));
    EXPECT_TRUE(Shows(IDC_BT_RESULT, u"Test Result: "));
    EXPECT_TRUE(op_.WaitControl(page_, IDC_BT_LED_TEST,
                                [](const ui::ControlView& c) { return c.enabled; }));
}

TEST_F(BluetoothPageTest, AFailedAddressReadShowsNoAddressAndATestThatCannotStartShowsNone) {
    Radio([](bt::State& s) {
        s.failLocal = bt::kAlways;
        s.failInquiry = bt::kAlways;
    });
    ASSERT_NO_FATAL_FAILURE(Start());
    EXPECT_TRUE(Shows(IDC_BT_POWER, u"ON"));
    ASSERT_TRUE(op_.Press(page_, IDC_BT_TEST));
    EXPECT_TRUE(Lists({u"Find 0 device(s)..."}));
    EXPECT_TRUE(Shows(IDC_BT_RESULT, u"Test Result: "));
    EXPECT_TRUE(Shows(IDC_BT_ADDRESS, u""));
    std::ifstream btid(Host("VETA/btid.txt"));
    std::string text((std::istreambuf_iterator<char>(btid)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "btid:Failed to read Bluetooth ID");
}

// Mend: a page that goes while its inquiry runs stops it first, so no notification reaches it.
TEST_F(BluetoothPageTest, MendClosingThePageDuringATestStopsTheInquiryFirst) {
    Radio([](bt::State& s) {
        s.peers = {{{0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F}, bt::Spp::None}};
        s.hold = true;
    });
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_TRUE(op_.Press(page_, IDC_BT_TEST));
    ASSERT_TRUE(Shows(IDC_BT_RESULT, u"Test Result: ..Detecting.."));
    EndAndAnswerNo();
    dlg_.reset();
    // Released now, the inquiry would end and write abtid.txt: it was stopped, nothing comes.
    Radio([](bt::State& s) { s.hold = false; });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // 15 s of platform time
    EXPECT_FALSE(fs::exists(Host("VETA/abtid.txt")));
}

}  // namespace
