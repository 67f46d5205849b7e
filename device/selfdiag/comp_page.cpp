/*
 * Runs the suite's component tests from a list view in which each row's lParam points at a
 * CTestEntry owned by one of the page's entry vectors. OnInitDialog builds the columns and images,
 * lists the present programs and reads the configuration file. OnStartTests then runs the ticked
 * rows pass by pass through RunTestItem, shows each code in the Result column and writes the
 * failures to a file. CStopTimer ends a timed run through an event. An optional host link, started
 * by a posted message, is polled on a timer; its commands list the rows, run single tests and send
 * a device record, and m_nRunDepth with m_bHostPollBusy keep a poll from starting inside a running
 * test.
 */
#include "device/selfdiag/comp_page.h"

#include <mutex>
#include <thread>

#include "device/selfdiag/repeat_settings_dlg.h"
#include "device/selfdiag/test_config.h"
#include "device/selfdiag/test_result_dlg.h"
#include "platform/ce/ce.h"
#include "platform/core/clock.h"
#include "platform/core/sync.h"
#include "platform/core/text.h"
#include "platform/ui/common_controls.h"
#include "platform/ui/graphics.h"
#include "platform/ui/menu.h"
#include "platform/ui/resources.h"
#include "shared/device_info_record.h"

namespace {

// A 16x16 filled circle of the given colour, centred at (7,7) with radius 7, on a magenta
// background that is also the image's transparent key. For example (0,7) gives 49 and is painted,
// while the corner (0,0) gives 98 and stays transparent.
ui::Image Disc(COLORREF colour) {
    ui::Image image{16, 16, std::vector<COLORREF>(256, RGB(255, 0, 255)), RGB(255, 0, 255)};
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            if ((x - 7) * (x - 7) + (y - 7) * (y - 7) <= 49) image.pixels[y * 16 + x] = colour;
    return image;
}

// The page's template, menu and artwork, registered once per process.
void RegisterCompPageResources() {
    // call_once keeps a second page, or a second construction, from registering the same ids
    // again.
    static std::once_flag once;
    std::call_once(once, [] {
        ui::RegisterDialogTemplate(ui::DialogTemplate{
            kCompPageDialogId,
            u"Component",
            {0, 0, 134, 122},
            {ui::ListView(IDC_TEST_LIST, {4, 4, 122, 100},
                          LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS | LVS_NOSORTHEADER),
             // "Start" wider than 23 units: its text has a margin inside the frame on this screen.
             ui::Button(IDC_START_TESTS, {70, 107, 32, 12}, u"Start"),
             ui::Button(IDC_CHECK_MENU, {104, 109, 9, 9}, u"", BS_OWNERDRAW)},
            WS_CHILD});
        ui::RegisterMenuTemplate(
            {kCheckMenuId,
             {ui::Popup(u"Check", {ui::MenuItem(ID_INVERSE_CHECK, u"Inverse Check"),
                                   ui::MenuItem(ID_CHECK_ALL, u"Check All"),
                                   ui::MenuItem(ID_UNCHECK_ALL, u"Uncheck All")})}});
        // A fully black image with black as its key, so the not-run state draws nothing.
        ui::Image clear{16, 16, std::vector<COLORREF>(256, 0), COLORREF{0}};
        ui::RegisterIconImage(148, clear);
        // These four ids are added to the image list in the order 148, 146, 149, 147
        // (BuildImageList), so clear is index 0 (kImageNotRun), green 1 (kImagePass) and red 3
        // (kImageFail).
        ui::RegisterIconImage(146, Disc(RGB(0, 160, 0)));
        ui::RegisterIconImage(149, Disc(RGB(240, 200, 0)));
        ui::RegisterIconImage(147, Disc(RGB(220, 0, 0)));
        // Every table item gets the same blue disc under its own icon id, so a duplicate id in the
        // table is registered again.
        for (const CTestItem& item : TestItemTable)
            ui::RegisterIconImage(item.m_nIcon, Disc(RGB(64, 96, 160)));
        // A small white list with its middle line highlighted.
        ui::Image menu{16, 16, std::vector<COLORREF>(256, RGB(255, 255, 255)), std::nullopt};
        // Draws a one-pixel black frame: the top row, the bottom row, the left column and the
        // right column.
        for (int i = 0; i < 16; ++i) {
            menu.pixels[i] = menu.pixels[15 * 16 + i] = RGB(0, 0, 0);
            menu.pixels[i * 16] = menu.pixels[i * 16 + 15] = RGB(0, 0, 0);
        }
        for (int y = 7; y <= 9; ++y)
            for (int x = 2; x < 14; ++x) menu.pixels[y * 16 + x] = RGB(0, 0, 128);
        ui::RegisterBitmapImage(kCheckMenuBitmap, menu);
    });
}

// Always eight upper-case digits, filled from the right one nibble at a time; for example 0x1A
// gives "0000001A" and 0xFFFFFFFF gives "FFFFFFFF".
std::u16string Hex8(DWORD code) {
    static const char16_t digits[] = u"0123456789ABCDEF";
    std::u16string text(8, u'0');
    for (int i = 7; i >= 0; --i, code >>= 4) text[i] = digits[code & 0xF];
    return text;
}

// Converts the decimal digits byte by byte, which is enough because to_string gives only ASCII
// characters.
std::u16string Number(long long value) {
    const std::string text = std::to_string(value);
    return std::u16string(text.begin(), text.end());
}

// Lower-case hexadecimal without leading zeros ("%x").
std::u16string LowerHex(unsigned long long value) {
    static const char16_t digits[] = u"0123456789abcdef";
    std::u16string text;
    // do-while so that zero still yields "0"; 255 yields "ff", built by prepending the low nibble
    // first.
    do {
        text.insert(text.begin(), digits[value & 0xF]);
        value >>= 4;
    } while (value != 0);
    return text;
}

// Sets `stop` once the time has passed, unless the run ends first (Cancel).
class CStopTimer {
  public:
    // A manual-reset cancel event: once Cancel sets it, it stays set, so the thread sees it
    // whichever wait is in progress.
    CStopTimer() : m_hCancel(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~CStopTimer() {
        Cancel();
        CloseHandle(m_hCancel);
    }
    // Clears the caller's stop event first so a signal left from earlier cannot end the new run at
    // once. Nothing starts when either event is missing.
    void Start(std::uint64_t ms, HANDLE stop) {
        if (!m_hCancel || !stop) return;
        ResetEvent(stop);
        m_thread = std::thread([this, ms, stop] { StopTimerThread(ms, stop); });
    }
    // Does nothing when no thread was started. Otherwise it wakes the thread and joins it before
    // returning, so the event handles stay open until the thread has finished.
    void Cancel() {
        if (!m_thread.joinable()) return;
        SetEvent(m_hCancel);
        m_thread.join();
    }

  private:
    // Waits in steps a 32-bit wait can take, so a long stop time neither wraps nor blocks the end.
    void StopTimerThread(std::uint64_t ms, HANDLE stop) {
        while (ms > 0) {
            // Example: a stop time of 3,600,000 ms (60 minutes) is one step; anything above
            // 0x7FFFFFFF ms is waited in several steps.
            const DWORD step = static_cast<DWORD>(std::min<std::uint64_t>(ms, 0x7FFFFFFFu));
            if (WaitForSingleObject(m_hCancel, step) != WAIT_TIMEOUT) return;
            ms -= step;
        }
        // Only reached when the whole time passed without a cancel.
        SetEvent(stop);
    }
    HANDLE m_hCancel;
    std::thread m_thread;
};

}  // namespace

BOOL g_bRepeatTimesMemory = FALSE;
BOOL g_bRunningAfterMemory = FALSE;

std::uint64_t StopTimeMs(DWORD stopMinutes) {
    // Widened before multiplying. 71583 minutes is 4,294,980,000 ms, which would wrap in 32 bits
    // but fits here.
    return std::uint64_t{stopMinutes} * 60000u;
}

// The resources must be registered before the base class looks up the dialog template. The command
// and message handlers are bound once here, for the page's whole life.
CCompPage::CCompPage() : CPropertyPage(kCompPageDialogId) {
    RegisterCompPageResources();
    MapCommand(IDC_START_TESTS, [this] { OnStartTests(); });
    MapCommand(IDC_CHECK_MENU, [this] { OnMenuButton(); });
    // Posted rather than called from OnInitDialog, so the host link's modal greeting opens only
    // after the page's initialisation has finished.
    MapMessage(WM_START_HOST_LINK, [this](WPARAM, LPARAM) {
        StartHostLink();
        return LRESULT{0};
    });
}

CCompPage::~CCompPage() {
    if (m_hImages) ImageList_Destroy(m_hImages);
}

void CCompPage::Trace(std::u16string_view line) {
    if (m_pHost) m_pHost->Trace(line);
}

BOOL CCompPage::OnInitDialog() {
    // The base class must run first so that the list control exists before List() and the columns
    // are used.
    CPropertyPage::OnInitDialog();
    HWND list = List();
    const struct {
        const char16_t* title;
        int width;
    } columns[] = {{u"Test Item", 126}, {u"CmdLine", 0}, {u"Result", 100}};
    for (int i = 0; i < 3; ++i) {
        LVCOLUMNW col;
        col.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT;
        col.fmt = LVCFMT_LEFT;
        col.pszText = const_cast<LPWSTR>(columns[i].title);
        col.cx = columns[i].width;
        ListView_InsertColumn(list, i, &col);
    }
    ListView_SetExtendedListViewStyle(
        list, LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT | LVS_EX_SUBITEMIMAGES);
    // Layout runs before the images and rows are added; FitList only resizes the control.
    FitList();
    BuildImageList();

    std::u16string workDir;
    // When the setting is missing, TestProgramDir keeps its current value.
    if (GetItemString(u"Main", u"WorkDirectory", workDir)) TestProgramDir = workDir;

    // The mode is a bit set: 1 when present programs were collected and 2 when the configuration
    // named at least one test, so it is 1 or 3 here because CollectPresentItems returns TRUE.
    int mode = 0;
    if (CollectPresentItems()) mode = 1;
    if (ReadTestConfig()) mode |= 2;
    SetListMode(mode);

    m_menuButton.Attach(m_hWnd, IDC_CHECK_MENU);
    m_menuButton.LoadBitmaps(kCheckMenuBitmap);
    m_menuButton.SizeToContent();
    m_bHostPollBusy = FALSE;
    // The host link is started only when a port was set before the page stood.
    if (!m_strHostPort.empty()) PostMessage(WM_START_HOST_LINK);
    return TRUE;
}

// The list's right margin inside the page becomes its left one.
void CCompPage::FitList() {
    HWND list = List();
    RECT page{}, box{};
    GetClientRect(m_hWnd, &page);
    GetWindowRect(list, &box);
    POINT topLeft{box.left, box.top}, bottomRight{box.right, box.bottom};
    ScreenToClient(m_hWnd, &topLeft);
    ScreenToClient(m_hWnd, &bottomRight);
    // Example: page.right 200 and list left 6 give right 194 and width 188, so the right margin
    // becomes 6, the same as the left one.
    const int right = page.right - topLeft.x;
    MoveWindow(list, topLeft.x, topLeft.y, right - topLeft.x, bottomRight.y - topLeft.y, TRUE);
}

void CCompPage::BuildImageList() {
    if (m_hImages) ImageList_Destroy(m_hImages);
    // A grow size of 0 with an initial size of 4; the four fixed icons fill indexes 0 to 3 and the
    // table's icons follow from 4.
    m_hImages = ImageList_Create(16, 16, 0, 4, 0);
    for (int icon : {148, 146, 149, 147})
        ImageList_AddIcon(m_hImages, LoadIconW(ui::GetResourceHandle(), MAKEINTRESOURCEW(icon)));
    // Each table item records the index its icon received, so FillList and DoTest can show it
    // without searching.
    for (CTestItem& item : TestItemTable)
        item.m_nImage = ImageList_AddIcon(
            m_hImages, LoadIconW(ui::GetResourceHandle(), MAKEINTRESOURCEW(item.m_nIcon)));
    ListView_SetImageList(List(), m_hImages, LVSIL_SMALL);
}

BOOL CCompPage::CollectPresentItems() {
    // Appends without clearing, so the entries are collected only once, from OnInitDialog. Each
    // entry starts with an empty command line.
    for (int row = 0; row < TestItemCount; ++row)
        if (IsPresent(row))
            m_presentEntries.push_back(
                std::make_unique<CTestEntry>(row, TestItemTable[row].m_strName, u""));
    return TRUE;
}

void CCompPage::SetListMode(int mode) {
    m_nListMode = mode;
    EnableItem(IDC_START_TESTS, mode != 4);
    KillLinkTimer();
    // Always shows the present programs, whatever the mode. The link timer is stopped on every
    // mode change.
    FillList(m_presentEntries);
}

// Each row keeps a raw pointer to its entry, so the vector passed in must outlive the rows;
// clearing it requires refilling or emptying the list.
BOOL CCompPage::FillList(const std::vector<std::unique_ptr<CTestEntry>>& entries) {
    HWND list = List();
    ListView_DeleteAllItems(list);
    int i = 0;
    for (const auto& entry : entries) {
        const CTestItem& item = TestItemTable[entry->m_nTableIndex];
        LVITEMW row;
        row.mask = LVIF_TEXT | LVIF_PARAM | LVIF_IMAGE;
        row.iItem = i;
        row.pszText = const_cast<LPWSTR>(item.m_strName.c_str());
        row.lParam = reinterpret_cast<LPARAM>(entry.get());
        row.iImage = item.m_nImage;
        const int at = ListView_InsertItem(list, &row);
        ListView_SetItemText(list, at, 1, entry->m_strCmdLine.c_str());
        // The row's tick comes from the entry's enabled flag, so ticks reset on every fill.
        ListView_SetCheckState(list, at, entry->m_bEnabled);
        ++i;
    }
    return TRUE;
}

void CCompPage::SetRowResult(int row, std::u16string_view text, int image) {
    // The list needs a null-terminated string and a string_view does not guarantee one, so the
    // text is copied first.
    const std::u16string copy(text);
    LVITEMW item;
    item.mask = LVIF_TEXT | LVIF_IMAGE;
    item.iItem = row;
    // Subitem 2 is the Result column.
    item.iSubItem = 2;
    item.pszText = const_cast<LPWSTR>(copy.c_str());
    item.iImage = image;
    ListView_SetItem(List(), &item);
}

void CCompPage::ClearResults() {
    const int count = ListView_GetItemCount(List());
    // Each row gets empty text and the clear image (index 0) before a run.
    for (int row = 0; row < count; ++row) SetRowResult(row, u"", kImageNotRun);
}

BOOL CCompPage::SetAllChecks(UINT command) {
    HWND list = List();
    const int count = ListView_GetItemCount(list);
    for (int row = 0; row < count; ++row) {
        // Example: with ID_INVERSE_CHECK, a ticked row becomes unticked and an unticked one
        // ticked; the other two commands set every row alike.
        const BOOL ticked = command == ID_CHECK_ALL     ? TRUE
                            : command == ID_UNCHECK_ALL ? FALSE
                                                        : !ListView_GetCheckState(list, row);
        ListView_SetCheckState(list, row, ticked);
    }
    return TRUE;
}

// Either ticked condition turns repeating on (" /S" and the closing beeps); an unticked one is
// off: "Repeat times" unticked means passes without limit.
BOOL CCompPage::OnRepeatSettings() {
    CRepeatSettingsDlg dlg(m_hWnd);
    dlg.m_bRunningAfter = g_bRunningAfterMemory;
    dlg.m_bRepeatTimes = g_bRepeatTimesMemory;
    dlg.m_nMinutes = m_nStopMinutes;
    dlg.m_nTimes = m_nPassLimit;
    if (dlg.DoModal(m_hWnd) != IDOK) return TRUE;
    // Reset before both ticks are read, so a dialog confirmed with both unticked turns repeating
    // off.
    m_bRepeat = FALSE;
    g_bRepeatTimesMemory = dlg.m_bRepeatTimes;
    g_bRunningAfterMemory = dlg.m_bRunningAfter;
    if (dlg.m_bRepeatTimes) {
        m_bRepeat = TRUE;
        m_nPassLimit = dlg.m_nTimes;
    } else {
        m_nPassLimit = 0;
    }
    if (dlg.m_bRunningAfter) {
        m_bRepeat = TRUE;
        m_nStopMinutes = dlg.m_nMinutes;
    } else {
        m_nStopMinutes = 0;
    }
    return TRUE;
}

CTestEntry* CCompPage::RowEntry(int row) const {
    LVITEMW item;
    item.mask = LVIF_PARAM;
    item.iItem = row;
    // nullptr for a row that cannot be read. Rows added by DoTest store lParam 0 and so also give
    // nullptr.
    if (!ListView_GetItem(List(), &item)) return nullptr;
    return reinterpret_cast<CTestEntry*>(item.lParam);
}

std::u16string CCompPage::RowText(int row, int column) const {
    WCHAR text[260] = {};
    // Text longer than 259 characters is cut to fit the buffer.
    ListView_GetItemText(List(), row, column, text, 260);
    return text;
}

void CCompPage::OnStartTests() {
    // Results are cleared before the run starts, so rows that are not ticked end with no result.
    ClearResults();
    HWND list = List();
    SetFocus(list);
    const int count = ListView_GetItemCount(list);
    Trace(u"Count=" + Number(count));

    // An auto-reset event: the first wait that sees it signalled also consumes it, and `stopped`
    // then remembers the stop.
    HANDLE stop = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    CStopTimer stopTimer;
    if (m_nStopMinutes > 0) stopTimer.Start(StopTimeMs(m_nStopMinutes), stop);

    BOOL allPassed = TRUE;
    std::u16string summary;
    bool stopped = false;
    // A pass limit of 0 means no pass bound; then only the timed stop, or a pass in which nothing
    // ran, ends the loop.
    for (DWORD pass = 0; !stopped && (m_nPassLimit == 0 || pass < m_nPassLimit); ++pass) {
        bool ranThisPass = false;
        for (int row = 0; row < count; ++row) {
            // The stop is checked only between rows, so a program that is already running is never
            // cut short; the stop takes effect after it ends.
            if (stop && WaitForSingleObject(stop, 0) == WAIT_OBJECT_0) {
                stopped = true;
                break;
            }
            if (!ListView_GetCheckState(list, row)) {
                Trace(u"Item" + Number(row) + u" not check, " + RowText(row, 0));
                continue;
            }
            // A row the host link added carries no entry: table index -1, no command line. No
            // program is started for it (RunTestItem: RC_PROGRAM_MISSING).
            const CTestEntry* entry = RowEntry(row);
            std::u16string commandLine = entry ? entry->m_strCmdLine : u"";
            // With repeating on, every program is given " /S" after its own arguments.
            if (m_bRepeat) commandLine += u" /S";
            const int index = entry ? entry->m_nTableIndex : -1;
            const TestResultCode code = RunTestItem(index, commandLine);
            ranThisPass = true;
            const std::u16string shown = Hex8(code);
            if (!IsPassCode(code)) {
                allPassed = FALSE;
                SetRowResult(row, shown, kImageFail);
                // The summary is not reset between passes, so a row that fails in two passes
                // appears twice in the file.
                summary += RowText(row, 0) + u" " + shown + u" ";
            } else {
                SetRowResult(row, shown, kImagePass);
            }
        }
        // The file is rewritten after every pass with everything gathered so far.
        WriteResultFile(summary);
        // Without rows a pass has no row at which to see the stop; it looks once per pass.
        if (count == 0 && stop && WaitForSingleObject(stop, 0) == WAIT_OBJECT_0) stopped = true;
        // Passes without a limit in which nothing runs would spin for ever: one is enough.
        if (m_nPassLimit == 0 && !ranThisPass) stopped = true;
    }
    // Two beeps mark the end of a repeating run.
    if (m_bRepeat) {
        MessageBeep(0);
        MessageBeep(0);
    }
    // The timer thread is joined before its stop event is closed; the destructor would also cancel
    // it, but the event must outlive the thread.
    stopTimer.Cancel();
    if (stop) CloseHandle(stop);
    // Tells the station that the run has ended.
    if (m_bLinkOpen) m_port.SendText(u"End Test");
    // allPassed starts TRUE, so a run in which no row ran reports a pass here.
    m_bLastVerdict = allPassed;
    ShowTestResult(m_bLastVerdict);
}

// The file holds the run's failures as UTF-16LE text, without byte-order mark or terminator. A
// file that cannot be written costs a trace line, not the run's verdict.
void CCompPage::WriteResultFile(const std::u16string& summary) {
    // CREATE_ALWAYS empties any earlier file, so an empty summary leaves a zero-length file.
    HANDLE file = CreateFileW(kResultFile, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        Trace(u"Result.TXT cannot be written");
        return;
    }
    std::string bytes;
    for (char16_t c : summary) {
        // Low byte first, for example u'A' (0x0041) becomes the bytes 0x41 and 0x00.
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>(c >> 8));
    }
    DWORD written = 0;
    // Nothing is written for an empty summary, so the only error is a failed or partial write.
    if (!bytes.empty() &&
        (!WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
         written != bytes.size()))
        Trace(u"Result.TXT cannot be written");
    CloseHandle(file);
}

