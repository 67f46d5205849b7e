/*
 * Runs the task-list dialog, one instance found by its "Remove" caption, which sits in the
 * notification area and lists running processes. Each refresh snapshots processes into the global
 * g_tasks table, then walks the top-level windows, recording each entry's window and title. During
 * that walk it posts WM_CLOSE to the titled, visible windows of every program other than the kept
 * ones and Runview itself. The list box's item data maps each line back to its g_tasks index, and
 * the header line carries kNoTask. g_selection holds the chosen index, which enables Activate and
 * Terminate. The globals are shared by the dialog procedure and the helpers, so all of them expect
 * the one dialog's thread.
 */
#include "device/tests/runview/runview.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <unistd.h>

#include "platform/ce/shell.h"
#include "platform/core/text.h"
#include "platform/ui/resources.h"

namespace {

// The process state of the tool.
HWND g_hDialog = nullptr;
// Set by RunviewMain before the dialog exists; WM_INITDIALOG loads the tray icon from it.
HINSTANCE g_hInstance = nullptr;
TaskEntry g_tasks[kMaxTasks];
// Entries valid in g_tasks since the last snapshot; the list's item data is range-checked against
// it.
int g_taskCount = 0;
// An index into g_tasks or kNoTask; every refresh resets it, since indices from the old snapshot
// no longer hold.
int g_selection = kNoTask;
// 0 while taken as shown, 1 as hidden. A tray tap while it is 0 only sets it to 1 and does not
// hide the window, so the next tap refreshes and shows the dialog.
int g_hidden = 0;

// Matched case-insensitively against the file part of each process's path, so "Veta.exe" counts as
// kept too.
constexpr const char16_t* kKeptPrograms[] = {u"shell32.exe", u"veta.exe", u"repllog.exe"};

// Copies at most slots - 1 characters and always terminates; "abcdef" into 4 slots gives "abc".
// `slots` must be at least 1.
void CopyCut(WCHAR* to, std::size_t slots, std::u16string_view from) {
    const std::size_t n = std::min(from.size(), slots - 1);
    std::copy_n(from.data(), n, to);
    to[n] = 0;
}

// A linear search over the scan's first `count` entries, where the first match wins; nullptr for a
// process outside the snapshot, for example one started after it.
TaskEntry* FindEntry(TaskScan* scan, DWORD pid) {
    for (int i = 0; i < scan->count; ++i)
        if (scan->table[i].th32ProcessID == pid) return &scan->table[i];
    return nullptr;
}

}  // namespace

void RegisterRunviewTemplate() {
    static std::once_flag once;
    std::call_once(once, [] {
        ui::DialogTemplate t;
        t.id = IDD_RUNVIEW;
        t.caption = u"Remove";
        t.rect = {0, 0, 150, 110};
        t.controls.push_back(ui::Static(-1, {4, 4, 100, 10}, u"Running Processes:"));
        ui::ControlTemplate list = ui::ListBox(IDC_TASK_LIST, {4, 16, 142, 70});
        list.style |= WS_VSCROLL | WS_TABSTOP;  // notifying, with tab stops
        t.controls.push_back(list);
        // Each button as wide as its label on the handheld's screen font.
        t.controls.push_back(ui::Button(IDC_ACTIVATE, {3, 92, 46, 14}, u"Activate"));
        t.controls.push_back(ui::Button(IDC_TERMINATE, {51, 92, 52, 14}, u"Terminate"));
        t.controls.push_back(ui::Button(IDC_REFRESH, {105, 92, 42, 14}, u"Refresh"));
        ui::RegisterDialogTemplate(t);
        ui::RegisterStrings({{1, u"Remove"}, {3, u"Remove"}});
    });
}

int RunviewMain(HINSTANCE instance) {
    // Any top-level window captioned "Remove" counts as a running Runview: it is brought forward
    // and this one ends with 1 without a dialog.
    if (HWND running = FindWindowW(nullptr, u"Remove")) {
        SetForegroundWindow(running);
        return 1;
    }
    g_hInstance = instance;
    RegisterRunviewTemplate();
    // Blocks until EndDialog; the dialog's result is not used.
    DialogBoxParamW(instance, IDD_RUNVIEW, nullptr, RunviewDlgProc, 0);
    g_hDialog = nullptr;
    return 0;
}

// One helper serves add and delete; both send the message and icon flags, delete with a null icon.
BOOL NotifyTrayIcon(HWND window, DWORD action, UINT id, HICON icon) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window;
    data.uID = id;
    data.uFlags = NIF_MESSAGE | NIF_ICON;
    data.uCallbackMessage = WM_TRAY_NOTIFY;
    data.hIcon = icon;
    return Shell_NotifyIconW(action, &data);
}

BOOL TrayIconAdd(HWND window, UINT id, HICON icon) {
    return NotifyTrayIcon(window, NIM_ADD, id, icon);
}

BOOL TrayIconDelete(HWND window, UINT id) { return NotifyTrayIcon(window, NIM_DELETE, id, nullptr); }

