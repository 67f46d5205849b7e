/*
 * Lets the operator build an ordered list of tests from the component table and save it as the
 * configuration file, but only after the password dialog accepts. Each test can get a command line
 * by running its program with " /P" and then reading the "CmdLine" value under the item's registry
 * key. Each list box row owns a heap CTestEntry through its item data. Moves and edits reinsert
 * the same pointer, and OnRemoveItem and OnDestroy delete it. Saving writes the file to the
 * storage card, copies it into the work directory, and then posts a reload request to the host;
 * setup failures post a removal request instead.
 */
#include "device/selfdiag/config_page.h"

#include <mutex>

#include "device/selfdiag/access_gate.h"
#include "device/selfdiag/test_config.h"
#include "device/tests/common/result_store.h"
#include "platform/ce/ce.h"
#include "platform/ui/graphics.h"
#include "platform/ui/resources.h"

namespace {

// An arrow of the move buttons: `up` points up, `bar` adds the bar of Top or Bottom.
ui::Image Arrow(bool up, bool bar, COLORREF ink) {
    // Builds a 16 x 11 row-major image (index y*16+x) on the button face grey. Row r of the
    // triangle spans x 7-r..8+r, so it widens from 2 pixels at the tip to 10 at the base. Pointing
    // up puts the tip at y 3; pointing down puts it at y 7, with the base at y 3.
    ui::Image image{16, 11, std::vector<COLORREF>(16 * 11, RGB(212, 208, 200)), std::nullopt};
    for (int row = 0; row < 5; ++row) {
        const int y = up ? 3 + row : 7 - row;
        for (int x = 7 - row; x <= 8 + row; ++x) image.pixels[y * 16 + x] = ink;
    }
    // The bar is 12 pixels wide (x 2..13). It sits at y 1 above an up arrow or at y 9 below a down
    // arrow, so one pixel row separates it from the triangle.
    if (bar)
        for (int x = 2; x < 14; ++x) image.pixels[(up ? 1 : 9) * 16 + x] = ink;
    return image;
}

// call_once makes the dialog template and all twelve bitmaps register a single time per process,
// even when several pages are constructed, including from different threads.
void RegisterConfigPageResources() {
    static std::once_flag once;
    std::call_once(once, [] {
        ui::RegisterDialogTemplate(ui::DialogTemplate{
            kConfigPageDialogId,
            u"Config",
            {0, 0, 133, 125},
            // Laid out for the handheld's screen font (8 x 15 pixels): the box is wide enough
            // for the longest test name with its arrow, each text inside its control.
            {ui::GroupBox(-1, {2, 0, 129, 49}, u"New Test Item"),
             ui::Static(-1, {6, 10, 58, 9}, u"Component:"),
             ui::Button(IDC_NEW_SETTING, {66, 8, 60, 12}, u"Setting..."),
             ui::ComboBox(IDC_COMPONENT, {6, 22, 102, 12}),
             ui::Button(IDC_ADD_ITEM, {112, 22, 14, 12}, u"+"),
             ui::Static(IDC_NEW_CMDLINE, {6, 37, 120, 9}, u"________________"),
             ui::Static(-1, {4, 52, 100, 9}, u"Selected  Items:"),
             ui::ListBox(IDC_SELECTED, {4, 62, 102, 44}),
             ui::Button(IDC_MOVE_TOP, {110, 62, 16, 11}, u"Top", BS_OWNERDRAW),
             ui::Button(IDC_MOVE_UP, {110, 73, 16, 11}, u"Up", BS_OWNERDRAW),
             ui::Button(IDC_MOVE_DOWN, {110, 84, 16, 11}, u"Down", BS_OWNERDRAW),
             ui::Button(IDC_MOVE_BOTTOM, {110, 95, 16, 11}, u"Bottom", BS_OWNERDRAW),
             ui::Button(IDC_REMOVE_ITEM, {4, 109, 14, 13}, u"-"),
             ui::Button(IDC_SELECTED_SETTING, {22, 109, 60, 13}, u"Setting..."),
             ui::DefButton(IDC_SAVE_CONFIG, {88, 109, 38, 13}, u"Save")},
            WS_CHILD});
        // Each button gets three images: one in ink, one in blue and one in grey, passed to
        // LoadBitmaps in that order, with 0 in the third slot.
        const COLORREF ink = RGB(0, 0, 0), grey = RGB(128, 128, 128), blue = RGB(0, 0, 160);
        // Top 136/137/164, Up 140/141/165, Down 142/143/163, Bottom 138/139/162.
        ui::RegisterBitmapImage(136, Arrow(true, true, ink));
        ui::RegisterBitmapImage(137, Arrow(true, true, blue));
        ui::RegisterBitmapImage(164, Arrow(true, true, grey));
        ui::RegisterBitmapImage(140, Arrow(true, false, ink));
        ui::RegisterBitmapImage(141, Arrow(true, false, blue));
        ui::RegisterBitmapImage(165, Arrow(true, false, grey));
        ui::RegisterBitmapImage(142, Arrow(false, false, ink));
        ui::RegisterBitmapImage(143, Arrow(false, false, blue));
        ui::RegisterBitmapImage(163, Arrow(false, false, grey));
        ui::RegisterBitmapImage(138, Arrow(false, true, ink));
        ui::RegisterBitmapImage(139, Arrow(false, true, blue));
        ui::RegisterBitmapImage(162, Arrow(false, true, grey));
    });
}

// Gives the storage card folder from "Main\AutoRunDirectory", or nothing when the value is missing
// or empty. Callers append file names to it directly, so it has to end with a separator.
std::optional<std::u16string> CardFolder() {
    std::u16string folder;
    if (!GetItemString(u"Main", u"AutoRunDirectory", folder) || folder.empty()) return std::nullopt;
    return folder;
}

}  // namespace

