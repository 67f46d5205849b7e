/*
 * Shows the copy dialog and copies the card folder's entries into the suite folder on a worker
 * thread. OnInitDialog fills the texts, records the work directory, starts a timer and starts
 * CopyThreadProc. The worker publishes byte counts through the dialog, signals m_hProgress after
 * each entry and signals m_hDone as its last act. OnTimer moves the bar from those counts; once
 * m_hDone is seen or the bar is full, it calls OnOK, which closes the dialog only after the worker
 * thread has ended, with IDCANCEL when an abort was asked.
 */
#include "device/tests/autorun/autorun_dlg.h"

#include <mutex>

#include "device/tests/autorun/autorun_app.h"
#include "device/tests/common/result_store.h"
#include "platform/ce/ce.h"
#include "platform/ui/graphics.h"
#include "platform/ui/resources.h"
#include "platform/ui/screen_frontend.h"

void RegisterAutorunTemplate() {
    // The template is registered once per process, however many dialogs are created.
    static std::once_flag once;
    std::call_once(once, [] {
        ui::DialogTemplate t;
        t.id = kAutorunDialogId;
        t.caption = kAutorunAppName;  // not shown: the dialog has no caption bar
        t.rect = {0, 0, 150, 150};
        t.style = WS_POPUP | WS_VISIBLE;
        ui::ControlTemplate list = ui::ListBox(IDC_FILE_LIST, {6, 100, 20, 10});
        list.hidden = true;
        list.style |= WS_DISABLED;
        t.controls = {
            ui::Icon(-1, {4, 4, 20, 20}, u"#136"),
            ui::Static(-1, {26, 8, 118, 12}, u"Welcome to VETA", SS_CENTER),
            ui::Static(IDC_VERSION, {26, 24, 118, 10}, u"", SS_CENTER),
            ui::Static(IDC_DATE, {26, 36, 118, 10}, u"", SS_CENTER),
            ui::Static(IDC_STATUS, {6, 54, 138, 10}, u"Initializing ..."),
            ui::Static(IDC_CURRENT_FILE, {6, 66, 138, 10}, u"", SS_RIGHT),
            ui::Progress(IDC_PROGRESS, {6, 80, 138, 10}),
            // No tab stop: the dialog starts without a focus, so the action key (Enter) reaches
            // the dialog's OK handling; Abort is tapped.
            ui::ControlTemplate{ui::ControlKind::PushButton,
                                IDC_ABORT,
                                {50, 98, 50, 14},
                                u"Abort",
                                BS_PUSHBUTTON,
                                false},
            list,
            ui::Static(IDC_FROM, {6, 120, 24, 10}, u"From: "),
            ui::Static(IDC_SOURCE, {30, 120, 114, 10}, u""),
        };
        ui::RegisterDialogTemplate(std::move(t));
    });
}

CAutorunDlg::CAutorunDlg() : CDialog(kAutorunDialogId) {
    RegisterAutorunTemplate();
    m_hIcon = LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(static_cast<std::uintptr_t>(128)));
    // Both events auto-reset, so each successful wait consumes the signal; this is why m_bDoneSeen
    // has to remember m_hDone once it is seen.
    m_hProgress = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    m_hDone = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    MapCommand(IDC_ABORT, [this] { OnAbort(); });
}

CAutorunDlg::~CAutorunDlg() {
    // The worker reads and writes the dialog through its pointer, so an unfinished worker is told
    // to abort and waited for before the members go.
    if (m_hWorker) {
        m_bAbort = true;
        WaitForSingleObject(m_hWorker, INFINITE);
        CloseHandle(m_hWorker);
    }
    CloseHandle(m_hProgress);
    CloseHandle(m_hDone);
}

void CAutorunDlg::SetSource(std::u16string folder, std::u16string text) {
    m_strSource = std::move(folder);
    m_strSourceText = std::move(text);
}

