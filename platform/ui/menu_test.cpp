// Popup menus from menu resources: where they open, what reaches the owner, and their end.
#include "platform/ui/menu.h"

#include <gtest/gtest.h>

#include <atomic>

#include "platform/ui/operator.h"

namespace {

using ui::DialogTemplate;
using ui::Operator;

// The id the check menu is registered under and loaded by.
constexpr int kMenu = 167;

// Each test registers it again; the template simply replaces the one of the same id.
void RegisterCheckMenu() {
    ui::RegisterMenuTemplate(
        {kMenu,
         {ui::Popup(u"Check",
                    {ui::MenuItem(32776, u"Inverse Check"), ui::MenuItem(32774, u"Check All"),
                     ui::MenuSeparator(), ui::MenuItem(32775, u"Uncheck All"),
                     ui::MenuItem(32777, u"Repeat", MF_GRAYED)})}});
}

// A page-like dialog that opens the check menu and records the commands that reach it.
class Owner : public ui::Dialog {
  public:
    explicit Owner(UINT flags)
        : Dialog(DialogTemplate{0, u"Owner", {0, 0, 134, 122}, {}}), flags_(flags) {}
    // Written on the dialog's thread and read by the test once DoModal has returned, hence
    // atomics.
    std::atomic<int> command{0}, commandsAfterReturn{0}, returned{-1};
    std::atomic<bool> destroyedAfter{false};
    RECT menuRect{};

    // Posting WM_APP opens the menu from the owner's own message loop, once the dialog is up.
    BOOL OnInitDialog() override {
        PostMessage(WM_APP);
        return TRUE;
    }
    std::optional<LRESULT> OnMessage(UINT msg, WPARAM wParam, LPARAM) override {
        if (msg == WM_APP) {
            HMENU menu = LoadMenuW(nullptr, MAKEINTRESOURCEW(kMenu));
            HMENU popup = GetSubMenu(menu, 0);
            // `inMenu_` is true only while TrackPopupMenu runs, so a WM_COMMAND handled inside its
            // modal loop does not count in `commandsAfterReturn`.
            inMenu_ = true;
            returned = TrackPopupMenu(popup, flags_, 200, 100, 0, m_hWnd, nullptr);
            inMenu_ = false;
            DestroyMenu(menu);
            // Both the loaded menu and its popup must be gone after one DestroyMenu.
            destroyedAfter = !IsMenu(menu) && !IsMenu(popup);
            // Posted after the menu's command, so that command is handled before the dialog ends.
            PostMessage(WM_APP + 1);
            return 0;
        }
        if (msg == WM_APP + 1) {
            EndDialog(IDOK);
            return 0;
        }
        if (msg == WM_COMMAND) {
            command = LOWORD(wParam);
            if (!inMenu_) ++commandsAfterReturn;
            return 0;
        }
        return std::nullopt;
    }

