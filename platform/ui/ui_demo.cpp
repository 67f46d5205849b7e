// A small program of dialogs to try the frontends by hand (and the program the terminal test
// drives under tmux):
//
//   ui_demo [result file]
//
// The main window shows a red reason text, a check box, a list, a progress bar that fills on a
// timer, and buttons that open the About box, a file dialog and a Yes/No question. When it ends,
// the outcome goes to the result file: "result=<n> checked=<0|1> selected=<i> file=<path>".
#include <cstdio>
#include <string>

#include "platform/core/command_line.h"
#include "platform/ui/frontend.h"
#include "platform/ui/resources.h"
#include "platform/ui/ui.h"

namespace {

// Template ids, control ids and the timer id share one enum; IDT_FILL has the same value as
// IDD_DEMO, but it is only passed to SetTimer/KillTimer and compared in OnTimer, while IDD_DEMO
// only names a template.
enum {
    IDD_DEMO = 100,
    IDD_ABOUT = 101,
    IDC_REASON = 1001,
    IDC_BACKUP = 1002,
    IDC_ITEMS = 1003,
    IDC_PROGRESS = 1004,
    IDC_ANSWER = 1005,
    IDC_ABOUT = 1010,
    IDC_OPEN = 1011,
    IDC_ASK = 1012,
    IDT_FILL = 100,
};

// Templates are found by id when a Dialog opens, so this must run before any DemoDlg or About
// dialog calls DoModal; main calls it first. Rectangles are in dialog units.
void RegisterTemplates() {
    ui::RegisterDialogTemplate(
        ui::DialogTemplate{IDD_DEMO,
                           u"Demo",
                           {0, 0, 248, 136},
                           {
                               ui::Static(IDC_REASON, {8, 8, 232, 8}, u"Reason in red"),
                               ui::CheckBox(IDC_BACKUP, {8, 24, 120, 8}, u"&Backup first"),
                               ui::ListBox(IDC_ITEMS, {8, 40, 80, 24}),
                               ui::Static(IDC_ANSWER, {100, 40, 140, 8}, u"Answer: none"),
                               ui::Static(-1, {100, 56, 140, 8}, u""),
                               ui::Progress(IDC_PROGRESS, {8, 72, 232, 8}),
                               ui::Button(IDC_ABOUT, {8, 112, 52, 14}, u"&About"),
                               ui::Button(IDC_OPEN, {68, 112, 52, 14}, u"&Open..."),
                               ui::Button(IDC_ASK, {128, 112, 52, 14}, u"As&k"),
                               ui::Button(IDCANCEL, {188, 112, 52, 14}, u"Exit"),
                           }});
    // The About box's OK button is its default button (DefButton), with the IDOK result.
    ui::RegisterDialogTemplate(ui::DialogTemplate{
        IDD_ABOUT,
        u"About Demo",
        {0, 0, 160, 64},
        {ui::Static(-1, {8, 8, 144, 16}, u"Dialog layer demo\nversion 1.0", SS_CENTER),
         ui::DefButton(IDOK, {54, 40, 52, 14}, u"OK")}});
}

class DemoDlg : public ui::Dialog {
  public:
    DemoDlg() : Dialog(IDD_DEMO) {
        MapCommand(IDC_ABOUT, [this] {
            // The About dialog is a local object owned by the demo window; DoModal blocks this
            // handler until it ends, and the object goes away when the lambda returns.
            ui::Dialog about(IDD_ABOUT);
            about.DoModal(m_hWnd);
        });
        MapCommand(IDC_ASK, [this] {
            // With MB_YESNO the result is IDYES or IDNO; anything but IDYES is shown as "Answer:
            // No".
            int r = MessageBoxA(m_hWnd, "Continue?", "Question", MB_YESNO | MB_ICONQUESTION);
            SetDlgItemText(IDC_ANSWER, std::string_view(r == IDYES ? "Answer: Yes" : "Answer: No"));
        });
        MapCommand(IDC_OPEN, [this] {
            // GetOpenFileNameA writes the chosen path into this buffer, so it must stay writable
            // for nMaxFile bytes; starting empty means no initial file name.
            char path[512] = "";
            OPENFILENAMEA ofn;
            ofn.hwndOwner = m_hWnd;
            // The filter is pairs of description and pattern, each NUL-terminated, with one more
            // NUL ending the list.
            ofn.lpstrFilter = "Image Files (*.bin)\0*.bin\0All Files (*.*)\0*.*\0\0";
            ofn.lpstrFile = path;
            ofn.nMaxFile = sizeof path;
            ofn.lpstrDefExt = "bin";
            // file_ changes only when a file is confirmed; a cancel keeps the earlier choice, or
            // the empty string that main writes as "file=".
            if (GetOpenFileNameA(&ofn)) {
                file_ = path;
                MessageBoxA(m_hWnd, ("Chosen: " + file_).c_str(), "Open",
                            MB_OK | MB_ICONINFORMATION);
            }
        });
    }

