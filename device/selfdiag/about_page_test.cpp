// Veta's About page in a tab sheet that holds it (the live sheet does not): the version and release
// date it shows, its Exit button, and the trace lines it collects while the operator's page stays
// in front.
#include "device/selfdiag/about_page.h"

#include <gtest/gtest.h>

#include <atomic>

#include <filesystem>
#include <string>
#include <vector>

#include "device/selfdiag/self_diag_dlg.h"
#include "device/tests/common/result_store.h"
#include "emulator/testing/temp_handheld.h"
#include "platform/registry/registry.h"
#include "platform/testing/child_process.h"
#include "platform/ui/operator.h"

namespace {

// Hands the text that lParam points at to Trace; answers the sheet's active index afterwards.
constexpr UINT WM_TEST_TRACE = WM_APP + 31;
// Answers the About page's window.
constexpr UINT WM_TEST_ABOUT_HWND = WM_APP + 32;

ui::DialogTemplate OtherPageTemplate() {
    return ui::DialogTemplate{9131,
                              u"Other",
                              {0, 0, 142, 125},
                              {ui::Static(9132, {4, 4, 100, 8}, u"another page")},
                              WS_CHILD};
}

// A page the operator can stand on, beside the Component page.
class OtherPage : public CPropertyPage {
  public:
    OtherPage() : CPropertyPage(OtherPageTemplate()) {}
};

// The main dialog with a sheet of the Component page, another page and, when asked, the About
// page.
class AboutSheetDlg : public CSelfDiagDlg {
  public:
    explicit AboutSheetDlg(bool aboutInSheet) : aboutInSheet_(aboutInSheet) {
        m_nMode = SHEET_MODE_FULL;
        MapMessage(WM_TEST_TRACE, [this](WPARAM, LPARAM text) {
            Trace(*reinterpret_cast<const std::u16string*>(text));
            return static_cast<LRESULT>(Sheet().GetActiveIndex());
        });
        MapMessage(WM_TEST_ABOUT_HWND, [this](WPARAM, LPARAM) {
            return reinterpret_cast<LRESULT>(AboutPage() ? AboutPage()->GetSafeHwnd() : nullptr);
        });
    }
    BOOL OnInitDialog() override {
        CSelfDiagDlg::OnInitDialog();
        // After the tabs of the full sheet.
        otherIndex = Sheet().GetPageCount();
        Sheet().AddPage(&other_);
        if (aboutInSheet_) Sheet().AddPage(AboutPage());
        return TRUE;
    }

    std::atomic<int> otherIndex{-1};

  private:
    bool aboutInSheet_;
    OtherPage other_;
};

class AboutPageTest : public ::testing::Test {
  protected:
    int otherTab_ = -1, aboutTab_ = -1;  // tab indexes

    void SetUp() override {
        ASSERT_TRUE(hh_.Boot());
        ASSERT_TRUE(platform::registry::UseHive(hh_.State().RegistryFile().string()));
        std::filesystem::create_directories(hh_.State().FsRoot() / "Veta");
    }

    // Runs a main dialog on a UI thread and finds its sheet and the sheet's tab control.
    void Start(bool aboutInSheet, DWORD startFlags = 0) {
        thread_.reset();
        dlg_ = std::make_unique<AboutSheetDlg>(aboutInSheet);
        dlg_->m_nStartFlags = startFlags;
        thread_ = std::make_unique<ui::UiThread>([dlg = dlg_.get()] { return dlg->DoModal(); });
        auto main = op_.WaitForDialogId(kMainDialogId);
        ASSERT_TRUE(main);
        main_ = main->hwnd;
        auto sheet = op_.WaitFor([&](const ui::DialogView& d) {
            return d.parent == main_ && d.caption == u"VETA" && Tab(d);
        });
        ASSERT_TRUE(sheet);
        sheet_ = sheet->hwnd;
        tabId_ = Tab(*sheet)->id;
        // The main dialog adds the test's pages right after it made the sheet.
        ASSERT_TRUE(platform::testing::WaitReal([&] { return dlg_->otherIndex.load() >= 0; },
                                                std::chrono::seconds(10)));
        otherTab_ = dlg_->otherIndex;
        aboutTab_ = otherTab_ + 1;
    }
    static const ui::ControlView* Tab(const ui::DialogView& d) {
        for (const ui::ControlView& c : d.controls)
            if (c.kind == ui::ControlKind::Tab) return &c;
        return nullptr;
    }
    // The operator picks a tab and sees its page.
    void ShowTab(int index, int templateId) {
        ASSERT_TRUE(op_.SelectTab(sheet_, tabId_, index));
        ASSERT_TRUE(
            op_.WaitFor([&](const ui::DialogView& d) { return d.templateId == templateId; }));
    }
    int SelectedTab() {
        auto sheet = op_.Refresh(sheet_);
        return sheet && Tab(*sheet) ? Tab(*sheet)->selected : -1;
    }
    LRESULT Trace(const std::u16string& line) {
        return SendMessageW(main_, WM_TEST_TRACE, 0, reinterpret_cast<LPARAM>(&line));
    }
    HWND AboutHwnd() {
        return reinterpret_cast<HWND>(SendMessageW(main_, WM_TEST_ABOUT_HWND, 0, 0));
    }
    // Ends the run with the operator's key or button, answers "System will Reboot" with No and
    // returns the main dialog's result.
    INT_PTR EndAndAnswerNo(const std::function<bool()>& end) {
        EXPECT_TRUE(end());
        auto box = op_.WaitForMessageBox(u"Finish Test");
        if (!box) {
            ADD_FAILURE() << "no \"System will Reboot\"";
            return -1;
        }
        EXPECT_EQ(box->MessageText(), u"System will Reboot");
        EXPECT_TRUE(op_.Press(box->hwnd, IDNO));
        return thread_->Wait(std::chrono::seconds(30)).value_or(-1);
    }

