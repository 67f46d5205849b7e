// A handheld program for the input tests: a full-screen dialog of every kind of control, drawn by
// the handheld's screen frontend, that appends what reaches it to "\Temp\<its file name>.log":
//   command <id> <code> [checked=<0|1>] [sel=<index>]     WM_COMMAND from a control
//   notify <id> <code> [row=<row> ticked=<0|1> selected=<0|1>]   WM_NOTIFY (tabs, list-view)
//   click <window> <x> <y>                                 WM_LBUTTONDOWN in client coordinates
//   key <code>                                             a key that reached the dialog's window
//   setting-change <wParam>                                WM_SETTINGCHANGE (the dialog takes
//                                                          the whole screen again, as turned)
// After its set-up it appends "ready". With "nopump" it shows its window and then never takes a
// message; with "hidden" it makes its window and never shows it; "Quit" ends it; with "raise TITLE"
// it brings the window of that title (another program's) to the front and logs "raised <0|1>". Its
// title is its file name, and it runs until the handheld ends it.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "device/agents/handheld_display.h"
#include "platform/ce/ce.h"
#include "platform/core/text.h"
#include "platform/ui/common_controls.h"
#include "platform/ui/resources.h"
#include "platform/ui/screen_frontend.h"
#include "platform/ui/ui.h"

