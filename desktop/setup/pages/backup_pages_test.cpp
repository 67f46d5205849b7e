// The backup pages run on a dialog thread of their own, the headless operator looking at them:
// the completion box's OK, which waits for its ticks and for the link, and the backup page's red
// labels and values.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "desktop/setup/link/rapi_connection.h"
#include "desktop/setup/pages/backup_complete_dlg.h"
#include "desktop/setup/pages/backup_dlg.h"
#include "platform/core/clock.h"
#include "platform/ui/operator.h"

namespace {

using namespace std::chrono_literals;

// The completion box opens 5 s after its start, then ticks every 500 ms; OK comes at the seventh
// tick with the link up: never before 8.5 s of the platform clock.
constexpr DWORD kEarliestOkMs = 8500;

class BackupCompleteBox : public ::testing::Test {
  protected:
    // A clock slow enough that a tick too early is not hidden by a busy machine.
    void SetUp() override { platform::SetClockSpeed(4); }
    void TearDown() override { g_bRapiConnected = 0; }

    // Polls until OK is enabled (or the real-time limit), noting the platform time it was first
    // seen so.
    std::optional<DWORD> WaitOkEnabled(HWND box, std::chrono::seconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            auto v = op_.Refresh(box);
            if (v && v->Control(IDOK) && v->Control(IDOK)->enabled) return GetTickCount();
            std::this_thread::sleep_for(2ms);
        }
        return std::nullopt;
    }

    CBackupCompleteDlg dlg_;
    ui::Operator op_{std::chrono::seconds(30)};
};

TEST_F(BackupCompleteBox, OkComesOnlyAfterItsTicks) {
    g_bRapiConnected = 1;
    const DWORD start = GetTickCount();  // before the box's own first timer
    ui::UiThread run([&] { return dlg_.DoModal(); });
    auto box = op_.WaitForDialogId(IDD_BACKUP_COMPLETE);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->caption, u"ROM Backup Complete");
    EXPECT_TRUE(box->ControlByText(u"The ROM image has been saved successfully!"));
    EXPECT_FALSE(box->Control(IDOK)->enabled);
    auto enabled = WaitOkEnabled(box->hwnd, 60s);
    ASSERT_TRUE(enabled);
    EXPECT_GE(*enabled - start, kEarliestOkMs);
    ASSERT_TRUE(op_.Press(box->hwnd, IDOK));
    EXPECT_EQ(run.Wait(), IDOK);
}

TEST_F(BackupCompleteBox, OkWaitsForTheLinkAndComesAtTheNextTickOnceItIsBack) {
    g_bRapiConnected = 0;
    const DWORD start = GetTickCount();
    ui::UiThread run([&] { return dlg_.DoModal(); });
    auto box = op_.WaitForDialogId(IDD_BACKUP_COMPLETE);
    ASSERT_TRUE(box);
    // Well past the ticks OK needs, the link still down: OK stays disabled.
    ASSERT_TRUE(op_.WaitUntil([&] { return GetTickCount() - start > kEarliestOkMs + 2000; }));
    EXPECT_FALSE(op_.Refresh(box->hwnd)->Control(IDOK)->enabled);
    g_bRapiConnected = 1;
    EXPECT_TRUE(WaitOkEnabled(box->hwnd, 30s));
    ASSERT_TRUE(op_.Press(box->hwnd, IDOK));
    EXPECT_EQ(run.Wait(), IDOK);
}

TEST(BackupPage, ItsLabelsAndValuesAreRed) {
    // Without a handheld the page stays with Save disabled; its labels are drawn all the same.
    CBackupDlg page;
    ui::Operator op;
    ui::UiThread run([&] { return page.DoModal(); });
    auto shown = op.WaitForDialogId(IDD_BACKUP);
    ASSERT_TRUE(shown);
    ASSERT_TRUE(op.WaitUntil([&] {
        auto v = op.Refresh(shown->hwnd);
        const ui::ControlView* label = v ? v->ControlByText(u"Language :") : nullptr;
        return label && label->textColor;
    }));
    auto v = op.Refresh(shown->hwnd);
    for (const char16_t* label : {u"Model :", u"ROM Version :", u"OS Version :", u"Language :"}) {
        const ui::ControlView* c = v->ControlByText(label);
        ASSERT_TRUE(c) << ui::Narrow(label);
        EXPECT_EQ(c->textColor.value_or(0), RGB(255, 0, 0)) << c->id;
        EXPECT_GE(c->id, 1040);
        EXPECT_LE(c->id, 1047);
    }
    for (int id :
         {IDC_BACKUP_MODEL, IDC_BACKUP_ROM_VERSION, IDC_BACKUP_OS_VERSION, IDC_BACKUP_LANGUAGE})
        EXPECT_EQ(v->Control(id)->textColor.value_or(0), RGB(255, 0, 0)) << id;
    EXPECT_FALSE(v->Control(IDC_BACKUP_SAVE)->enabled);
    ASSERT_TRUE(op.Press(shown->hwnd, IDC_BACKUP_CANCEL));
    EXPECT_EQ(run.Wait(), IDCANCEL);
}

}  // namespace