    ui::Operator op_;
    emulator::testing::TempHandheld hh_;
    std::unique_ptr<AboutSheetDlg> dlg_;
    std::unique_ptr<ui::UiThread> thread_;  // ends before the dialog it runs goes
    HWND main_ = nullptr, sheet_ = nullptr;
    int tabId_ = 0;
};

TEST_F(AboutPageTest, TraceLinesAreListedInOrderWhileTheOperatorsPageStays) {
    ASSERT_TRUE(SetItemString(u"Main", u"VersionString", u"1.00.07"));
    ASSERT_TRUE(SetItemString(u"Main", u"ReleaseDate", u"12/06/2002"));
    ASSERT_NO_FATAL_FAILURE(Start(true));
    ASSERT_NO_FATAL_FAILURE(ShowTab(otherTab_, 9131));
    EXPECT_EQ(AboutHwnd(), nullptr);  // never shown yet

    // The first line makes the page's window; the operator's page stays in front. The lines keep
    // their order of arrival.
    EXPECT_EQ(Trace(u"Count=2"), otherTab_);
    EXPECT_EQ(Trace(u"Item1 not check, LED"), otherTab_);
    const HWND about = AboutHwnd();
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(SelectedTab(), otherTab_);
    EXPECT_TRUE(op_.WaitFor([](const ui::DialogView& d) { return d.templateId == 9131; }));
    EXPECT_FALSE(op_.Refresh(about).has_value());

    ASSERT_NO_FATAL_FAILURE(ShowTab(aboutTab_, kAboutPageDialogId));
    auto page = op_.Refresh(about);
    ASSERT_TRUE(page);
    const ui::ControlView* list = page->Control(IDC_TRACE_LIST);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->items, (std::vector<std::u16string>{u"Count=2", u"Item1 not check, LED"}));
    EXPECT_FALSE(list->visible);
    EXPECT_FALSE(list->enabled);
    EXPECT_EQ(page->Control(IDC_VERSION)->text, u"VETA 1.00.07");
    EXPECT_EQ(page->Control(IDC_RELEASE_DATE)->text, u"12/06/2002");
    EXPECT_FALSE(page->Control(IDC_BUILD)->enabled);
    EXPECT_FALSE(page->Control(IDC_EXIT)->visible);
    EXPECT_FALSE(page->Control(IDC_EXIT)->enabled);

    // The page keeps collecting while it is in front.
    EXPECT_EQ(Trace(u"Bad idxTbl"), aboutTab_);
    EXPECT_TRUE(op_.WaitControl(about, IDC_TRACE_LIST, [](const ui::ControlView& c) {
        return c.items.size() == 3 && c.items[2] == u"Bad idxTbl";
    }));
    EXPECT_EQ(EndAndAnswerNo([&] { return op_.Escape(main_); }), IDCANCEL);
}

TEST_F(AboutPageTest, WithoutTheAboutPageInTheSheetTraceDropsTheLineAndLeavesThePage) {
    ASSERT_NO_FATAL_FAILURE(Start(false));
    ASSERT_NO_FATAL_FAILURE(ShowTab(otherTab_, 9131));
    EXPECT_EQ(Trace(u"lost"), otherTab_);
    EXPECT_EQ(AboutHwnd(), nullptr);
    EXPECT_EQ(SelectedTab(), otherTab_);
    EXPECT_EQ(EndAndAnswerNo([&] { return op_.Escape(main_); }), IDCANCEL);
}

TEST_F(AboutPageTest, ExitIsOfferedOnlyAfterSkipintroAndEndsTheRunWithOk) {
    // No "VersionString" or "ReleaseDate": the template's texts stay.
    for (const bool skipIntro : {false, true}) {
        SCOPED_TRACE(skipIntro ? "Skipintro" : "no Skipintro");
        ASSERT_NO_FATAL_FAILURE(Start(true, skipIntro ? kStartSkipIntro : 0));
        ASSERT_NO_FATAL_FAILURE(ShowTab(aboutTab_, kAboutPageDialogId));
        auto page = op_.Refresh(AboutHwnd());
        ASSERT_TRUE(page);
        EXPECT_EQ(page->Control(IDC_VERSION)->text, u"VETA 1.00.05");
        EXPECT_EQ(page->Control(IDC_RELEASE_DATE)->text, u"8/30 2001");
        const ui::ControlView* exit = page->Control(IDC_EXIT);
        ASSERT_NE(exit, nullptr);
        EXPECT_EQ(exit->visible, skipIntro);
        EXPECT_EQ(exit->enabled, skipIntro);
        if (skipIntro) {
            EXPECT_EQ(EndAndAnswerNo([&] { return op_.Press(page->hwnd, IDC_EXIT); }), IDOK);
        } else {
            EXPECT_EQ(EndAndAnswerNo([&] { return op_.Escape(main_); }), IDCANCEL);
        }
    }
}

}  // namespace
