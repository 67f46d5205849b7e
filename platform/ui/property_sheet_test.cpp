// Property sheets: pages made on first activation, switched by the user's tab or the program,
// removed, refused, and the sheet as a child window of a dialog.
#include "platform/ui/property_sheet.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "platform/ui/operator.h"

namespace {

using ui::DialogTemplate;
using ui::Operator;

constexpr int kStart = 1003;

DialogTemplate MakePage(int id, std::u16string caption, int buttonId, std::u16string text) {
    return DialogTemplate{id,
                          std::move(caption),
                          {0, 0, 134, 122},
                          {ui::Button(buttonId, {79, 107, 23, 12}, std::move(text))},
                          WS_CHILD};
}

// A page that counts its initialisations and activations.
class Page : public ui::PropertyPage {
  public:
    Page(int id, std::u16string caption, int buttonId, std::u16string text)
        : PropertyPage(MakePage(id, std::move(caption), buttonId, std::move(text))) {}
    std::atomic<int> inits{0}, activations{0};
    bool keep = false;  // refuses to be left
    BOOL OnInitDialog() override {
        ++inits;
        return PropertyPage::OnInitDialog();
    }
    BOOL OnSetActive() override {
        ++activations;
        return TRUE;
    }
    BOOL OnKillActive() override { return keep ? FALSE : TRUE; }
};

// The main dialog: no controls of its own, the sheet as its child, its end when the sheet goes.
class Main : public ui::Dialog {
  public:
    explicit Main(std::function<void(Main&)> setUp)
        : Dialog(DialogTemplate{0, u"", {0, 0, 155, 172}, {}, WS_POPUP}),
          setUp_(std::move(setUp)) {}
    // A sheet that tells of its end, as a program's own sheet class does.
    struct Sheet : ui::PropertySheet {
        using PropertySheet::PropertySheet;
        std::function<void()> onDestroy;
        void OnDestroy() override {
            if (onDestroy) onDestroy();
        }
    } sheet{u"VETA"};
    Page component{130, u"Component", kStart, u"Start"};
    Page bluetooth{190, u"Bluetooth ", 1100, u"Test"};
    Page wireless{229, u"Wireless", 1200, u"On"};
    Page about{131, u"About", 1006, u"Exit"};   // never added
    std::function<void(Main&)> onShown;         // runs from the dialog's loop once it is up
    std::function<void(Main&)> sheetDestroyed;  // the sheet's WM_DESTROY

    BOOL OnInitDialog() override {
        setUp_(*this);
        sheet.onDestroy = [this] {
            if (sheetDestroyed) sheetDestroyed(*this);
        };
        sheet.Create(m_hWnd, WS_CHILD | WS_VISIBLE);
        SetWindowLongPtrW(
            sheet.GetSafeHwnd(), GWL_EXSTYLE,
            GetWindowLongPtrW(sheet.GetSafeHwnd(), GWL_EXSTYLE) | WS_EX_CONTROLPARENT);
        PostMessage(WM_APP);
        return TRUE;
    }
    std::optional<LRESULT> OnMessage(UINT msg, WPARAM, LPARAM) override {
        if (msg != WM_APP) return std::nullopt;
        if (onShown) onShown(*this);
        return 0;
    }

