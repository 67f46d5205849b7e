// A small program with a tab sheet, a ticked list and a popup menu: to try the frontends by hand,
// and the program the terminal test of sheets drives under tmux.
//
//   ui_sheet_demo [result file]
//
// The window holds a sheet of two pages: "Component" with a list of three ticked or clear rows,
// a Start button that writes "80010000" into the selected row, and a Menu button whose popup
// ticks, clears or inverts every row; "About" with a version line. When the window ends, the
// result file gets "ticks=<0|1>,<0|1>,<0|1> tab=<active page> commands=<menu commands seen>".
#include <cstdio>
#include <string>

#include "platform/core/command_line.h"
#include "platform/ui/property_sheet.h"
#include "platform/ui/ui.h"

namespace {

// The three menu command ids are consecutive, which lets OnCommand accept them with a single range
// check.
enum {
    IDC_LIST = 1000,
    IDC_START = 1003,
    IDC_MENU = 1048,
    IDC_VERSION = 1045,
    IDM_CHECK = 167,
    ID_CHECK_ALL = 32774,
    ID_UNCHECK_ALL = 32775,
    ID_INVERSE = 32776,
};

class ComponentPage : public ui::PropertyPage {
  public:
    // A child-window template holding a single-selection report list and two buttons, so the sheet
    // can hold the page.
    ComponentPage()
        : PropertyPage(ui::DialogTemplate{
              0,
              u"Component",
              {0, 0, 160, 84},
              {ui::ListView(IDC_LIST, {4, 4, 152, 56}, LVS_REPORT | LVS_SINGLESEL),
               ui::Button(IDC_START, {70, 66, 40, 12}, u"&Start"),
               ui::Button(IDC_MENU, {114, 66, 40, 12}, u"&Menu")},
              WS_CHILD}) {
        // LVM_GETNEXTITEM starting from -1 with LVNI_SELECTED gives the first selected row, or -1
        // when no row is selected, and then nothing is written. The text goes into column 1,
        // "Result".
        MapCommand(IDC_START, [this] {
            HWND list = GetDlgItem(IDC_LIST);
            int row = static_cast<int>(
                SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
            if (row >= 0) ListView_SetItemText(list, row, 1, u"80010000");
        });
        MapCommand(IDC_MENU, [this] {
            // The menu comes from the template main registers under IDM_CHECK. Its first submenu
            // pops up right-aligned at the Menu button's centre and sends its commands to this
            // page, where OnCommand handles them. The menu is destroyed once TrackPopupMenu
            // returns.
            HMENU menu = LoadMenuW(nullptr, MAKEINTRESOURCEW(IDM_CHECK));
            RECT r;
            GetWindowRect(GetDlgItem(IDC_MENU), &r);
            TrackPopupMenu(GetSubMenu(menu, 0), TPM_RIGHTALIGN, (r.left + r.right) / 2,
                           (r.top + r.bottom) / 2, 0, m_hWnd, nullptr);
            DestroyMenu(menu);
        });
    }
    // The ids of the menu commands seen, in order and separated by commas, such as "32776,32774".
    std::string commands;

    BOOL OnInitDialog() override {
        HWND list = GetDlgItem(IDC_LIST);
        ListView_SetExtendedListViewStyle(list, LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT);
        const char16_t* columns[] = {u"Test Item", u"Result"};
        for (int i = 0; i < 2; ++i) {
            LVCOLUMNW col;
            col.mask = LVCF_TEXT | LVCF_WIDTH;
            col.pszText = const_cast<LPWSTR>(columns[i]);
            col.cx = 100;
            ListView_InsertColumn(list, i, &col);
        }
        const char16_t* rows[] = {u"Button", u"LED", u"Driver"};
        for (int i = 0; i < 3; ++i) {
            LVITEMW item;
            item.mask = LVIF_TEXT;
            item.iItem = i;
            item.pszText = const_cast<LPWSTR>(rows[i]);
            ListView_InsertItem(list, &item);
            // Rows 0 and 1 start ticked and row 2 starts clear, so an untouched run reports
            // ticks=1,1,0.
            ListView_SetCheckState(list, i, i < 2);
        }
        return TRUE;
    }
    bool OnCommand(int id, int, HWND) override {
        // Every other id returns false and is left unhandled here.
        if (id < ID_CHECK_ALL || id > ID_INVERSE) return false;
        commands += (commands.empty() ? "" : ",") + std::to_string(id);
        HWND list = GetDlgItem(IDC_LIST);
        // Check All ticks every row and Uncheck All clears every row. Inverse flips each row, so
        // 1,1,0 becomes 0,0,1.
        for (int i = 0; i < ListView_GetItemCount(list); ++i)
            ListView_SetCheckState(list, i,
                                   id == ID_CHECK_ALL     ? TRUE
                                   : id == ID_UNCHECK_ALL ? FALSE
                                                          : !ListView_GetCheckState(list, i));
        return true;
    }
    std::string Ticks() {
        std::string out;
        HWND list = GetDlgItem(IDC_LIST);
        for (int i = 0; i < ListView_GetItemCount(list); ++i)
            out += std::string(i ? "," : "") + (ListView_GetCheckState(list, i) ? "1" : "0");
        return out;
    }
};

class AboutPage : public ui::PropertyPage {
  public:
    AboutPage()
        : PropertyPage(
              ui::DialogTemplate{0,
                                 u"About",
                                 {0, 0, 160, 84},
                                 {ui::Static(IDC_VERSION, {8, 8, 140, 8}, u"VETA 1.00.07")},
                                 WS_CHILD}) {}
};

class SuiteDlg : public ui::Dialog {
  public:
    // The dialog has no controls of its own. The pages are added here, before OnInitDialog creates
    // the sheet inside the dialog.
    SuiteDlg() : Dialog(ui::DialogTemplate{0, u"Suite", {0, 0, 168, 108}, {}}) {
        sheet.AddPage(&component);
        sheet.AddPage(&about);
    }
    ui::PropertySheet sheet{u"VETA"};
    ComponentPage component;
    AboutPage about;
    std::string result;

