/*
 * Runs the Bluetooth check on a property page. On opening, the page ends if a second card stays
 * present after a warning; otherwise it initialises the stack when the radio is on, shows the
 * power state and address, and starts a timer that keeps the display in portrait. Test clears the
 * old search results and starts a piconet search. Library callbacks reach the page only as
 * messages posted through m_hPostTo, and their handlers fill the list and re-enable the buttons.
 * g_bServerListRead records across pages whether the stack started; LED Test shows a pass or fail
 * verdict.
 */
#include "device/selfdiag/bluetooth_page.h"

#include <mutex>

#include "device/linkprobe/link_files.h"
#include "device/selfdiag/led_dialogs.h"
#include "device/selfdiag/radio_support.h"
#include "device/selfdiag/stack_messages.h"
#include "device/selfdiag/test_result_dlg.h"
#include "platform/ce/ce.h"
#include "platform/ce/library.h"
#include "platform/core/clock.h"
#include "platform/core/text.h"
#include "platform/ui/resources.h"
#include "platform/ui/screen_frontend.h"

BOOL g_bServerListRead = FALSE;

namespace {

// This pause follows the start of a search, whether or not the search started, before the page
// reports.
constexpr DWORD kExploreSettleMs = 500;
constexpr WORD kFirstCardOrdinal = 7;
constexpr WORD kNextCardOrdinal = 8;

using FirstCardFn = HANDLE (*)(WIN32_FIND_DATAW*);
using NextCardFn = BOOL (*)(HANDLE, WIN32_FIND_DATAW*);

void RegisterBluetoothTemplate() {
    static std::once_flag once;
    std::call_once(once, [] {
        ui::RegisterDialogTemplate(
            ui::DialogTemplate{kBluetoothPageDialogId,
                               u"Bluetooth ",
                               {0, 0, 155, 143},
                               {ui::GroupBox(-1, {2, 2, 151, 36}, u"Information"),
                                ui::Static(-1, {10, 12, 46, 10}, u"Power"),
                                ui::Static(IDC_BT_POWER, {58, 12, 90, 10}, u""),
                                ui::Static(-1, {10, 24, 46, 10}, u"MAC Addr"),
                                ui::Static(IDC_BT_ADDRESS, {58, 24, 93, 10}, u""),
                                ui::Static(IDC_BT_RESULT, {4, 42, 147, 10}, u"Test Result :"),
                                ui::ListBox(IDC_BT_LIST, {4, 54, 147, 64}),
                                ui::Button(IDC_BT_TEST, {14, 123, 56, 16}, u"Test"),
                                ui::Button(IDC_BT_LED_TEST, {84, 123, 56, 16}, u"LED Test")},
                               WS_CHILD});
    });
}

std::u16string Wide(const std::string& s) {
    return platform::AnsiToWide(s);
}

// Deletes the library's file where its location rule would find it.
void DeleteLogFile(const char* folder, const char* name) {
    // Both places the file may sit are cleared, so an old results file is not read as the outcome
    // of the next search.
    DeleteFileW(Wide(std::string("\\Storage Card\\") + name).c_str());
    DeleteFileW(Wide(std::string(folder) + "\\" + name).c_str());
}

}  // namespace

Bluetooth::Bluetooth() : CPropertyPage(kBluetoothPageDialogId) {
    RegisterBluetoothTemplate();
    // The event is auto-reset and starts unsignalled; OnConnectionDone sets it.
    m_hConnected = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    MapCommand(IDC_BT_TEST, [this] { OnTest(); });
    MapCommand(IDC_BT_LED_TEST, [this] { OnLedTest(); });
    MapMessage(kMsgExploreDone, [this](WPARAM, LPARAM) {
        OnExploreDone();
        return 0;
    });
    MapMessage(kMsgConnectionDone, [this](WPARAM status, LPARAM) {
        OnConnectionDone(static_cast<DIAG_STATUS_CODE>(status));
        return 0;
    });
}

Bluetooth::~Bluetooth() {
    // No callback of the library may reach the page once it starts to go.
    m_hPostTo = nullptr;
    StopExplore();
    StopConnection();
    if (m_hConnected) CloseHandle(m_hConnected);
}

int Bluetooth::GetRadioState() {
    return ::BtRadioState();
}