  private:
    std::function<void(Main&)> setUp_;
};

std::optional<ui::ControlView> Tabs(HWND dialog, HWND sheet) {
    HWND tabs = reinterpret_cast<HWND>(SendMessageW(sheet, PSM_GETTABCONTROL, 0, 0));
    return tabs ? ui::ControlOf(dialog, GetDlgCtrlID(tabs)) : std::nullopt;
}

TEST(PropertySheet, PagesAreMadeOnFirstActivationAndSwitchedByTheUsersTab) {
    Operator op;
    Main* main = nullptr;
    ui::UiThread t([&] {
        Main m([](Main& x) {
            x.sheet.AddPage(&x.component);
            x.sheet.AddPage(&x.bluetooth);
            x.sheet.AddPage(&x.wireless);
        });
        main = &m;
        return m.DoModal();
    });
    auto d = op.WaitFor([](const ui::DialogView& v) { return !v.parent && v.caption.empty(); });
    ASSERT_TRUE(d);
    HWND sheet = main->sheet.GetSafeHwnd();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(GetParent(sheet), d->hwnd) << "the sheet is the dialog's child";
    EXPECT_TRUE(GetWindowLongPtrW(sheet, GWL_EXSTYLE) & WS_EX_CONTROLPARENT);
    auto tabs = Tabs(d->hwnd, sheet);
    ASSERT_TRUE(tabs);
    EXPECT_EQ(tabs->items, (std::vector<std::u16string>{u"Component", u"Bluetooth ", u"Wireless"}));
    EXPECT_EQ(tabs->selected, 0);
    EXPECT_EQ(main->component.inits, 1);
    EXPECT_EQ(main->bluetooth.inits, 0) << "a page never shown has no window";
    EXPECT_FALSE(main->bluetooth.GetSafeHwnd());
    ASSERT_TRUE(ui::ControlOf(d->hwnd, kStart)) << "the active page's controls are the dialog's";
    EXPECT_TRUE(op.Press(d->hwnd, u"Start"));

    ASSERT_TRUE(op.SelectTab(d->hwnd, tabs->id, 1));
    ASSERT_TRUE(op.WaitUntil([&] { return ui::ControlOf(d->hwnd, 1100).has_value(); }));
    EXPECT_FALSE(ui::ControlOf(d->hwnd, kStart)) << "the page left is hidden";
    EXPECT_EQ(main->bluetooth.inits, 1);
    ASSERT_TRUE(op.WaitUntil([&] { return main->bluetooth.activations == 1; }));
    ASSERT_TRUE(op.SelectTab(d->hwnd, tabs->id, 0));
    ASSERT_TRUE(op.WaitUntil([&] { return ui::ControlOf(d->hwnd, kStart).has_value(); }));
    ASSERT_TRUE(op.WaitUntil([&] { return main->component.activations == 2; }));
    EXPECT_EQ(main->component.inits, 1) << "a page's window is made once";

    // The program's tab highlight alone moves no page (as the desktop's control does).
    ASSERT_TRUE(op.Press(d->hwnd, kStart));
    HWND tabControl = main->sheet.GetTabControl();
    PostMessageW(tabControl, TCM_SETCURSEL, 2, 0);
    ASSERT_TRUE(op.WaitUntil([&] { return Tabs(d->hwnd, sheet)->selected == 2; }));
    EXPECT_TRUE(ui::ControlOf(d->hwnd, kStart)) << "the page shown stays";
    EXPECT_EQ(main->wireless.inits, 0);
    EXPECT_EQ(main->component.activations, 2);
    // PSM_SETCURSEL switches the page.
    PostMessageW(sheet, PSM_SETCURSEL, 2, 0);
    ASSERT_TRUE(op.WaitUntil([&] { return ui::ControlOf(d->hwnd, 1200).has_value(); }));
    EXPECT_EQ(main->wireless.inits, 1);

    // Closing: the sheet's pages go with the dialog.
    ASSERT_TRUE(op.Escape(d->hwnd));
    ASSERT_TRUE(t.Wait());
}

TEST(PropertySheet, ActivationRemovalAndRefusals) {
    Operator op;
    struct Seen {
        bool notInSheet = false, stayedOnRefusal = false, removedMovesOn = false,
             removedWindowGone = false, inactiveRemovalKeeps = false,
             destroyedPageForgotten = false;
    } seen;
    ui::UiThread t([&] {
        Main m([](Main& x) {
            x.sheet.AddPage(&x.component);
            x.sheet.AddPage(&x.bluetooth);
            x.sheet.AddPage(&x.wireless);
        });
        m.onShown = [&](Main& x) {
            auto& s = x.sheet;
            // A page not in the sheet: nothing happens (as a trace list's page never added).
            seen.notInSheet = !s.SetActivePage(&x.about) && s.GetActivePage() == &x.component &&
                              !x.about.GetSafeHwnd();
            s.RemovePage(&x.about);
            // A page that refuses to be left keeps the sheet where it is.
            x.component.keep = true;
            seen.stayedOnRefusal =
                !s.SetActivePage(1) && s.GetActiveIndex() == 0 && !x.bluetooth.GetSafeHwnd();
            x.component.keep = false;
            // Removing the active page: the next one takes its place and its window goes.
            HWND old = x.component.GetSafeHwnd();
            s.RemovePage(&x.component);
            seen.removedMovesOn = s.GetActivePage() == &x.bluetooth && s.GetPageCount() == 2 &&
                                  x.component.Sheet() == nullptr;
            seen.removedWindowGone = !IsWindow(old) && !x.component.GetSafeHwnd();
            // Removing a page never shown keeps the active one.
            s.RemovePage(1);
            seen.inactiveRemovalKeeps = s.GetActivePage() == &x.bluetooth &&
                                        s.GetPageCount() == 1 &&
                                        TabCtrl_GetItemCount(s.GetTabControl()) == 1;
            // A page object destroyed while in the sheet leaves it.
            {
                Page extra(229, u"Extra", 1300, u"X");
                s.AddPage(&extra);
                s.SetActivePage(&extra);
            }
            seen.destroyedPageForgotten = s.GetPageCount() == 1 &&
                                          TabCtrl_GetItemCount(s.GetTabControl()) == 1 &&
                                          s.GetActivePage() == &x.bluetooth;
            x.EndDialog(IDOK);
        };
        return m.DoModal();
    });
    ASSERT_EQ(t.Wait(), IDOK);
    EXPECT_TRUE(seen.notInSheet);
    EXPECT_TRUE(seen.stayedOnRefusal);
    EXPECT_TRUE(seen.removedMovesOn);
    EXPECT_TRUE(seen.removedWindowGone);
    EXPECT_TRUE(seen.inactiveRemovalKeeps);
    EXPECT_TRUE(seen.destroyedPageForgotten);
}

// Before its window exists the sheet reports the page it will start with; its destruction ends
// the dialog that holds it when the program says so.
TEST(PropertySheet, StartPageAndTheSheetsEnd) {
    Operator op;
    ui::PropertySheet unmade(u"VETA", nullptr, 1);
    Page a(130, u"A", 1, u"a"), b(190, u"B", 2, u"b");
    EXPECT_EQ(unmade.GetActivePage(), nullptr);
    unmade.AddPage(&a);
    unmade.AddPage(&b);
    EXPECT_EQ(unmade.GetActivePage(), &b);
    EXPECT_FALSE(unmade.GetTabControl());

    std::atomic<bool> destroyed{false};
    ui::UiThread t([&] {
        Main m([](Main& x) { x.sheet.AddPage(&x.component); });
        m.onShown = [&](Main& x) { DestroyWindow(x.sheet.GetSafeHwnd()); };
        m.sheetDestroyed = [&](Main& x) {
            destroyed = true;
            x.EndDialog(IDOK);
        };
        return m.DoModal();
    });
    ASSERT_EQ(t.Wait(), IDOK);
    EXPECT_TRUE(destroyed);
}

}  // namespace
