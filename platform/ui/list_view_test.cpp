// The tab control, the report list-view and image lists: their messages, their notices, and what
// the operator reads and does with them.
#include <gtest/gtest.h>

#include <vector>

#include "platform/ui/model.h"
#include "platform/ui/operator.h"
#include "platform/ui/ui.h"

namespace {

using ui::DialogTemplate;
using ui::Operator;

// Control ids the tests and the operator use to find the two controls.
constexpr int kList = 1000;
constexpr int kTabs = 1001;

// For notices other than LVN_ITEMCHANGED, the fields after code keep their defaults, so a TCN_*
// notice compares as its code alone.
struct Notice {
    UINT code = 0;
    int row = -1;
    UINT oldState = 0;
    UINT newState = 0;
    LPARAM data = 0;
    bool operator==(const Notice&) const = default;
};

// A dialog with a list-view and a tab control that records the notices its controls send.
class Host : public ui::Dialog {
  public:
    // The list is a single-selection report list, so selecting one row deselects the others.
    Host()
        : Dialog(DialogTemplate{0,
                                u"Host",
                                {0, 0, 200, 140},
                                {ui::ListView(kList, {4, 20, 190, 100}, LVS_REPORT | LVS_SINGLESEL),
                                 ui::TabControl(kTabs, {4, 2, 190, 14})}}) {}
    std::vector<Notice> notices;
    // When set, TCN_SELCHANGING is answered TRUE, which refuses the tab change.
    bool refuseTabChange = false;
    // Runs from OnInitDialog, letting a test fill the controls before the operator reads them.
    std::function<void(Host&)> init;