namespace {

constexpr int kDialogId = 700;
enum : int {
    kPress = 1001,
    kCheck = 1002,
    kDisabled = 1003,
    kTabs = 1004,
    kCombo = 1005,
    kList = 1006,
    kReport = 1007,
    kEdit = 1008,
    kLink = 1009,
    kChild = 1010,
    kQuit = 1011,
};

std::u16string g_log;

void Append(const std::string& line) {
    CreateDirectoryW(u"\\Temp", nullptr);
    HANDLE h = CreateFileW(g_log.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    SetFilePointer(h, 0, nullptr, FILE_END);
    const std::string text = line + "\n";
    DWORD written = 0;
    WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(h);
}

std::string Click(const char* window, LPARAM lParam) {
    return std::string("click ") + window + " " + std::to_string(LOWORD(lParam)) + " " +
           std::to_string(HIWORD(lParam));
}

LRESULT ChildProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_LBUTTONDOWN) Append(Click("child", lParam));
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

void RegisterTemplate() {
    ui::DialogTemplate t;
    t.id = kDialogId;
    t.caption = u"Tap target";
    t.rect = {0, 0, 160, 180};
    t.style = WS_POPUP | WS_CAPTION | WS_VISIBLE;
    t.controls = {
        ui::Button(kPress, {4, 4, 40, 14}, u"Press"),
        ui::CheckBox(kCheck, {50, 4, 50, 12}, u"Check", BS_AUTOCHECKBOX),
        ui::Button(kDisabled, {104, 4, 40, 14}, u"Off", BS_PUSHBUTTON | WS_DISABLED),
        ui::TabControl(kTabs, {4, 22, 140, 14}),
        ui::ComboBox(kCombo, {4, 40, 60, 12}),
        ui::ListBox(kList, {80, 40, 60, 30}),
        ui::ListView(kReport, {4, 76, 100, 50}, LVS_REPORT),
        ui::Edit(kEdit, {110, 76, 40, 12}, WS_BORDER),
        ui::Static(kLink, {110, 94, 40, 10}, u"Link", SS_NOTIFY),
        ui::Button(kQuit, {110, 110, 40, 14}, u"Quit"),
    };
    ui::RegisterDialogTemplate(std::move(t));
}

// Full screen under the task bar, as the screen is turned now.
void FullScreen(HWND dlg) {
    SHINITDLGINFO info;
    info.dwMask = SHIDIM_FLAGS;
    info.hDlg = dlg;
    info.dwFlags = SHIDIF_FULLSCREENNOMENUBAR;
    SHInitDialog(&info);
}

void Fill(HWND dlg) {
    FullScreen(dlg);
    HWND tabs = GetDlgItem(dlg, kTabs);
    for (const char16_t* label : {u"One", u"Two"}) {
        TCITEMW item{};
        item.mask = TCIF_TEXT;
        item.pszText = const_cast<LPWSTR>(label);
        SendMessageW(tabs, TCM_INSERTITEMW, static_cast<WPARAM>(TabCtrl_GetItemCount(tabs)),
                     reinterpret_cast<LPARAM>(&item));
    }
    for (const char16_t* text : {u"Red", u"Green", u"Blue"})
        SendDlgItemMessageW(dlg, kCombo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
    SendDlgItemMessageW(dlg, kCombo, CB_SETCURSEL, 0, 0);
    for (const char16_t* text : {u"Cat", u"Dog", u"Emu"})
        SendDlgItemMessageW(dlg, kList, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
    HWND report = GetDlgItem(dlg, kReport);
    ListView_SetExtendedListViewStyle(report, LVS_EX_CHECKBOXES);
    LVCOLUMNW column{};
    column.mask = LVCF_TEXT | LVCF_WIDTH;
    column.cx = 90;
    column.pszText = const_cast<LPWSTR>(u"Item");
    ListView_InsertColumn(report, 0, &column);
    for (int i = 0; i < 2; ++i) {
        LVITEMW item{};
        item.mask = LVIF_TEXT;
        item.iItem = i;
        item.pszText = const_cast<LPWSTR>(i == 0 ? u"Alpha" : u"Beta");
        ListView_InsertItem(report, &item);
        ListView_SetCheckState(report, i, TRUE);
    }
    WNDCLASSW wc{};
    wc.lpfnWndProc = ChildProc;
    wc.lpszClassName = u"tap_child";
    RegisterClassW(&wc);
    CreateWindowExW(0, u"tap_child", u"", WS_CHILD | WS_VISIBLE, 170, 200, 40, 40, dlg,
                    reinterpret_cast<HMENU>(static_cast<std::intptr_t>(kChild)), nullptr, nullptr);
}

INT_PTR DialogProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_INITDIALOG:
            Fill(dlg);
            return TRUE;
        case WM_COMMAND: {
            const int id = LOWORD(wParam);
            std::string line =
                "command " + std::to_string(id) + " " + std::to_string(HIWORD(wParam));
            if (id == kCheck) line += " checked=" + std::to_string(IsDlgButtonChecked(dlg, kCheck));
            if (id == kCombo || id == kList)
                line += " sel=" + std::to_string(SendDlgItemMessageW(
                                      dlg, id, id == kCombo ? CB_GETCURSEL : LB_GETCURSEL, 0, 0));
            if (id == IDOK || id == IDCANCEL) return TRUE;  // the action key and Esc end nothing
            Append(line);
            if (id == kQuit) {
                DestroyWindow(dlg);
                PostQuitMessage(0);
            }
            return TRUE;
        }
        case WM_NOTIFY: {
            const auto* header = reinterpret_cast<const NMHDR*>(lParam);
            std::string line = "notify " + std::to_string(header->idFrom) + " " +
                               std::to_string(static_cast<int>(header->code));
            if (header->idFrom == kTabs)
                line += " tab=" + std::to_string(TabCtrl_GetCurSel(header->hwndFrom));
            if (header->code == LVN_ITEMCHANGED) {
                const auto* change = reinterpret_cast<const NMLISTVIEW*>(lParam);
                line += " row=" + std::to_string(change->iItem) + " ticked=" +
                        std::to_string(ListView_GetCheckState(header->hwndFrom, change->iItem)) +
                        " selected=" +
                        std::to_string(
                            (ListView_GetItemState(header->hwndFrom, change->iItem, LVIS_SELECTED) &
                             LVIS_SELECTED) != 0);
            }
            Append(line);
            return TRUE;
        }
        case WM_LBUTTONDOWN:
            Append(Click("dialog", lParam));
            return TRUE;
        case WM_KEYDOWN:
            Append("key " + std::to_string(wParam));
            return TRUE;
        case WM_SETTINGCHANGE:
            FullScreen(dlg);
            Append("setting-change " + std::to_string(wParam));
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace

int main(int argc, char** argv) {
    WCHAR self[260] = {};
    const DWORD length = GetModuleFileNameW(nullptr, self, 260);
    std::u16string name(self, length);
    name = name.substr(name.find_last_of(u'\\') + 1);
    g_log = u"\\Temp\\" + name + u".log";
    // The command line, as the handheld hands it over (one string or its words).
    std::string line;
    for (int i = 1; i < argc; ++i) line += (i > 1 ? " " : "") + std::string(argv[i]);
    const std::string mode = line.substr(0, line.find(' '));
    const std::string rest =
        line.find(' ') == std::string::npos ? "" : line.substr(line.find(' ') + 1);

    ui::screen::StartScreenFrontend(zelk::HandheldDisplay());
    if (mode == "hidden") {
        WNDCLASSW wc{};
        wc.lpfnWndProc = DefWindowProcW;
        wc.lpszClassName = u"tap_plain";
        RegisterClassW(&wc);
        CreateWindowExW(0, u"tap_plain", name.c_str(), WS_POPUP, 0, 0, 240, 320, nullptr, nullptr,
                        nullptr, nullptr);
        Append("ready");
        for (;;) ::pause();
    }
    if (mode == "raise") {
        const std::u16string title = platform::Utf8ToWide(rest);
        Append("raised " +
               std::to_string(SetForegroundWindow(FindWindowW(nullptr, title.c_str()))));
        Append("ready");
        for (;;) ::pause();
    }
    RegisterTemplate();
    HWND dlg = CreateDialogParamW(nullptr, kDialogId, nullptr, DialogProc, 0);
    SetWindowTextW(dlg, name.c_str());
    Append("ready");
    if (mode == "nopump")
        for (;;) ::pause();
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0)
        if (!IsDialogMessageW(dlg, &msg)) DispatchMessageW(&msg);
    return 0;
}