BOOL CAutorunDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    SendMessage(WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
    SendMessage(WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIcon));
    // Centred on the handheld's screen.
    RECT window{};
    GetWindowRect(m_hWnd, &window);
    const int width = window.right - window.left, height = window.bottom - window.top;
    MoveWindow(m_hWnd, (GetSystemMetrics(SM_CXSCREEN) - width) / 2,
               (GetSystemMetrics(SM_CYSCREEN) - height) / 2, width, height, TRUE);

    WCHAR text[kStoreStringChars] = {};
    if (GetItemString(kMainItem, u"VersionString", text, kStoreStringChars))
        SetDlgItemText(IDC_VERSION, std::u16string_view(text));
    if (GetItemString(kMainItem, u"ReleaseDate", text, kStoreStringChars))
        SetDlgItemText(IDC_DATE, std::u16string_view(text));

    // "From: " and the card folder sit on the bottom edge of the client area.
    RECT client{};
    GetClientRect(m_hWnd, &client);
    // Each control keeps its left edge and size; only its top moves, so its bottom lands one pixel
    // above the client area's bottom.
    for (int id : {IDC_FROM, IDC_SOURCE}) {
        HWND control = GetDlgItem(id);
        RECT r{};
        GetWindowRect(control, &r);
        POINT corner{r.left, r.top};
        ScreenToClient(m_hWnd, &corner);
        const int w = r.right - r.left, h = r.bottom - r.top;
        MoveWindow(control, corner.x, client.bottom - 1 - h, w, h, TRUE);
    }
    SetDlgItemText(IDC_SOURCE, m_strSourceText);

    m_strTarget = kSuiteFolder;
    SetItemString(kMainItem, u"WorkDirectory", m_strTarget.c_str());

    SendDlgItemMessageW(m_hWnd, IDC_PROGRESS, PBM_SETRANGE, 0, MAKELPARAM(0, 100));
    SendDlgItemMessageW(m_hWnd, IDC_PROGRESS, PBM_SETPOS, 0, 0);
    SendDlgItemMessageW(m_hWnd, IDC_PROGRESS, PBM_SETSTEP, 1, 0);
    m_nTimer = SetTimer(kCopyTimerId, kCopyTimerPeriod);

    m_hWorker = CreateThread(nullptr, 0, CopyThreadProc, this, 0, nullptr);
    // Without a worker nothing is copied: the dialog closes as for an empty card folder.
    if (!m_hWorker) SetEvent(m_hDone);
    return TRUE;
}

void CAutorunDlg::OnTimer(UINT_PTR id) {
    if (id != kCopyTimerId) return;
    // This wait consumes the auto-reset event; m_bDoneSeen keeps it for WorkerEnded, since a later
    // tick would no longer see the signal.
    if (WaitForSingleObject(m_hDone, 0) == WAIT_OBJECT_0) {
        m_bDoneSeen = true;
        OnOK();
        return;
    }
    const auto position =
        static_cast<int>(SendDlgItemMessageW(m_hWnd, IDC_PROGRESS, PBM_GETPOS, 0, 0));
    // A full bar gives the worker up to kDoneWaitAtFullBar to finish. If the thread has not ended,
    // OnOK returns without closing, and the next tick tries again.
    if (position >= 100) {
        if (WaitForSingleObject(m_hDone, kDoneWaitAtFullBar) == WAIT_OBJECT_0) m_bDoneSeen = true;
        OnOK();
        return;
    }
    if (WaitForSingleObject(m_hProgress, 0) == WAIT_OBJECT_0) {
        // The bar is set from the running byte counts rather than stepped, so several entries
        // copied between two ticks show as one jump.
        const int next = CopyProgressPercent(m_nDoneBytes.load(), m_nTotalBytes.load());
        if (next != position) SendDlgItemMessageW(m_hWnd, IDC_PROGRESS, PBM_SETPOS, next, 0);
    }
}