// Gives the text shared by a list row and a line of the file. For example, "Button" with "/X"
// gives "Button /X", and "LED" with no command line gives just "LED", with no trailing space.
std::u16string ConfigRowText(const CTestEntry& entry) {
    return entry.m_strCmdLine.empty() ? entry.m_strName
                                      : entry.m_strName + u" " + entry.m_strCmdLine;
}

// Buttons go through MapCommand. The combo's close-up and the list's selection change need their
// notification codes, so OnCommand handles those two.
CConfigPage::CConfigPage() : CPropertyPage(kConfigPageDialogId) {
    RegisterConfigPageResources();
    MapCommand(IDC_NEW_SETTING, [this] { OnSetting(); });
    MapCommand(IDC_ADD_ITEM, [this] { OnAddItem(); });
    MapCommand(IDC_REMOVE_ITEM, [this] { OnRemoveItem(); });
    MapCommand(IDC_MOVE_TOP, [this] { OnMoveTop(); });
    MapCommand(IDC_MOVE_UP, [this] { OnMoveUp(); });
    MapCommand(IDC_MOVE_DOWN, [this] { OnMoveDown(); });
    MapCommand(IDC_MOVE_BOTTOM, [this] { OnMoveBottom(); });
    MapCommand(IDC_SELECTED_SETTING, [this] { OnSelectedSetting(); });
    MapCommand(IDC_SAVE_CONFIG, [this] { SaveTestConfig(); });
}

CConfigPage::~CConfigPage() = default;

// Trace lines are dropped when no host has been set.
void CConfigPage::Trace(std::u16string_view line) {
    if (m_pHost) m_pHost->Trace(line);
}

// The request is posted rather than sent, so the host acts only after the current handler has
// returned; this matters when the page asks for its own removal from OnInitDialog. The lParam
// tells the host which page asked. Without a host window the request is lost.
void CConfigPage::PostPageRequest(WPARAM request) {
    if (m_pHost && m_pHost->GetSafeHwnd())
        PostMessageW(m_pHost->GetSafeHwnd(), WM_PAGE_REQUEST, request,
                     reinterpret_cast<LPARAM>(this));
}