TestResultCode CCompPage::RunTestItem(int tableIndex, const std::u16string& commandLine) {
    // A row the page did not fill names no table row and is never run.
    if (tableIndex < 0 || tableIndex >= TestItemCount) return RC_PROGRAM_MISSING;
    const std::u16string path = GetPath(tableIndex);
    if (!IsPresent(tableIndex)) return RC_PROGRAM_MISSING;
    const std::u16string& item = TestItemTable[tableIndex].m_strName;

    // Only what this run's program writes counts: an earlier verdict goes first.
    DeleteResult(item.c_str());

    PROCESS_INFORMATION pi{};
    // The path is the program, and the command line is passed as given.
    if (!CreateProcessW(path.c_str(), commandLine.c_str(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, nullptr, &pi)) {
        Trace(u"CreateProcess(" + path + u") Fail #" + Number(GetLastError()));
        return RC_LAUNCH_FAILED;
    }
    HWND main = m_pHost ? m_pHost->GetSafeHwnd() : nullptr;
    // The host window is hidden for as long as the program runs and shown again, brought to the
    // front, afterwards.
    if (main) ShowWindow(main, SW_HIDE);
    // The keep-awake timer fires through this loop's dispatch, and each tick resets the idle timer
    // (OnTimer) so the device stays awake during long tests.
    if (m_hWnd) m_nKeepAwakeTimer = SetTimer(kKeepAwakeTimer, kKeepAwakePeriod);
    // While this count is positive, PollHostLink returns at once, so a timer dispatched here
    // cannot start a second host command.
    ++m_nRunDepth;

    // The process ends when its handle is signalled, whatever exit code it ends with.
    for (;;) {
        MSG msg;
        // Each turn dispatches at most one queued message and then waits up to a second for the
        // process.
        if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        if (WaitForSingleObject(pi.hProcess, 1000) != WAIT_TIMEOUT) break;
    }

    --m_nRunDepth;
    if (m_nKeepAwakeTimer) KillTimer(kKeepAwakeTimer);
    m_nKeepAwakeTimer = 0;
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    if (main) {
        ShowWindow(main, SW_SHOW);
        SetForegroundWindow(main);
    }
    // If the program left no result under its item, ReadResult leaves this value in place.
    TestResultCode code = RC_NO_RESULT;
    ReadResult(item.c_str(), &code);
    return code;
}

void CCompPage::OnMenuButton() {
    HMENU menu = LoadMenuW(ui::GetResourceHandle(), MAKEINTRESOURCEW(kCheckMenuId));
    if (!menu) {
        Trace(u"LoadMenu failed");
        return;
    }
    RECT r{};
    GetWindowRect(GetDlgItem(IDC_CHECK_MENU), &r);
    // The popup is right-aligned at the button's centre. Its choice comes back as WM_COMMAND to
    // the page, which OnCommand handles.
    TrackPopupMenu(GetSubMenu(menu, 0), TPM_RIGHTALIGN, (r.left + r.right) / 2,
                   (r.top + r.bottom) / 2, 0, m_hWnd, nullptr);
    // TrackPopupMenu returns only after the menu closes, so the menu can be destroyed here.
    DestroyMenu(menu);
}

bool CCompPage::OnCommand(int id, int /*code*/, HWND control) {
    // Returns false for any id it does not handle, so the caller can deal with it.
    switch (id) {
        case ID_CHECK_ALL:
        case ID_UNCHECK_ALL:
        case ID_INVERSE_CHECK:
            SetAllChecks(static_cast<UINT>(id));
            return true;
        case ID_REPEAT_SETTINGS:
            OnRepeatSettings();
            return true;
        case ID_SHOW_RESULT:  // the verdict on its own: pass when no argument came with it
            ShowTestResult(control == nullptr);
            return true;
        default:
            return false;
    }
}

void CCompPage::OnTimer(UINT_PTR id) {
    if (id == kKeepAwakeTimer) SystemIdleTimerReset();
    // The orientation is reset on every timer tick, for either timer or any other id.
    if (id == kHostPollTimer) PollHostLink();
    // The suite runs in portrait, whatever a test program left.
    DEVMODEW mode{};
    mode.dmSize = sizeof(DEVMODEW);
    mode.dmFields = 0x01800000;
    mode.dmDisplayOrientation = DMDO_0;
    ChangeDisplaySettingsEx(nullptr, &mode, nullptr, 0, nullptr);
}

void CCompPage::OnDestroy() {
    // The poll timer is stopped before the port closes, so no poll can run on a closed port.
    KillLinkTimer();
    // The entries are released here while the rows still point at them; the rows are not read
    // again after this point.
    m_presentEntries.clear();
    m_configEntries.clear();
    m_port.Close();
    m_bLinkOpen = FALSE;
}

BOOL CCompPage::ReadTestConfig() {
    std::u16string workDir;
    if (!GetItemString(u"Main", u"WorkDirectory", workDir)) {
        Trace(u"GetWorkDir failed");
        return FALSE;
    }
    std::vector<std::byte> bytes;
    // Each failure costs a trace line and returns FALSE, leaving the entries as they were.
    switch (ReadConfigFile(workDir + kConfigFileName, &bytes)) {
        case ConfigRead::Open:
            Trace(u"CreateFile failed..Exit");
            return FALSE;
        case ConfigRead::Size:
            Trace(u"FileSize=0..Exit");
            return FALSE;
        case ConfigRead::Read:  // unreadable, or too large to be one
            Trace(u"ReadFile failed..Exit");
            return FALSE;
        case ConfigRead::Ok:
            break;
    }
    std::vector<UnmatchedLine> unmatched;
    std::vector<ConfigLine> lines = ParseTestConfig(bytes, &unmatched);
    // Each line that names no test, numbered by the entries accepted before it.
    for (const UnmatchedLine& line : unmatched)
        Trace(Number(static_cast<long long>(line.acceptedBefore)) + u".Token(" + line.token +
              u") not defined");
    // Entries are appended, so ReloadConfig clears the vector before calling this again.
    for (ConfigLine& line : lines)
        m_configEntries.push_back(std::make_unique<CTestEntry>(
            line.tableIndex, TestItemTable[line.tableIndex].m_strName, std::move(line.cmdLine)));
    // TRUE only when at least one line named a test; unmatched lines alone count as none.
    return lines.empty() ? FALSE : TRUE;
}

void CCompPage::ReloadConfig() {
    m_configEntries.clear();
    ReadTestConfig();
    // Only a list of the configuration alone shows it again (the modes the page sets itself, 1
    // and 3, keep the present programs). A file that names no test empties that list rather than
    // leave it with rows whose entries are gone.
    if (m_nListMode == 2) FillList(m_configEntries);
}

void CCompPage::KillLinkTimer() {
    if (m_nLinkTimer == 0) return;
    KillTimer(kHostPollTimer);
    m_nLinkTimer = 0;
}

BOOL CCompPage::StartHostLink() {
    // Already open, or no port configured: reports the current state without opening anything.
    if (m_strHostPort.empty() || m_bLinkOpen) return m_bLinkOpen;
    if (!m_port.Open(m_strHostPort)) {
        Trace(u"Open " + m_strHostPort + u" failed");
        return FALSE;
    }
    CHostLinkDlg greeting(m_port);
    // Any answer other than OK to the greeting closes the port again, leaving the link closed.
    if (greeting.DoModal(m_hWnd) != IDOK) {
        m_port.Close();
        return FALSE;
    }
    m_bLinkOpen = TRUE;
    m_bHostPollBusy = FALSE;
    // Polling starts only after the greeting succeeded.
    m_nLinkTimer = SetTimer(kHostPollTimer, kHostPollPeriod);
    return TRUE;
}

// The receive step: each complete message in the order it came. A command that comes while a
// test program runs waits in the port until the run has ended.
void CCompPage::PollHostLink() {
    // The busy flag stops a nested poll while a command is still being handled, and the run depth
    // stops one while a test program runs.
    if (m_bHostPollBusy || m_nRunDepth > 0 || !m_port.IsOpen()) return;
    m_bHostPollBusy = TRUE;
    const std::size_t droppedBefore = m_port.Dropped();
    std::vector<std::string> messages = m_port.Receive();
    // A change in the dropped count since this call began means at least one over-long message was
    // lost.
    if (m_port.Dropped() != droppedBefore) Trace(u"r: message over 4096 bytes dropped");
    for (const std::string& message : messages) {
        Trace(u"r: " + platform::AnsiToWide(message));
        // Only messages that start with 'H' are handled as commands; any others are only traced.
        if (!message.empty() && message[0] == 'H') HandleHostCommand(message);
        if (!m_hWnd) break;  // the page went while a command ran
    }
    m_bHostPollBusy = FALSE;
}

void CCompPage::HandleHostCommand(const std::string& message) {
    const auto command = ParseHostCommand(message);
    if (!command) return;
    switch (command->number) {
        case 1:
            // Command 1 is answered with a fixed reply.
            m_port.SendText(u"D0001");
            break;
        case 2:
            SendTestList();
            break;
        case 4: {
            std::string echo = message;
            // The message starts with 'H' (checked by the poll), so the echo is the same text
            // starting with 'D', sent before the test runs.
            echo[0] = 'D';
            m_port.SendAnsi(echo);
            DoTest(*command);
            break;
        }
        case 6:
            // Only the rows are removed; the entry vectors keep their objects.
            ListView_DeleteAllItems(List());
            break;
        case 8: {
            // The character's code less that of "0": a digit gives its value.
            const int wid = static_cast<unsigned char>(command->value) - '0';
            // Example: '3' gives 3, which the result dialog later shows.
            m_nWid = static_cast<DWORD>(wid);
            Trace(u"Wid=" + Number(wid));
            break;
        }
        case 9:
            // The value '0' shows a pass, and anything else a fail.
            ShowTestResult(command->value == '0');
            break;
        case 11:
            SendDeviceInfo();
            break;
        default:
            break;
    }
}

void CCompPage::SendTestList() {
    HWND list = List();
    const int count = ListView_GetItemCount(list);
    // Example for two rows: "D0002,2", then one "D0003,<name> <command line>" line per row, then
    // "D0003,!" to end the list.
    const std::u16string head = u"D0002," + Number(count);
    m_port.SendText(head);
    Trace(u"w: " + head);
    for (int row = 0; row < count; ++row) {
        const std::u16string line = u"D0003," + RowText(row, 0) + u" " + RowText(row, 1);
        m_port.SendText(line);
        Trace(u"w: " + line);
    }
    m_port.SendText(u"D0003,!");
}

void CCompPage::DoTest(const HostCommand& command) {
    // Where the arguments start in the message and the code of their first character (0 when
    // there are none): a developer's check of how the message was cut.
    const unsigned char first =
        command.args.empty() ? 0 : static_cast<unsigned char>(command.args[0]);
    // Both values are printed in lower-case hex without leading zeros.
    Trace(LowerHex(command.argsAt) + u", " + LowerHex(first));
    const std::u16string name = platform::AnsiToWide(command.name);
    const std::u16string args = platform::AnsiToWide(command.args);
    Trace(u"DoTest(" + name + u" " + args + u")");
    TestResultCode code = RC_UNKNOWN_ITEM;
    // A negative row means the name matched no table item; the reply then carries RC_UNKNOWN_ITEM.
    if (command.row < 0) {
        Trace(u"Bad idxTbl");
    } else {
        // The row shows the name as the station sent it, the row's image and the arguments.
        const CTestItem& item = TestItemTable[command.row];
        HWND list = List();
        LVITEMW row;
        row.mask = LVIF_TEXT | LVIF_PARAM | LVIF_IMAGE;
        // Appended after the existing rows, so repeated host tests build up in the list until
        // command 6 clears it.
        row.iItem = ListView_GetItemCount(list);
        row.pszText = const_cast<LPWSTR>(name.c_str());
        row.lParam = 0;  // a row of the link's: no entry
        row.iImage = item.m_nImage;
        const int at = ListView_InsertItem(list, &row);
        ListView_SetItemText(list, at, 1, args.c_str());
        // Ticked, so a later Start runs it too, without an entry and therefore as
        // RC_PROGRAM_MISSING.
        ListView_SetCheckState(list, at, TRUE);
        code = IsPresent(command.row) ? RunTestItem(command.row, args) : RC_PROGRAM_MISSING;
        SetRowResult(at, Hex8(code), IsPassCode(code) ? kImagePass : kImageFail);
    }
    // Example: "D0005,<name> 00000000", the name followed by the eight-digit code.
    const std::u16string reply = u"D0005," + name + u" " + Hex8(code);
    m_port.SendText(reply);
    Trace(u"w: " + reply);
}

void CCompPage::SendDeviceInfo() {
    std::u16string workDir;
    // If the setting is missing, workDir stays empty and the tool is looked up under its bare
    // name.
    GetItemString(u"Main", u"WorkDirectory", workDir);
    const std::u16string tool = workDir + u"Profdump.exe";
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(tool.c_str(), u"/A", nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr,
                        &pi)) {
        m_port.SendText(u"D0011,0,Launch Profdump.exe failed.");
        return;
    }
    // The tool has ended when its handle says so; after five seconds it is ended.
    const DWORD start = GetTickCount();
    // The wait polls every 50 ms while dispatching one message per turn. Unsigned tick subtraction
    // keeps the elapsed time right even when the count wraps.
    for (;;) {
        MSG msg;
        if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        if (WaitForSingleObject(pi.hProcess, 50) != WAIT_TIMEOUT) break;
        if (GetTickCount() - start > kProfileToolLimit) {
            // A tool still running after kProfileToolLimit is ended and given up to a second to
            // exit.
            TerminateProcess(pi.hProcess, 0);
            WaitForSingleObject(pi.hProcess, 1000);
            break;
        }
    }
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);

    // Value-initialised, so any field whose setting is missing is sent as zero.
    DeviceInfoRecord record{};
    record.dwSize = kDeviceInfoSize;
    GetItemDWORD(u"Profdump", u"ModelId", &record.dwModelId);
    const auto text = [](const char16_t* name, char(&field)[16]) {
        // Values are read into a 21-character buffer and then put into the record's 16-byte fields
        // by PutDeviceText.
        WCHAR value[21] = {};
        if (GetItemString(u"Profdump", name, value, 21)) PutDeviceText(field, value);
    };
    text(u"ModelName", record.szModelName);
    GetItemDWORD(u"Profdump", u"LangId", &record.dwLangId);
    text(u"OsLang", record.szOsLang);
    text(u"OsBuildNo", record.szOsBuildNo);
    text(u"CpuName", record.szCpuName);
    GetItemDWORD(u"Profdump", u"CpuSpeed", &record.dwCpuSpeed);
    GetItemDWORD(u"Profdump", u"SDRAM", &record.dwSDRAM);
    GetItemDWORD(u"Profdump", u"FlashRom", &record.dwFlashRom);
    WCHAR version[21] = {};
    if (GetItemString(u"Main", u"VersionString", version, 21))
        PutDeviceText(record.szVersionString, version);
    // The header announces the record's size; the encoded bytes follow as raw data.
    m_port.SendText(u"D0011," + Number(kDeviceInfoSize));
    const auto wire = EncodeDeviceInfo(record);
    m_port.SendBytes(wire.data(), static_cast<DWORD>(wire.size()));
}

void CCompPage::ShowTestResult(BOOL passed) {
    CTestResultDlg dlg(m_hWnd);
    dlg.m_nWid = m_nWid;
    dlg.m_bPass = passed;
    // Modal, so the caller waits until the operator closes the verdict.
    dlg.DoModal(m_hWnd);
}