bool CAutorunDlg::WorkerEnded() {
    if (!m_hWorker) return true;
    // The done event is the worker's last act: once it was seen, the thread ends at once.
    if (m_bDoneSeen) WaitForSingleObject(m_hWorker, INFINITE);
    return WaitForSingleObject(m_hWorker, 0) == WAIT_OBJECT_0;
}

void CAutorunDlg::OnOK() {
    if (!WorkerEnded()) return;
    KillTimer(m_nTimer);
    // An abort asked at any time, even after the last file, ends with IDCANCEL, so InitInstance
    // does not start the suite.
    EndDialog(m_bAbort ? IDCANCEL : IDOK);
}

void CAutorunDlg::OnCancel() {
    // Escape only asks for an abort; the dialog still closes through OnOK once the worker has
    // ended.
    OnAbort();
}

void CAutorunDlg::OnAbort() {
    m_bAbort = true;
    SetDlgItemText(IDC_ABORT, std::u16string_view(u"Aborting..."));
    // Disabling the button keeps a second tap from repeating the abort.
    EnableItem(IDC_ABORT, false);
}

DWORD CopyThreadProc(LPVOID param) {
    auto* dlg = static_cast<CAutorunDlg*>(param);
    const HWND hwnd = dlg->m_hWnd;
    const std::u16string target = dlg->m_strTarget;
    const std::u16string source = dlg->m_strSource;

    // The trailing backslash is dropped, so "\Veta\" becomes "\Veta"; the result is ignored, so an
    // existing folder does not stop the copy.
    CreateDirectoryW(target.substr(0, target.size() - 1).c_str(), nullptr);

    WIN32_FIND_DATAW data{};
    HANDLE search = FindFirstFileW((source + u"*.*").c_str(), &data);
    // A source folder that cannot be listed ends the worker at once, so the dialog closes with
    // IDOK unless an abort was asked.
    if (search == INVALID_HANDLE_VALUE) {
        SetEvent(dlg->m_hDone);
        return 1;
    }
    FileItemList items;
    std::uint64_t total = 0;
    // Every entry the search returns is collected and its size summed before any copy, so the
    // total is set before the first progress signal.
    do {
        auto item = std::make_unique<CFileItem>();
        item->m_ftLastWrite = data.ftLastWriteTime;
        item->m_nSizeHigh = data.nFileSizeHigh;
        item->m_nSizeLow = data.nFileSizeLow;
        item->m_strName = data.cFileName;
        total += item->Size();
        items.push_back(std::move(item));
    } while (FindNextFileW(search, &data));
    FindClose(search);
    dlg->m_nTotalBytes = total;

    if (dlg->m_bAbort) {
        DeleteFileItems(items);
    } else {
        dlg->m_nDoneBytes = 0;
        SetDlgItemTextW(hwnd, IDC_STATUS, u"Copying...");
        for (auto it = items.begin(); it != items.end();) {
            if (dlg->m_bAbort) {
                // An abort between entries stops the loop; the entries not yet reached are not
                // copied.
                DeleteFileItems(items, it);
                break;
            }
            const CFileItem& item = **it;
            // A card name that would lead out of the suite folder is passed over; so is a file
            // that cannot be copied. Either still counts towards the progress.
            if (IsPlainFileName(item.m_strName)) {
                const std::u16string from = source + item.m_strName;
                const std::u16string to = target + item.m_strName;
                // A skipped entry is shown as "Skip" followed by its name and is not copied.
                const bool skip = SkipCopy(item, to);
                SetDlgItemTextW(hwnd, IDC_CURRENT_FILE,
                                (skip ? u"Skip" + item.m_strName : item.m_strName).c_str());
                if (!skip) CopyFileW(from.c_str(), to.c_str(), FALSE);
            }
            // Done bytes grow by each entry's size whether it was copied, skipped or rejected, so
            // a finished run reaches the total.
            dlg->m_nDoneBytes += item.Size();
            SetEvent(dlg->m_hProgress);
            it = items.erase(it);
        }
    }
    DeleteFileItems(items);
    SetEvent(dlg->m_hDone);
    return 0;
}