BOOL Bluetooth::IsSecondCardPresent() {
    HMODULE note = LoadLibraryW(u"Note_prj.dll");
    if (!note) return FALSE;
    // Both exports must resolve. Only the second entry of the card list is tested, and it counts
    // as present only when "\" + its name can be found. The library is loaded and freed on each
    // call.
    auto first =
        reinterpret_cast<FirstCardFn>(GetProcAddressW(note, MAKEINTORDINAL(kFirstCardOrdinal)));
    auto next =
        reinterpret_cast<NextCardFn>(GetProcAddressW(note, MAKEINTORDINAL(kNextCardOrdinal)));
    BOOL present = FALSE;
    if (first && next) {
        WIN32_FIND_DATAW card{};
        HANDLE cards = first(&card);
        if (cards != INVALID_HANDLE_VALUE && cards != nullptr) {
            WIN32_FIND_DATAW second{};
            if (next(cards, &second)) {
                const std::u16string root =
                    u"\\" + platform::WideFromSlot(second.cFileName, std::size(second.cFileName));
                WIN32_FIND_DATAW found{};
                HANDLE search = FindFirstFileW(root.c_str(), &found);
                if (search != INVALID_HANDLE_VALUE) {
                    present = TRUE;
                    FindClose(search);
                }
            }
            FindClose(cards);
        }
    }
    FreeLibrary(note);
    return present;
}

BOOL Bluetooth::OnInitDialog() {
    CPropertyPage::OnInitDialog();
    // The post target is set here so that callbacks can reach the page from now on.
    m_hPostTo = m_hWnd;
    if (IsSecondCardPresent()) {
        const int answer =
            MessageBoxW(m_hWnd, u"Warning!! Remove the SD card before executing this utility!",
                        u"Warning", MB_OK);
        // If the card is still present after the warning is dismissed, the page ends and returns
        // FALSE; if it was removed, setup carries on.
        if (answer == IDOK && IsSecondCardPresent()) {
            EndDialog(1);
            return FALSE;
        }
    }
    const int state = GetRadioState();
    if (state != 0) DiagInit(kBluetoothLogDir);
    SetDlgItemText(IDC_BT_POWER, std::u16string_view(state != 0 ? u"ON" : u"OFF"));
    ShowBluetoothAddress();
    SetTimer(kBluetoothTimer, kBluetoothTimerPeriod);
    return TRUE;
}

void Bluetooth::OnTimer(UINT_PTR) {
    // The suite runs in portrait, whatever a test program left.
    DEVMODEW mode{};
    mode.dmSize = sizeof(DEVMODEW);
    mode.dmFields = 0x01800000;
    mode.dmDisplayOrientation = DMDO_0;
    ChangeDisplaySettingsEx(nullptr, &mode, nullptr, 0, nullptr);
}

void Bluetooth::OnDestroy() {
    // Clearing the post target first means any callback from here on is dropped rather than posted
    // to a window that is going away.
    m_hPostTo = nullptr;
    StopExplore();
    KillTimer(kBluetoothTimer);
}

void Bluetooth::ShowBluetoothAddress() {
    // When ReadBluetoothID fails, no address is read and the field keeps its previous text.
    if (!ReadBluetoothID()) return;
    std::string bytes;
    std::optional<std::string> digits;
    if (ReadLogFile("btid.txt", &bytes)) digits = linkprobe::ReadBtid(bytes);
    // A short or failed file holds no address: none is shown.
    SetDlgItemText(IDC_BT_ADDRESS, digits ? Wide(linkprobe::PairsWithColons(*digits)) : u"");
}

void Bluetooth::EnableButtons(bool enable) {
    EnableItem(IDC_BT_TEST, enable);
    EnableItem(IDC_BT_LED_TEST, enable);
}