  private:
    UINT flags_;
    bool inMenu_ = false;
};

TEST(PopupMenu, ThePickedItemReachesTheOwnerAfterTheMenuIsGone) {
    RegisterCheckMenu();
    struct Case {
        const char* name;
        UINT flags;
        std::function<bool(const Operator&, HWND)> act;
        int command;   // what reaches the owner as WM_COMMAND
        int returned;  // TrackPopupMenu's result
    };
    // A dismissal still returns TRUE and posts nothing; with TPM_RETURNCMD the id comes back as
    // the result and no WM_COMMAND arrives, so `command` stays 0.
    const std::vector<Case> cases = {
        {"an item by its text", TPM_RIGHTALIGN,
         [](const Operator& op, HWND) { return op.Choose(u"Check All"); }, 32774, TRUE},
        {"an item by its command", TPM_RIGHTALIGN,
         [](const Operator& op, HWND) { return op.Choose(32775); }, 32775, TRUE},
        {"dismissed with Esc", TPM_RIGHTALIGN,
         [](const Operator& op, HWND m) { return op.Escape(m) && op.WaitGone(m); }, 0, TRUE},
        {"the command returned instead", TPM_RETURNCMD,
         [](const Operator& op, HWND) { return op.Choose(u"Inverse Check"); }, 0, 32776},
    };
    for (const Case& c : cases) {
        Operator op;
        std::atomic<int> command{-1}, returned{-1};
        ui::UiThread t([&] {
            Owner o(c.flags);
            INT_PTR r = o.DoModal();
            command = o.command.load();
            returned = o.returned.load();
            return r;
        });
        auto menu = op.WaitForMenu();
        ASSERT_TRUE(menu) << c.name;
        // Its items in order, separators left out, grayed ones disabled.
        ASSERT_EQ(menu->controls.size(), 4u) << c.name;
        EXPECT_EQ(menu->controls[0].text, u"Inverse Check");
        EXPECT_EQ(menu->controls[2].id, 32775);
        EXPECT_FALSE(menu->controls[3].enabled);
        EXPECT_FALSE(op.Press(menu->hwnd, 32777)) << "a grayed item cannot be picked";
        // TPM_RETURNCMD carries no alignment bit, so that case opens with its left edge at x =
        // 200.
        if (c.flags & TPM_RIGHTALIGN)
            EXPECT_EQ(menu->rect.right, 200) << c.name;
        else
            EXPECT_EQ(menu->rect.left, 200) << c.name;
        EXPECT_EQ(menu->rect.top, 100) << c.name;
        ASSERT_TRUE(c.act(op, menu->hwnd)) << c.name;
        ASSERT_EQ(t.Wait(), IDOK) << c.name;
        EXPECT_EQ(command, c.command) << c.name;
        EXPECT_EQ(returned, c.returned) << c.name;
    }
}

TEST(PopupMenu, CommandsArePostedAndTheMenuIsDestroyedWithItsPopups) {
    RegisterCheckMenu();
    Operator op;
    std::atomic<int> command{-1}, after{-1}, returned{-1};
    std::atomic<bool> destroyed{false};
    ui::UiThread t([&] {
        Owner o(TPM_RIGHTALIGN);
        INT_PTR r = o.DoModal();
        command = o.command.load();
        after = o.commandsAfterReturn.load();
        returned = o.returned.load();
        destroyed = o.destroyedAfter.load();
        return r;
    });
    ASSERT_TRUE(op.Choose(u"Check All"));
    ASSERT_EQ(t.Wait(), IDOK);
    EXPECT_EQ(command, 32774);
    // Exactly one WM_COMMAND, and it arrived while `inMenu_` was false.
    EXPECT_EQ(after, 1) << "the command is handled once TrackPopupMenu has returned";
    EXPECT_EQ(returned, TRUE);
    EXPECT_TRUE(destroyed);
}

TEST(PopupMenu, BadMenusAndOwnersAreRefused) {
    SetLastError(0);
    // 9999 was never registered.
    EXPECT_EQ(LoadMenuW(nullptr, MAKEINTRESOURCEW(9999)), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
    HMENU menu = CreatePopupMenu();
    ASSERT_TRUE(AppendMenuW(menu, MF_STRING, 5, u"Five"));
    EXPECT_EQ(GetMenuItemCount(menu), 1);
    EXPECT_EQ(GetMenuItemID(menu, 0), 5u);
    // A null owner is refused before the menu is looked at.
    EXPECT_FALSE(TrackPopupMenu(menu, 0, 0, 0, 0, nullptr, nullptr)) << "no owner";
    ASSERT_TRUE(DestroyMenu(menu));
    // The handle has left the table, so a second DestroyMenu, the item count (-1) and GetSubMenu
    // all refuse it.
    EXPECT_FALSE(DestroyMenu(menu));
    EXPECT_EQ(GetMenuItemCount(menu), -1);
    EXPECT_EQ(GetSubMenu(menu, 0), nullptr);
}

}  // namespace