INT_PTR RunviewDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_INITDIALOG:
            g_hDialog = dialog;
            g_hidden = 0;
            // Shown behind the program in front (Veta, which starts it): a tap on the icon brings
            // it up.
            SetWindowLongPtrW(dialog, GWL_EXSTYLE, GetWindowLongPtrW(dialog, GWL_EXSTYLE) | WS_EX_NOACTIVATE);
            g_selection = kNoTask;
            TrayIconAdd(dialog, kTrayIconId, LoadIconW(g_hInstance, MAKEINTRESOURCEW(IDI_RUNVIEW)));
            // Posted, not sent, so the first refresh runs only after WM_INITDIALOG has returned
            // and the dialog is up.
            PostMessageW(dialog, WM_COMMAND, IDC_REFRESH, 0);  // the first refresh
            return TRUE;
        case WM_CLOSE:
            // Both ways to end, WM_CLOSE and IDCANCEL, remove the tray icon before EndDialog with
            // 1.
            TrayIconDelete(dialog, kTrayIconId);
            EndDialog(dialog, 1);
            return TRUE;
        case WM_TRAY_NOTIFY:
            // Only a left-button press on this icon counts; wParam is the icon id and lParam the
            // mouse message.
            if (wParam == kTrayIconId && lParam == WM_LBUTTONDOWN) {
                if (g_hidden == 1) {
                    // The list is rebuilt before showing, which also asks newly opened windows of
                    // unkept programs to close.
                    SendMessageW(dialog, WM_COMMAND, IDC_REFRESH, 0);
                    ShowWindow(dialog, SW_SHOW);
                    SetForegroundWindow(dialog);
                    g_hidden = 0;
                } else {
                    g_hidden = 1;
                }
            }
            return FALSE;
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
                case IDOK:
                    // IDOK hides instead of ending, as ActivateTask's posted IDOK relies on; a
                    // second IDOK while hidden changes nothing.
                    if (g_hidden == 0) {
                        ShowWindow(dialog, SW_HIDE);
                        g_hidden = 1;
                    }
                    return TRUE;
                case IDCANCEL:
                    TrayIconDelete(dialog, kTrayIconId);
                    EndDialog(dialog, 1);
                    return TRUE;
                case IDC_TASK_LIST: {
                    // Only the control id is checked, so every notification from the list box
                    // re-reads the selection.
                    const LRESULT line = SendDlgItemMessageW(dialog, IDC_TASK_LIST, LB_GETCURSEL, 0, 0);
                    g_selection = kNoTask;
                    if (line != LB_ERR) {
                        const LRESULT data =
                            SendDlgItemMessageW(dialog, IDC_TASK_LIST, LB_GETITEMDATA, line, 0);
                        // Only data within 0 to g_taskCount - 1 selects an entry; LB_ERR from
                        // LB_GETITEMDATA or any other value leaves nothing selected.
                        if (data >= 0 && data < g_taskCount) g_selection = static_cast<int>(data);
                    }
                    UpdateTaskButtons();
                    return FALSE;
                }
                case IDC_ACTIVATE:
                    // Uses the entry from the last refresh; its window may have closed since.
                    if (g_selection != kNoTask) ActivateTask(g_tasks[g_selection]);
                    return FALSE;
                case IDC_TERMINATE:
                    // Terminate only posts WM_CLOSE. The refresh right after runs at once, so a
                    // window that hasn't closed yet may still be listed.
                    if (g_selection != kNoTask) CloseTaskWindow(g_tasks[g_selection], 0);
                    SendMessageW(dialog, WM_COMMAND, IDC_REFRESH, 0);
                    return FALSE;
                case IDC_REFRESH:
                    g_selection = kNoTask;
                    RefreshTaskList(GetDlgItem(dialog, IDC_TASK_LIST));
                    UpdateTaskButtons();
                    return FALSE;
            }
            return FALSE;
    }
    return FALSE;
}

std::u16string TaskLine(const TaskEntry& entry) {
    // Both fields are read up to their terminators, which CopyCut always writes.
    std::u16string line(entry.szExeFile, wcslen16(entry.szExeFile));
    // Names are padded to 16 characters plus a space; "calc.exe" (8) gets 8 + 1 blanks, so short
    // names' titles start in one column.
    if (line.size() < 16) line.append(16 - line.size(), u' ');
    line += u' ';
    // Entries without a window end with the padding; a window with an empty title still adds the
    // tab.
    if (entry.hwnd) {
        line += u" \t ";
        line.append(entry.szTitle, wcslen16(entry.szTitle));
    }
    if (line.size() > kLineChars - 1) line.resize(kLineChars - 1);  // cut to the line's buffer
    return line;
}