    BOOL OnInitDialog() override {
        if (init) init(*this);
        return TRUE;
    }
    // Records every WM_NOTIFY, copying row, states and data for LVN_ITEMCHANGED. It gives no
    // answer for any other message.
    std::optional<LRESULT> OnMessage(UINT msg, WPARAM, LPARAM lParam) override {
        if (msg != WM_NOTIFY) return std::nullopt;
        auto* hdr = reinterpret_cast<NMHDR*>(lParam);
        Notice n{hdr->code};
        if (hdr->code == LVN_ITEMCHANGED) {
            auto* lv = reinterpret_cast<NMLISTVIEW*>(lParam);
            n = Notice{hdr->code, lv->iItem, lv->uOldState, lv->uNewState, lv->lParam};
        }
        notices.push_back(n);
        return hdr->code == TCN_SELCHANGING && refuseTabChange ? TRUE : FALSE;
    }
    HWND List() const { return GetDlgItem(kList); }
    HWND Tabs() const { return GetDlgItem(kTabs); }
};

// Three columns, the middle one zero wide. Each must land at the index asked for.
void AddColumns(HWND list) {
    const char16_t* names[] = {u"Test Item", u"CmdLine", u"Result"};
    const int widths[] = {126, 0, 100};
    for (int i = 0; i < 3; ++i) {
        LVCOLUMNW col;
        col.mask = LVCF_TEXT | LVCF_WIDTH;
        col.pszText = const_cast<LPWSTR>(names[i]);
        col.cx = widths[i];
        ASSERT_EQ(ListView_InsertColumn(list, i, &col), i);
    }
}

// LVIF_IMAGE is set only when an image index is given. Returns the index the row landed at.
int AddRow(HWND list, int at, const char16_t* text, LPARAM data, int image = -1) {
    LVITEMW item;
    item.mask = LVIF_TEXT | LVIF_PARAM | (image >= 0 ? LVIF_IMAGE : 0);
    item.iItem = at;
    item.pszText = const_cast<LPWSTR>(text);
    item.lParam = data;
    item.iImage = image;
    return ListView_InsertItem(list, &item);
}

// State-image indexes 1 and 2: the clear box and the ticked box.
constexpr UINT kClear = INDEXTOSTATEIMAGEMASK(1);
constexpr UINT kTicked = INDEXTOSTATEIMAGEMASK(2);

// Every way a row's state changes tells the parent, once per row that changed and never for a
// state that stays; inserting a row is no change.
TEST(ListView, EachStateChangeIsAnnouncedOncePerRow) {
    // Each case has a label, an action on a freshly filled list, and the notices it must cause, in
    // order.
    struct Case {
        const char* name;
        std::function<void(HWND)> act;
        std::vector<Notice> want;
    };
    const std::vector<Case> cases = {
        {"tick one row",
         [](HWND l) { ListView_SetCheckState(l, 1, TRUE); },
         {{LVN_ITEMCHANGED, 1, kClear, kTicked, 11}}},
        {"tick a ticked row",
         [](HWND l) {
             ListView_SetCheckState(l, 1, TRUE);
             // The second tick finds the row already ticked, so it adds no notice.
             ListView_SetCheckState(l, 1, TRUE);
         },
         {{LVN_ITEMCHANGED, 1, kClear, kTicked, 11}}},
        {"tick every row",
         [](HWND l) {
             ListView_SetCheckState(l, 0, TRUE);
             // Row 0 is already ticked by the line above, so the all-rows call announces only rows
             // 1 and 2.
             ListView_SetItemState(l, -1, kTicked, LVIS_STATEIMAGEMASK);
         },
         {{LVN_ITEMCHANGED, 0, kClear, kTicked, 10},
          {LVN_ITEMCHANGED, 1, kClear, kTicked, 11},
          {LVN_ITEMCHANGED, 2, kClear, kTicked, 12}}},
        {"state through LVM_SETITEM",
         [](HWND l) {
             LVITEMW item;
             item.mask = LVIF_STATE;
             item.iItem = 2;
             item.state = kTicked;
             item.stateMask = LVIS_STATEIMAGEMASK;
             ListView_SetItem(l, &item);
         },
         {{LVN_ITEMCHANGED, 2, kClear, kTicked, 12}}},
        {"a single selection moves",
         [](HWND l) {
             ListView_SetItemState(l, 0, LVIS_SELECTED, LVIS_SELECTED);
             // Selecting row 2 first clears row 0, so row 0's deselection comes before row 2's
             // selection. Both keep the clear tick every row has.
             ListView_SetItemState(l, 2, LVIS_SELECTED, LVIS_SELECTED);
         },
         {{LVN_ITEMCHANGED, 0, kClear, kClear | LVIS_SELECTED, 10},
          {LVN_ITEMCHANGED, 0, kClear | LVIS_SELECTED, kClear, 10},
          {LVN_ITEMCHANGED, 2, kClear, kClear | LVIS_SELECTED, 12}}},
        {"a row inserted", [](HWND l) { AddRow(l, 3, u"LED", 13); }, {}},
        {"a row out of range", [](HWND l) { ListView_SetCheckState(l, 3, TRUE); }, {}},
    };
    Operator op;  // headless: nobody needs to see these windows
    for (const Case& c : cases) {
        // A fresh dialog per case, so ticks and selections never carry into the next case.
        Host host;
        ASSERT_TRUE(host.Create());
        HWND list = host.List();
        ListView_SetExtendedListViewStyle(list, LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT);
        AddColumns(list);
        // Rows 0..2 get data 10, 11 and 12, which the expected notices carry; inserting them
        // announces nothing.
        for (int i = 0; i < 3; ++i) AddRow(list, i, u"row", 10 + i);
        // Only what the case's action causes is compared.
        host.notices.clear();
        c.act(list);
        EXPECT_EQ(host.notices, c.want) << c.name;
        host.DestroyWindow();
    }
}

TEST(ListView, RowsKeepTheirCellsDataAndTicksThroughInsertsAndDeletes) {
    Operator op;
    Host host;
    ASSERT_TRUE(host.Create());
    HWND list = host.List();
    // Rows made before the check boxes are switched on get a clear tick then.
    AddColumns(list);
    // These rows are added before the check-box style, so they start with no state image at all.
    EXPECT_EQ(AddRow(list, 0, u"Button", 100), 0);
    // With one row present, position 5 appends at 1. Inserting "OS Version" at 1 then pushes "LED"
    // (data 300) to row 2.
    EXPECT_EQ(AddRow(list, 5, u"LED", 300), 1) << "a position past the end appends";
    EXPECT_EQ(AddRow(list, 1, u"OS Version", 200), 1);
    // FALSE because the row has no state image yet.
    EXPECT_EQ(ListView_GetCheckState(list, 0), FALSE);
    ListView_SetExtendedListViewStyle(list, LVS_EX_CHECKBOXES);
    EXPECT_EQ(ListView_GetItemState(list, 0, LVIS_STATEIMAGEMASK), kClear);
    // Ticks "LED", now row 2.
    ListView_SetCheckState(list, 2, TRUE);
    // Sets cell 2 of "OS Version"; cell 1 between stays empty.
    ListView_SetItemText(list, 1, 2, u"80030000");
    EXPECT_EQ(ListView_GetItemCount(list), 3);

    char16_t buf[16];
    EXPECT_EQ(ListView_GetItemText(list, 1, 0, buf, 16), 10);
    EXPECT_EQ(std::u16string(buf), u"OS Version");
    // A 4-character buffer holds 3 characters and the terminator.
    EXPECT_EQ(ListView_GetItemText(list, 1, 0, buf, 4), 3) << "cut to the buffer, terminated";
    EXPECT_EQ(std::u16string(buf), u"OS ");
    EXPECT_EQ(ListView_GetItemText(list, 1, 2, buf, 16), 8);
    EXPECT_EQ(std::u16string(buf), u"80030000");
    EXPECT_EQ(ListView_GetItemText(list, 0, 2, buf, 16), 0) << "a cell never set is empty";

    LVITEMW item;
    item.mask = LVIF_PARAM | LVIF_STATE;
    item.stateMask = LVIS_STATEIMAGEMASK;
    item.iItem = 2;
    ASSERT_TRUE(ListView_GetItem(list, &item));
    EXPECT_EQ(item.lParam, 300);
    // LVIS_STATEIMAGEMASK in stateMask limits the returned state to the tick bits.
    EXPECT_EQ(item.state, kTicked);

    ASSERT_TRUE(ListView_DeleteItem(list, 0));
    EXPECT_EQ(ListView_GetItemText(list, 0, 0, buf, 16), 10) << "the rows below move up";
    // "LED" has moved up to row 1 with its tick.
    EXPECT_TRUE(ListView_GetCheckState(list, 1));
    // Only rows 0 and 1 remain.
    EXPECT_FALSE(ListView_DeleteItem(list, 2));
    ASSERT_TRUE(ListView_DeleteAllItems(list));
    EXPECT_EQ(ListView_GetItemCount(list), 0);
    EXPECT_EQ(ListView_GetColumnWidth(list, 2), 100) << "the columns stay";
    host.DestroyWindow();
}

TEST(ImageList, ImagesAreNamedByTheirResourceInOrder) {
    HIMAGELIST images = ImageList_Create(16, 16, ILC_COLOR, 4, 0);
    ASSERT_TRUE(images);
    // Icons take indexes in the order added.
    EXPECT_EQ(ImageList_AddIcon(images, LoadIconW(nullptr, MAKEINTRESOURCEW(148))), 0);
    EXPECT_EQ(ImageList_AddIcon(images, LoadIconW(nullptr, MAKEINTRESOURCEW(146))), 1);
    // A null icon has no name, so it is refused with -1 and the count stays 2.
    EXPECT_EQ(ImageList_AddIcon(images, nullptr), -1);
    EXPECT_EQ(ImageList_GetImageCount(images), 2);
    // Numeric resource ids are named "#" followed by the id.
    EXPECT_EQ(ui::ImageListName(images, 1), u"#146");
    // Index 2 is past the end, so the name is empty.
    EXPECT_EQ(ui::ImageListName(images, 2), u"");
    ASSERT_TRUE(ImageList_Destroy(images));
    EXPECT_EQ(ImageList_AddIcon(images, LoadIconW(nullptr, MAKEINTRESOURCEW(146))), -1)
        << "a destroyed list takes nothing";
    EXPECT_FALSE(ImageList_Destroy(images));
}

TEST(TabControl, SetCurSelMovesOnlyTheHighlightWhileTheUserIsAsked) {
    Operator op;
    Host host;
    ASSERT_TRUE(host.Create());
    HWND tabs = host.Tabs();
    for (const char16_t* label : {u"Component", u"Bluetooth ", u"Wireless"}) {
        TCITEMW item;
        item.mask = TCIF_TEXT;
        item.pszText = const_cast<LPWSTR>(label);
        // Each tab is appended at the current count.
        SendMessageW(tabs, TCM_INSERTITEMW, TabCtrl_GetItemCount(tabs),
                     reinterpret_cast<LPARAM>(&item));
    }
    EXPECT_EQ(TabCtrl_GetCurSel(tabs), 0) << "the first tab is selected";
    // Returns the previous selection and tells no one.
    EXPECT_EQ(TabCtrl_SetCurSel(tabs, 2), 0);
    EXPECT_EQ(TabCtrl_GetCurSel(tabs), 2);
    EXPECT_TRUE(host.notices.empty()) << "TCM_SETCURSEL tells nobody";
    // There is no tab 3: the call gives -1 and the selection stays.
    EXPECT_EQ(TabCtrl_SetCurSel(tabs, 3), -1);

    host.refuseTabChange = true;
    // A user-style selection asks the parent first with TCN_SELCHANGING. A refusal means no
    // TCN_SELCHANGE follows.
    ui::detail::UserSelectTab(tabs, 1);
    EXPECT_EQ(TabCtrl_GetCurSel(tabs), 2) << "a refused change keeps the tab";
    host.refuseTabChange = false;
    ui::detail::UserSelectTab(tabs, 1);
    EXPECT_EQ(TabCtrl_GetCurSel(tabs), 1);
    // Two asks, one per UserSelectTab, and one change notice for the accepted second.
    std::vector<Notice> want = {{TCN_SELCHANGING}, {TCN_SELCHANGING}, {TCN_SELCHANGE}};
    EXPECT_EQ(host.notices, want);

    char16_t buf[8];
    TCITEMW item;
    item.mask = TCIF_TEXT;
    item.pszText = buf;
    // An 8-character buffer keeps 7 characters and the terminator.
    item.cchTextMax = 8;
    ASSERT_TRUE(SendMessageW(tabs, TCM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item)));
    EXPECT_EQ(std::u16string(buf), u"Compone");
    ASSERT_TRUE(SendMessageW(tabs, TCM_DELETEITEM, 1, 0));
    // Deleting the selected tab 1 leaves index 1, now "Wireless", selected.
    EXPECT_EQ(TabCtrl_GetCurSel(tabs), 1) << "the selection moves to the tab now in its place";
    host.DestroyWindow();
}