    BOOL OnInitDialog() override {
        for (const char* item : {"Button", "LED", "Driver", "Battery"})
            SendDlgItemMessageA(m_hWnd, IDC_ITEMS, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
        // Selecting item 0 up front makes "selected=0" the result unless the user picks another
        // line.
        SendDlgItemMessageW(m_hWnd, IDC_ITEMS, LB_SETCURSEL, 0, 0);
        // A 500 ms tick with a step of 10 fills a bar that starts at 0 with a 0-100 range in ten
        // ticks, about five seconds.
        SetTimer(IDT_FILL, 500);
        return TRUE;
    }

    void OnTimer(UINT_PTR id) override {
        if (id != IDT_FILL) return;
        // The current position is read back each tick rather than counted here. With pos 90 the
        // bar is set to 100, and 90 + 10 >= 100 stops the timer.
        LRESULT pos = SendDlgItemMessageW(m_hWnd, IDC_PROGRESS, PBM_GETPOS, 0, 0);
        SendDlgItemMessageW(m_hWnd, IDC_PROGRESS, PBM_SETPOS, static_cast<WPARAM>(pos + 10), 0);
        if (pos + 10 >= 100) KillTimer(IDT_FILL);
    }

    // Only the reason text is turned red; returning nullptr gives no brush of its own for the
    // background.
    HBRUSH OnCtlColor(HDC dc, HWND control, UINT) override {
        if (GetDlgCtrlID(control) == IDC_REASON) SetTextColor(dc, RGB(255, 0, 0));
        return nullptr;
    }

    // The controls still exist during OnDestroy, so the check box and selection are copied here
    // into fields main reads after DoModal has returned. LB_GETCURSEL gives -1 when no line is
    // selected.
    void OnDestroy() override {
        checked_ = IsItemChecked(IDC_BACKUP);
        selected_ = static_cast<int>(SendDlgItemMessageW(m_hWnd, IDC_ITEMS, LB_GETCURSEL, 0, 0));
    }

    bool checked_ = false;
    int selected_ = -1;
    std::string file_;
};

}  // namespace

int main(int argc, char** argv) {
    // Only the first argument is tested for a help option; help wins over all other checks.
    if (argc > 1 && platform::IsHelpOption(argv[1])) {
        std::printf(
            "usage: ui_demo [RESULT_FILE]\n"
            "A small program of dialogs to try the terminal frontend; with RESULT_FILE it writes\n"
            "what was chosen there. It needs a terminal (or PLATFORM_UI_SCRIPT).\n");
        return 0;
    }
    // Two or more arguments, or a single one starting with '-' that is not help, are refused with
    // status 2. The argument named is argv[2] when there are extras, otherwise argv[1].
    if (argc > 2 || (argc == 2 && argv[1][0] == '-')) {
        std::fprintf(stderr, "ui_demo: %s (see --help)\n",
                     platform::UnwantedArgument(argv[argc > 2 ? 2 : 1]).c_str());
        return 2;
    }
    RegisterTemplates();
    DemoDlg dlg;
    INT_PTR r = dlg.DoModal();
    // The frontend is stopped once the modal loop has returned and before the result file is
    // written.
    ui::StopFrontend();
    if (argc > 1) {
        // If the file cannot be opened, nothing is written and the exit status still follows r.
        if (FILE* f = std::fopen(argv[1], "w")) {
            std::fprintf(f, "result=%ld checked=%d selected=%d file=%s\n", static_cast<long>(r),
                         dlg.checked_ ? 1 : 0, dlg.selected_, dlg.file_.c_str());
            std::fclose(f);
        }
    }
    // Status 0 only when the dialog ended with IDCANCEL (the Exit button); any other result gives
    // 1.
    return r == IDCANCEL ? 0 : 1;
}
