// Runview: the suite's task-list tool. It puts an icon (5000) into the notification area and
// shows the dialog "Remove" with the running programs and their window titles; every refresh asks
// the windows of all programs but the shell, Veta, the replication program and Runview itself to
// close. A tap on the icon while the dialog is marked hidden refreshes and shows it.
//
//   return RunviewMain(instance);   // 1 when a "Remove" window ran already, else 0
#pragma once

#include "platform/ce/toolhelp.h"
#include "platform/ui/ui.h"

inline constexpr int IDD_RUNVIEW = 104;
inline constexpr int IDC_TASK_LIST = 1001;
inline constexpr int IDC_ACTIVATE = 1002;
inline constexpr int IDC_TERMINATE = 1003;
inline constexpr int IDC_REFRESH = 1004;
inline constexpr UINT kTrayIconId = 5000;
inline constexpr UINT WM_TRAY_NOTIFY = 3025;
inline constexpr int IDI_RUNVIEW = 102;
inline constexpr int kMaxTasks = 256;
inline constexpr int kLineChars = 260;
// The list line that names no task (the header), and no selection: never an entry's index.
inline constexpr int kNoTask = -1;

struct TaskEntry {
    DWORD cntUsage;
    DWORD th32ProcessID;
    DWORD th32ParentProcessID;
    DWORD cntThreads;
    DWORD th32ModuleID;
    HWND hwnd;            // 0 until the window scan finds a window of the process
    WCHAR szExeFile[260];  // without its folder
    WCHAR szTitle[64];
};

// The table and the count the window scan walks.
struct TaskScan {
    TaskEntry* table;
    int count;
};

void RegisterRunviewTemplate();
int RunviewMain(HINSTANCE instance);
INT_PTR RunviewDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);
BOOL NotifyTrayIcon(HWND window, DWORD action, UINT id, HICON icon);
BOOL TrayIconAdd(HWND window, UINT id, HICON icon);
BOOL TrayIconDelete(HWND window, UINT id);
int RefreshTaskList(HWND list);
int SnapshotProcesses(TaskEntry* table, int limit);
void CollectTaskWindows(TaskScan* scan);
BOOL EnumTaskWindowsProc(HWND window, LPARAM scan);
BOOL CloseTaskWindow(const TaskEntry& entry, int flag);
void ActivateTask(const TaskEntry& entry);
void UpdateTaskButtons();
// The list line of an entry, cut to its buffer of kLineChars characters.
std::u16string TaskLine(const TaskEntry& entry);
// Whether the program of that file is one whose windows a refresh leaves alone.
bool IsKeptProgram(const WCHAR* exeFile);