void CConfigPage::ShowMessage(const std::u16string& text, const std::u16string& caption) {
    MessageBoxW(m_hWnd, text.c_str(), caption.c_str(), MB_OK);
}

// Returns true only for the two notifications it consumes, and false for every other id or code.
bool CConfigPage::OnCommand(int id, int code, HWND /*control*/) {
    if (id == IDC_COMPONENT && code == CBN_CLOSEUP) {
        OnComponentCloseUp();
        return true;
    }
    if (id == IDC_SELECTED && code == LBN_SELCHANGE) {
        UpdateItemButtons();
        return true;
    }
    return false;
}

BOOL CConfigPage::OnInitDialog() {
    CPropertyPage::OnInitDialog();
    // A cancelled or failed password dialog skips all setup below and asks the host to remove this
    // page.
    CPasswordDlg gate(m_hWnd);
    if (gate.DoModal(m_hWnd) != IDOK) {
        PostPageRequest(PAGE_REMOVE_CONFIG);
        return FALSE;
    }
    m_top.Attach(m_hWnd, IDC_MOVE_TOP);
    m_top.LoadBitmaps(136, 137, 0, 164);
    m_up.Attach(m_hWnd, IDC_MOVE_UP);
    m_up.LoadBitmaps(140, 141, 0, 165);
    m_down.Attach(m_hWnd, IDC_MOVE_DOWN);
    m_down.LoadBitmaps(142, 143, 0, 163);
    m_bottom.Attach(m_hWnd, IDC_MOVE_BOTTOM);
    m_bottom.LoadBitmaps(138, 139, 0, 162);
    // Each button is sized after its bitmaps are loaded, so it takes the arrow image's size.
    for (CBitmapButton* b : {&m_top, &m_up, &m_down, &m_bottom}) b->SizeToContent();
    // The combo has to be filled before the saved list is loaded, and the buttons are updated
    // last. With no selection yet, that disables all six item buttons.
    FillComponentCombo();
    LoadSavedConfig();
    UpdateItemButtons();
    if (CPropertySheet* sheet = Sheet())
        if (HWND tabs = sheet->GetTabControl()) SendMessageW(tabs, TCM_SETCURSEL, 1, 0);
    return TRUE;
}

void CConfigPage::FillComponentCombo() {
    HWND box = GetDlgItem(IDC_COMPONENT);
    for (int row = 0; row < TestItemCount; ++row) {
        const LRESULT at = SendMessageW(
            box, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(TestItemTable[row].m_strName.c_str()));
        // The item data holds the table row, so a selection maps back to its row even if the combo
        // reorders the strings it adds.
        SendMessageW(box, CB_SETITEMDATA, static_cast<WPARAM>(at), row);
    }
    SendMessageW(box, CB_SETCURSEL, 0, 0);
    // The new item starts as table row 0 with no command line. With an empty table, m_newItem is
    // left as it was.
    if (TestItemCount > 0) m_newItem = CTestEntry(0, TestItemTable[0].m_strName, u"");
}

void CConfigPage::OnComponentCloseUp() {
    UpdateData(true);
    HWND box = GetDlgItem(IDC_COMPONENT);
    const LRESULT selection = SendMessageW(box, CB_GETCURSEL, 0, 0);
    if (selection == CB_ERR) return;
    const LRESULT row = SendMessageW(box, CB_GETITEMDATA, static_cast<WPARAM>(selection), 0);
    // Reselecting the component already chosen returns here and keeps its command line. Choosing a
    // different one clears the command line, both in m_newItem and in the label.
    if (row < 0 || row >= TestItemCount || row == m_newItem.m_nTableIndex) return;
    WCHAR text[64] = {};
    SendMessageW(box, CB_GETLBTEXT, static_cast<WPARAM>(selection), reinterpret_cast<LPARAM>(text));
    m_newItem.m_strName = text;
    m_newItem.m_strCmdLine.clear();
    m_newItem.m_nTableIndex = static_cast<int>(row);
    SetDlgItemText(IDC_NEW_CMDLINE, std::u16string_view(m_newItem.m_strCmdLine));
}