int RefreshTaskList(HWND list) {
    // Hidden while rebuilt, so it isn't redrawn after every line.
    ShowWindow(list, SW_HIDE);
    SendMessageW(list, LB_RESETCONTENT, 0, 0);
    SendMessageW(list, LB_SETCURSEL, static_cast<WPARAM>(-1), 0);
    g_selection = kNoTask;

    // Zeroing clears every slot's window and title, so none keeps a window from the previous
    // refresh.
    std::memset(g_tasks, 0, sizeof g_tasks);
    g_taskCount = SnapshotProcesses(g_tasks, kMaxTasks);
    TaskScan scan{g_tasks, g_taskCount};
    // Runs after the snapshot, so only processes already in g_tasks are matched; every refresh may
    // close other programs' windows.
    CollectTaskWindows(&scan);

    const LRESULT header =
        SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"Process Name:\t Title:"));
    // The header's item data is kNoTask, so choosing it selects no task.
    SendMessageW(list, LB_SETITEMDATA, static_cast<WPARAM>(header), kNoTask);
    for (int n = 0; n < g_taskCount; ++n) {
        WCHAR buffer[kLineChars];
        CopyCut(buffer, kLineChars, TaskLine(g_tasks[n]));
        const LRESULT line = SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(buffer));
        // The item data is the g_tasks index, so a line's position in the list doesn't matter.
        SendMessageW(list, LB_SETITEMDATA, static_cast<WPARAM>(line), n);
    }
    ShowWindow(list, SW_SHOW);
    return g_taskCount;
}

int SnapshotProcesses(TaskEntry* table, int limit) {
    // A zero or negative limit gives 0 without taking a snapshot.
    if (limit <= 0) return 0;
    // The snapshot lives in "toolhelp.dll": without it the snapshot fails.
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    int count = 0;
    PROCESSENTRY32W process{};
    process.dwSize = sizeof process;
    // Stops after `limit` processes; the rest appear in neither the table nor the list.
    for (BOOL more = Process32FirstW(snapshot, &process); more && count < limit;
         more = Process32NextW(snapshot, &process)) {
        TaskEntry& entry = table[count++];
        entry = TaskEntry{};
        entry.cntUsage = process.cntUsage;
        entry.th32ProcessID = process.th32ProcessID;
        entry.th32ParentProcessID = process.th32ParentProcessID;
        entry.cntThreads = process.cntThreads;
        entry.th32ModuleID = process.th32ModuleID;
        const std::u16string_view path(process.szExeFile, wcslen16(process.szExeFile));
        const std::size_t slash = path.rfind(u'\\');
        // Keeps the part after the last backslash, so "\Windows\calc.exe" becomes "calc.exe"; a
        // path without one stays whole, cut to 259 characters.
        CopyCut(entry.szExeFile, 260, slash == std::u16string_view::npos ? path : path.substr(slash + 1));
    }
    CloseToolhelp32Snapshot(snapshot);
    return count;
}

void CollectTaskWindows(TaskScan* scan) {
    EnumWindows(EnumTaskWindowsProc, reinterpret_cast<LPARAM>(scan));
}

bool IsKeptProgram(const WCHAR* exeFile) {
    const std::u16string_view name(exeFile, wcslen16(exeFile));
    return std::any_of(std::begin(kKeptPrograms), std::end(kKeptPrograms),
                       [&](const char16_t* kept) { return platform::EqualsNoCase(name, kept); });
}

BOOL EnumTaskWindowsProc(HWND window, LPARAM param) {
    auto* scan = reinterpret_cast<TaskScan*>(param);
    DWORD pid = 0;
    // TRUE keeps the enumeration going, so each early return skips only this window.
    if (!GetWindowThreadProcessId(window, &pid) || pid == 0) return TRUE;
    TaskEntry* entry = FindEntry(scan, pid);
    if (!entry) return TRUE;
    if (!IsWindowVisible(window)) return TRUE;
    // Set for every visible window of a listed process, even an untitled one, so a later window of
    // the same process replaces an earlier one.
    entry->hwnd = window;
    WCHAR title[64] = {};
    // The title is cut to 63 characters plus the terminator.
    GetWindowTextW(window, title, 64);
    if (title[0] == 0) return TRUE;
    // Runview's own windows stay, as do the kept programs'.
    if (IsKeptProgram(entry->szExeFile) || pid == static_cast<DWORD>(::getpid())) {
        CopyCut(entry->szTitle, 64, std::u16string_view(title, wcslen16(title)));
    } else {
        // The entry keeps its window but gets no title; its line shows the tab with nothing after
        // it.
        CloseTaskWindow(*entry, 0);
    }
    return TRUE;
}

BOOL CloseTaskWindow(const TaskEntry& entry, int flag) {
    if (flag != 0) return FALSE;  // ending a process outright is not offered
    if (!entry.hwnd) return FALSE;
    // Posting returns at once; the window itself decides whether to close.
    PostMessageW(entry.hwnd, WM_CLOSE, 0, 0);
    return TRUE;
}

void ActivateTask(const TaskEntry& entry) {
    if (!entry.hwnd) return;
    // The posted IDOK is handled on Runview's own thread after this returns, so the chosen window
    // comes forward first.
    PostMessageW(g_hDialog, WM_COMMAND, IDOK, 0);  // hides Runview
    SetForegroundWindow(entry.hwnd);
}

void UpdateTaskButtons() {
    // Both buttons follow whether an entry is chosen; with none, both are disabled.
    const BOOL selected = g_selection != kNoTask;
    EnableWindow(GetDlgItem(g_hDialog, IDC_ACTIVATE), selected);
    EnableWindow(GetDlgItem(g_hDialog, IDC_TERMINATE), selected);
}