// The operator reads rows (texts, ticks, images) and tabs, and ticks rows and picks tabs as a
// person does, the dialog told each time.
TEST(ListViewOperator, ReadsRowsAndTicksThemAsThePersonDoes) {
    Operator op;
    std::vector<Notice> seen;
    ui::UiThread t([&] {
        Host host;
        // Runs on the UI thread during OnInitDialog. The setup notices it causes are cleared at
        // its end, so only the operator's actions are recorded.
        host.init = [](Host& h) {
            HWND list = h.List();
            ListView_SetExtendedListViewStyle(
                list, LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT | LVS_EX_SUBITEMIMAGES);
            AddColumns(list);
            HIMAGELIST images = ImageList_Create(16, 16, ILC_COLOR, 4, 0);
            // The order sets the indexes: 4 is icon 150 and 1 is icon 146, as the row images below
            // expect.
            for (int icon : {148, 146, 149, 147, 150})
                ImageList_AddIcon(images, LoadIconW(nullptr, MAKEINTRESOURCEW(icon)));
            ListView_SetImageList(list, images, LVSIL_SMALL);
            // Both rows show image 4 in their first cell.
            AddRow(list, 0, u"Button", 7, 4);
            AddRow(list, 1, u"LED", 8, 4);
            ListView_SetCheckState(list, 0, TRUE);
            LVITEMW result;
            result.mask = LVIF_TEXT | LVIF_IMAGE;
            result.iItem = 0;
            result.iSubItem = 2;
            result.pszText = const_cast<LPWSTR>(u"80010000");
            result.iImage = 1;
            // Sets text and image of row 0's cell 2. The skipped cell 1 reads as empty text with
            // no image.
            ListView_SetItem(list, &result);
            TCITEMW tab;
            tab.mask = TCIF_TEXT;
            tab.pszText = const_cast<LPWSTR>(u"One");
            SendMessageW(h.Tabs(), TCM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&tab));
            tab.pszText = const_cast<LPWSTR>(u"Two");
            SendMessageW(h.Tabs(), TCM_INSERTITEMW, 1, reinterpret_cast<LPARAM>(&tab));
            h.notices.clear();
        };
        INT_PTR r = host.DoModal();
        // Copied on the UI thread once DoModal has returned, and read by the test only after
        // t.Wait.
        seen = host.notices;
        return r;
    });
    auto d = op.WaitForDialog(u"Host");
    ASSERT_TRUE(d);
    const ui::ControlView* list = d->Control(kList);
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->checkBoxes);
    ASSERT_EQ(list->columns.size(), 3u);
    EXPECT_EQ(list->columns[2].text, u"Result");
    EXPECT_EQ(list->columns[1].width, 0);
    ASSERT_EQ(list->rows.size(), 2u);
    EXPECT_EQ(list->rows[0].texts, (std::vector<std::u16string>{u"Button", u"", u"80010000"}));
    EXPECT_EQ(list->rows[0].images, (std::vector<std::u16string>{u"#150", u"", u"#146"}));
    EXPECT_TRUE(list->rows[0].ticked);
    EXPECT_FALSE(list->rows[1].ticked);
    EXPECT_EQ(list->rows[1].data, 8);

    // Ticks row 1 as a person would. The view updates on the UI thread, hence the wait.
    ASSERT_TRUE(op.Tick(d->hwnd, kList, 1, true));
    ASSERT_TRUE(op.WaitControl(d->hwnd, kList, [](const ui::ControlView& c) {
        return c.rows.size() == 2 && c.rows[1].ticked;
    }));
    ASSERT_TRUE(op.Tick(d->hwnd, kList, 0, false));
    ASSERT_TRUE(op.WaitControl(d->hwnd, kList, [](const ui::ControlView& c) {
        return c.rows.size() == 2 && !c.rows[0].ticked;
    }));
    // Only rows 0 and 1 exist.
    EXPECT_FALSE(op.Tick(d->hwnd, kList, 2, true)) << "no such row";
    ASSERT_TRUE(op.SelectTab(d->hwnd, kTabs, 1));
    ASSERT_TRUE(op.WaitControl(d->hwnd, kTabs, [](const ui::ControlView& c) {
        return c.selected == 1 && c.items.size() == 2;
    }));
    // Only tabs 0 and 1 exist.
    EXPECT_FALSE(op.SelectTab(d->hwnd, kTabs, 2));
    // The keyboard: Space on the focused list ticks its selected row.
    ASSERT_TRUE(ui::InputFocus(d->hwnd, kList));
    ASSERT_TRUE(op.SelectRow(d->hwnd, kList, 1));
    // Space toggles the tick of the selected row 1 from ticked to clear, and the row stays
    // selected.
    ASSERT_TRUE(op.Key(d->hwnd, VK_SPACE));
    ASSERT_TRUE(op.WaitControl(d->hwnd, kList, [](const ui::ControlView& c) {
        return c.rows.size() == 2 && !c.rows[1].ticked && c.rows[1].selected;
    }));
    ASSERT_TRUE(op.Escape(d->hwnd));
    ASSERT_TRUE(t.Wait());
    std::vector<UINT> ticks;
    // Keeps only notices whose state-image bits changed, which drops selection moves. Each is
    // packed as row << 16 with the new state shifted right by 12.
    for (const Notice& n : seen)
        if (n.code == LVN_ITEMCHANGED && ((n.oldState ^ n.newState) & LVIS_STATEIMAGEMASK))
            ticks.push_back(static_cast<UINT>(n.row) << 16 | (n.newState >> 12));
    // Expected: row 1 ticked (2), row 0 cleared (1), then row 1 cleared by Space (1).
    EXPECT_EQ(ticks, (std::vector<UINT>{1u << 16 | 2, 0u << 16 | 1, 1u << 16 | 1}));
}

}  // namespace