// Gives nothing when the value is missing or contains any control character.
std::optional<std::u16string> CConfigPage::ReadCmdLine(const std::u16string& item) {
    std::u16string value;
    if (!GetItemString(item.c_str(), u"CmdLine", value)) return std::nullopt;
    // A line feed would add a test of its own to the file, any other control character a line
    // no reader takes as written.
    if (HasControlCharacter(value)) return std::nullopt;
    return value;
}

void CConfigPage::OnSetting() {
    Trace(u"<<CConfigPage::OnSetting");
    // Runs the new item's program with its current command line plus " /P". The value is read back
    // only when the launch returned 0.
    if (LaunchForSettings(m_newItem.m_nTableIndex, m_newItem.m_strCmdLine) != 0) {
        Trace(u"Launch Comp App failed.");
        Trace(u">>CConfigPage::OnSetting");
        return;
    }
    const auto value = ReadCmdLine(m_newItem.m_strName);
    if (!value) {
        Trace(u"GetCmdLine from Registry failed");
        Trace(u">>CConfigPage::OnSetting");
        return;
    }
    Trace(u"CmdLine='" + *value + u"'");
    SetDlgItemText(IDC_NEW_CMDLINE,
                   std::u16string_view(value->size() > 12 ? value->substr(0, 10) + u".." : *value));
    m_newItem.m_strCmdLine = *value;
    Trace(u">>CConfigPage::OnSetting");
}

// Returns -1 for an index out of range or a program that is not present, -2 when CreateProcessW
// fails, and 0 once the program has ended, whatever its exit code.
int CConfigPage::LaunchForSettings(int tableIndex, const std::u16string& commandLine) {
    if (tableIndex < 0 || tableIndex >= TestItemCount || !IsPresent(tableIndex)) return -1;
    const std::u16string path = GetPath(tableIndex);
    const std::u16string line = commandLine + u" /P";
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(path.c_str(), line.c_str(), nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE,
                        nullptr, nullptr, nullptr, &pi))
        return -2;
    HWND main = m_pHost ? m_pHost->GetSafeHwnd() : nullptr;
    // The host window stays hidden for as long as the program runs. It is shown and brought to the
    // front again only after the process has ended.
    if (main) ShowWindow(main, SW_HIDE);
    // Between waits of up to 1 s, one pending message of this thread is dispatched, so the page
    // keeps handling messages while it blocks here.
    while (WaitForSingleObject(pi.hProcess, 1000) == WAIT_TIMEOUT) {
        MSG msg;
        if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    if (main) {
        ShowWindow(main, SW_SHOW);
        SetForegroundWindow(main);
    }
    return 0;
}

// Gives LB_ERR (-1) when no row is selected, which callers test as row < 0.
int CConfigPage::Selection() const {
    return static_cast<int>(SendMessageW(List(), LB_GETCURSEL, 0, 0));
}

CTestEntry* CConfigPage::RowEntry(int row) const {
    const LRESULT data = SendMessageW(List(), LB_GETITEMDATA, static_cast<WPARAM>(row), 0);
    return data == LB_ERR ? nullptr : reinterpret_cast<CTestEntry*>(data);
}

// An index of -1 appends. The item data is set on the index the list box returns, which is where
// the string actually went.
void CConfigPage::InsertRow(int at, CTestEntry* entry) {
    const std::u16string text = ConfigRowText(*entry);
    const LRESULT row = SendMessageW(List(), LB_INSERTSTRING, static_cast<WPARAM>(at),
                                     reinterpret_cast<LPARAM>(text.c_str()));
    SendMessageW(List(), LB_SETITEMDATA, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(entry));
}

void CConfigPage::OnAddItem() {
    UpdateData(true);
    if (m_newItem.m_nTableIndex < 0) return;
    // Adds a copy, so later changes to m_newItem leave the added row alone. The same test can be
    // added any number of times.
    InsertRow(-1, new CTestEntry(m_newItem));
    UpdateItemButtons();
}