void Bluetooth::OnTest() {
    EnableButtons(false);
    SendDlgItemMessageW(m_hWnd, IDC_BT_LIST, LB_RESETCONTENT, 0, 0);
    DeleteLogFile(kBluetoothLogDir, "abtid.txt");
    // With the radio off, the page turns it on and clears the flag, so the stack is initialised
    // again below.
    if (GetRadioState() == 0) {
        g_bServerListRead = FALSE;
        SendToTray(WIDCOMM_WM_BTRADIO_ON);  // not waited for
    }
    if (!g_bServerListRead) {
        // A failed first initialisation is tried once more, but the flag is set only when the
        // first try succeeds, so the next Test tries again.
        if (DiagInit(kBluetoothLogDir))
            g_bServerListRead = TRUE;
        else
            DiagInit(kBluetoothLogDir);
    }
    ShowBluetoothAddress();
    const int started = ExplorePiconet();
    Sleep(kExploreSettleMs);
    // A search that did not start is reported at once as zero devices. One that started leaves the
    // buttons disabled until OnExploreDone.
    if (!started) {
        SetDlgItemText(IDC_BT_RESULT, std::u16string_view(u"Test Result: "));
        const std::u16string none = u"Find 0 device(s)...";
        SendDlgItemMessageW(m_hWnd, IDC_BT_LIST, LB_ADDSTRING, 0,
                            reinterpret_cast<LPARAM>(none.c_str()));
        EnableButtons(true);
        return;
    }
    SetDlgItemText(IDC_BT_RESULT, std::u16string_view(u"Test Result: ..Detecting.."));
}

void Bluetooth::Post(UINT msg, WPARAM wParam) {
    // The handle is loaded once, so the one that is tested is the one posted to; null means the
    // page is gone or going.
    if (HWND to = m_hPostTo.load()) PostMessageW(to, msg, wParam, 0);
}

void Bluetooth::OnExplorePiconetComplete(DIAG_STATUS_CODE status) {
    Post(kMsgExploreDone, static_cast<WPARAM>(status));
}

void Bluetooth::OnConnectionStatusChange(DIAG_STATUS_CODE status) {
    Post(kMsgConnectionDone, static_cast<WPARAM>(status));
}

void Bluetooth::OnExploreDone() {
    SetDlgItemText(IDC_BT_RESULT, std::u16string_view(u"Test Result: "));
    std::string bytes;
    ReadLogFile("abtid.txt", &bytes);
    const std::vector<std::string> found = linkprobe::ReadAbtid(bytes);
    std::vector<std::u16string> lines;
    // The count line comes first, then one line per address with colons between pairs: two
    // addresses give three lines, starting with "Find 2 device(s)...".
    lines.push_back(Wide("Find " + std::to_string(found.size()) + " device(s)..."));
    for (const std::string& digits : found)
        lines.push_back(Wide(linkprobe::PairsWithColons(digits)));
    for (const std::u16string& line : lines)
        SendDlgItemMessageW(m_hWnd, IDC_BT_LIST, LB_ADDSTRING, 0,
                            reinterpret_cast<LPARAM>(line.c_str()));
    EnableButtons(true);
}

void Bluetooth::OnConnectionDone(DIAG_STATUS_CODE status) {
    // Any other status leaves the text and m_bConnectionPassed unchanged, but it still stops the
    // connection and signals the event.
    if (status == DIAG_STATUS_SUCCESS || status == DIAG_STATUS_FAILURE) {
        SetDlgItemText(IDC_BT_RESULT, std::u16string_view(status == DIAG_STATUS_SUCCESS
                                                              ? u"Connection Test SUCCESS"
                                                              : u"Connection Test Failed"));
        m_bConnectionPassed = status == DIAG_STATUS_SUCCESS;
    }
    StopConnection();
    Sleep(5);
    // The event is signalled last, so anything waiting on m_hConnected finds the connection
    // already stopped.
    SetEvent(m_hConnected);
}

INT_PTR Bluetooth::RunLedDialog() {
    CBtLedDlg dlg;
    return dlg.DoModal(m_hWnd);
}

void Bluetooth::ShowVerdict(BOOL passed) {
    CTestResultDlg dlg(m_hWnd);
    dlg.m_nWid = kNoStation;
    dlg.m_bPass = passed;
    dlg.DoModal(m_hWnd);
}

void Bluetooth::OnLedTest() {
    const INT_PTR answer = RunLedDialog();
    // OK shows a pass and Cancel a fail; any other answer shows no verdict. A fail is also noted
    // through AppendResultNote, and when that note cannot be written, the host, if set, traces it.
    if (answer == IDOK) {
        ShowVerdict(TRUE);
    } else if (answer == IDCANCEL) {
        ShowVerdict(FALSE);
        if (!AppendResultNote(u"Bluetooth LED Test Fail") && m_pHost)
            m_pHost->Trace(u"Result.TXT cannot be written");
    }
}