    BOOL OnInitDialog() override {
        sheet.Create(m_hWnd, WS_CHILD | WS_VISIBLE);
        return TRUE;
    }
    // The result is read while the page's list still exists; once DoModal returns, the windows are
    // gone.
    void OnDestroy() override {
        result = "ticks=" + component.Ticks() + " tab=" + std::to_string(sheet.GetActiveIndex()) +
                 " commands=" + component.commands;
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && platform::IsHelpOption(argv[1])) {
        std::puts("usage: ui_sheet_demo [RESULT_FILE]");
        return 0;
    }
    // Extra arguments, or a first argument starting with '-' that is not a help option, end the
    // program with code 2. With more than one argument, the message names the second.
    if (argc > 2 || (argc > 1 && argv[1][0] == '-')) {
        std::fprintf(stderr, "ui_sheet_demo: %s\n",
                     platform::UnwantedArgument(argv[argc > 2 ? 2 : 1]).c_str());
        return 2;
    }
    // The menu is registered before the dialog runs so the Menu button can load it. Its items are
    // Inverse, Check All and Uncheck All, in that order.
    ui::RegisterMenuTemplate(
        {IDM_CHECK,
         {ui::Popup(u"Check", {ui::MenuItem(ID_INVERSE, u"Inverse Check"),
                               ui::MenuItem(ID_CHECK_ALL, u"Check All"),
                               ui::MenuItem(ID_UNCHECK_ALL, u"Uncheck All")})}});
    SuiteDlg dlg;
    INT_PTR r = dlg.DoModal();
    if (argc > 1) {
        if (FILE* f = std::fopen(argv[1], "w")) {
            // The dialog's return value precedes the ticks, the active tab and the commands, for
            // example "result=1 ticks=1,1,0 tab=0 commands=".
            std::fprintf(f, "result=%d %s\n", static_cast<int>(r), dlg.result.c_str());
            std::fclose(f);
        }
    }
    // A DoModal result of -1 gives exit code 1; any other result gives 0.
    return r == -1 ? 1 : 0;
}