void CConfigPage::OnRemoveItem() {
    const int row = Selection();
    if (row < 0) return;
    // The entry is read from the item data and freed before its row is deleted, which would
    // otherwise lose the pointer.
    delete RowEntry(row);
    SendMessageW(List(), LB_DELETESTRING, static_cast<WPARAM>(row), 0);
    SetFocus(List());
    UpdateItemButtons();
}

void CConfigPage::UpdateItemButtons() {
    const bool selected = Selection() >= 0;
    for (int id : {IDC_REMOVE_ITEM, IDC_SELECTED_SETTING, IDC_MOVE_TOP, IDC_MOVE_UP, IDC_MOVE_DOWN,
                   IDC_MOVE_BOTTOM})
        EnableItem(id, selected);
}

// Takes the entry out and reinserts the same pointer at `to`, so ownership does not change, and
// keeps it selected there.
void CConfigPage::MoveSelection(int to) {
    const int row = Selection();
    CTestEntry* entry = RowEntry(row);
    SendMessageW(List(), LB_DELETESTRING, static_cast<WPARAM>(row), 0);
    InsertRow(to, entry);
    SendMessageW(List(), LB_SETCURSEL, static_cast<WPARAM>(to), 0);
}

void CConfigPage::OnMoveTop() {
    const int row = Selection();
    // Does nothing when there is no selection or the first row is already selected.
    if (row <= 0) return;
    MoveSelection(0);
}

void CConfigPage::OnMoveUp() {
    const int row = Selection();
    if (row <= 0) return;
    MoveSelection(row - 1);
}

void CConfigPage::OnMoveDown() {
    const int row = Selection();
    const int last = static_cast<int>(SendMessageW(List(), LB_GETCOUNT, 0, 0)) - 1;
    // `last` is the count minus 1. With one row, last is 0 and row 0 stops here, so the bottom row
    // never moves.
    if (row < 0 || row >= last) return;
    MoveSelection(row + 1);
}

void CConfigPage::OnMoveBottom() {
    const int row = Selection();
    const int last = static_cast<int>(SendMessageW(List(), LB_GETCOUNT, 0, 0)) - 1;
    if (row < 0 || row >= last) return;
    MoveSelection(last);
}

// Reruns the selected row's program with its own command line and stores the value read back. The
// row is then rebuilt so its text shows the new command line.
void CConfigPage::OnSelectedSetting() {
    const int row = Selection();
    if (row < 0) return;
    CTestEntry* entry = RowEntry(row);
    if (!entry || LaunchForSettings(entry->m_nTableIndex, entry->m_strCmdLine) != 0) return;
    const auto value = ReadCmdLine(entry->m_strName);
    if (!value) return;
    SetDlgItemText(IDC_NEW_CMDLINE, std::u16string_view(*value));
    entry->m_strCmdLine = *value;
    SendMessageW(List(), LB_DELETESTRING, static_cast<WPARAM>(row), 0);
    InsertRow(row, entry);
    // Clears the selection after the row has been rebuilt.
    SendMessageW(List(), LB_SETCURSEL, static_cast<WPARAM>(-1), 0);
}

void CConfigPage::SaveTestConfig() {
    // Reasons accumulate under this header. A missing card folder replaces the whole text, so that
    // message has no header.
    std::u16string reason = u"Reason:\n";
    bool passed = true;
    const auto folder = CardFolder();
    if (!folder) {
        reason = u"Cannot get storage card Dir.\n";
        passed = false;
    } else {
        WIN32_FIND_DATAW found{};
        // VETA.EXE in the card folder is taken as the sign that the card is still in its slot.
        HANDLE search = FindFirstFileW((*folder + u"VETA.EXE").c_str(), &found);
        if (search == INVALID_HANDLE_VALUE) {
            reason += u"Storage Card may had been remove from slot.\n";
            passed = false;
        } else {
            FindClose(search);
        }
    }
    const std::u16string cardFile = folder ? *folder + kConfigFileName : u"";
    HANDLE file = INVALID_HANDLE_VALUE;
    if (passed) {
        // CREATE_ALWAYS empties an existing file, so from here on a failed write has to delete the
        // file.
        file = CreateFileW(cardFile.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) reason += u"Create Config File on storage card failed";
    }
    // Any failure up to here shows the accumulated reasons and has the host remove this page,
    // without writing anything.
    if (!passed || file == INVALID_HANDLE_VALUE) {
        ShowMessage(reason, u"Config page would be removed");
        PostPageRequest(PAGE_REMOVE_CONFIG);
        return;
    }
    std::vector<std::u16string> rows;
    const int count = static_cast<int>(SendMessageW(List(), LB_GETCOUNT, 0, 0));
    for (int row = 0; row < count; ++row) {
        WCHAR text[300] = {};
        const LRESULT length = SendMessageW(List(), LB_GETTEXTLEN, static_cast<WPARAM>(row), 0);
        // Rows whose text would not fit the 300-character buffer are rebuilt from their entry
        // instead. A row without an entry is written as an empty line.
        if (length < 0 || length >= 300) {
            // No row of ours is that long; never cut one short into the file.
            const CTestEntry* entry = RowEntry(row);
            rows.push_back(entry ? ConfigRowText(*entry) : u"");
            continue;
        }
        SendMessageW(List(), LB_GETTEXT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(text));
        rows.emplace_back(text);
    }
    const std::string bytes = ConfigFileBytes(rows);
    DWORD written = 0;
    const bool wrote =
        WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
        written == bytes.size();
    CloseHandle(file);
    if (!wrote) {
        // A file cut short must not stay on the card looking like a configuration, nor replace
        // the suite folder's good one.
        DeleteFileW(cardFile.c_str());
        ShowMessage(u"Write to storage card failed.", u"VETA");
        return;
    }
    std::u16string workDir;
    // Without a work directory the card's file stays saved, but nothing is copied and no reload is
    // requested.
    if (!GetItemString(u"Main", u"WorkDirectory", workDir)) return;
    // FALSE overwrites an existing file. The list is reloaded only when the copy succeeded.
    if (CopyFileW(cardFile.c_str(), (workDir + kConfigFileName).c_str(), FALSE))
        PostPageRequest(PAGE_RELOAD_LIST);
}

// Returns FALSE when there is no card folder or the file cannot be read. When the file names no
// tests it still returns TRUE, with an empty list.
BOOL CConfigPage::LoadSavedConfig() {
    const auto folder = CardFolder();
    if (!folder) {
        Trace(u"LoadSavedConfig(), GetDir Failed");
        return FALSE;
    }
    std::vector<std::byte> bytes;
    const ConfigRead read = ReadConfigFile(*folder + kConfigFileName, &bytes);
    if (read != ConfigRead::Ok) return FALSE;
    for (ConfigLine& line : ParseTestConfig(bytes)) {
        const std::u16string text = line.token;
        // Each entry takes the table's name for its index together with the line's command line.
        // The row's text is the line's token.
        auto* entry = new CTestEntry(line.tableIndex, TestItemTable[line.tableIndex].m_strName,
                                     std::move(line.cmdLine));
        const LRESULT row =
            SendMessageW(List(), LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
        SendMessageW(List(), LB_SETITEMDATA, static_cast<WPARAM>(row),
                     reinterpret_cast<LPARAM>(entry));
    }
    return TRUE;
}

// Frees every row's entry and zeroes its item data. RowEntry then gives nullptr for those rows, so
// a repeated pass deletes nothing.
void CConfigPage::OnDestroy() {
    if (!m_hWnd) return;
    const int count = static_cast<int>(SendMessageW(List(), LB_GETCOUNT, 0, 0));
    for (int row = 0; row < count; ++row) {
        delete RowEntry(row);
        SendMessageW(List(), LB_SETITEMDATA, static_cast<WPARAM>(row), 0);
    }
}
