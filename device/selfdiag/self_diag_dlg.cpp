/*
 * Implements the main dialog, which hosts the property sheet of test pages. OnInitDialog makes the
 * dialog full-screen, titles it "VETA", records the card state and logs the start. It then builds
 * the Component page, builds the other pages in full mode and creates the sheet. OnDestroy reads
 * the card state again and may start the radio tool, then resets the shell flags and offers a
 * reboot. It clears the sheet's back-pointer, destroys the sheet window and frees the pages. While
 * set, m_pOwner lets the sheet end this dialog with IDOK when its window is destroyed. Trace
 * forwards lines to the About page, and OnPageRequest serves the configuration page's remove and
 * reload requests.
 */
#include "device/selfdiag/self_diag_dlg.h"

#include <mutex>

#include "device/selfdiag/text_log.h"
#include "device/tests/common/result_store.h"
#include "platform/ce/ce.h"
#include "platform/core/clock.h"
#include "platform/ui/resources.h"
#include "platform/ui/screen_frontend.h"

namespace {

void RegisterMainTemplate() {
    static std::once_flag once;
    // call_once keeps repeated dialog constructions from registering the template twice.
    std::call_once(once, [] {
        ui::RegisterDialogTemplate(
            ui::DialogTemplate{kMainDialogId, u"", {0, 0, 155, 172}, {}, WS_POPUP | WS_VISIBLE});
    });
}

}  // namespace

void SetShellKeyFlags(DWORD flags) {
    CRegistryKey key;
    // When the key cannot be opened, the flags are left unchanged and nothing is reported.
    if (key.Open(HKEY_LOCAL_MACHINE, kShellKey)) key.SetDWORD(u"Flags", flags);
}

std::optional<LRESULT> CMyPropertySheet::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg != WM_DESTROY) return std::nullopt;
    // Default runs first so the sheet finishes its own destruction before the owner is told to
    // close.
    const LRESULT result = Default(msg, wParam, lParam);
    if (m_pOwner) m_pOwner->EndDialog(IDOK);
    return result;
}

CSelfDiagDlg::CSelfDiagDlg() : CDialog(kMainDialogId) {
    RegisterMainTemplate();
    // Requests arrive with wParam naming the action and lParam identifying the sending page.
    MapMessage(WM_PAGE_REQUEST, [this](WPARAM w, LPARAM l) { return OnPageRequest(w, l); });
}

CSelfDiagDlg::~CSelfDiagDlg() = default;

BOOL CSelfDiagDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    // As the handheld's dialogs are: the whole screen below the task bar.
    SHINITDLGINFO info;
    info.dwMask = SHIDIM_FLAGS;
    info.hDlg = m_hWnd;
    info.dwFlags = SHIDIF_FULLSCREENNOMENUBAR;
    SHInitDialog(&info);
    // A running Veta is found by this title (the sheet inside carries it too).
    SetWindowText(std::u16string_view(u"VETA"));
    // True when the reading is anything other than 1; OnDestroy compares the later reading against
    // it.
    m_bCardFlag = ReadCardDetect() != 1;

    CTextLog log;
    if (log.OpenAppend(kVetaLog)) {
        log.m_nFlags = kLogCrLf | kLogDate | kLogTime;
        log.WriteLine(u"Veta started.");
        log.Close();
    }

    // Set before the sheet is created so that the sheet's WM_DESTROY can end this dialog.
    m_sheet.m_pOwner = this;
    m_pCompPage = std::make_unique<CCompPage>();
    m_pCompPage->SetHost(this);
    m_sheet.AddPage(m_pCompPage.get());
    // In full mode the About, wireless2 and both USB objects are all created and wired to this
    // dialog, even those never added as tabs.
    if (m_nMode == SHEET_MODE_FULL) {
        // The About page collects the trace lines; it is not one of the sheet's tabs.
        m_pAboutPage = std::make_unique<CAboutPage>();
        m_pAboutPage->SetMainDialog(this);
        m_pUsbSync = std::make_unique<USBSync>();
        m_pUsbSync->SetMainDialog(this);
        m_pUsbSyncFarEast = std::make_unique<USBSync_FarEast>();
        m_pUsbSyncFarEast->SetMainDialog(this);
        m_pWireless2 = std::make_unique<wireless2>();
        m_pWireless2->SetMainDialog(this);
        m_pWireless2FarEast = std::make_unique<wireless2_FarEast>();
        m_pWireless2FarEast->SetMainDialog(this);
        m_pWirelessPage = std::make_unique<CWirlessCombo>();
        m_pWirelessPage->SetMainDialog(this);
        SetShellKeyFlags(9);
        // The tabs after the Component page: Bluetooth first.
        m_pBluetoothPage = std::make_unique<Bluetooth>();
        m_pBluetoothPage->SetHost(this);
        m_sheet.AddPage(m_pBluetoothPage.get());
        m_sheet.AddPage(m_pWirelessPage.get());
        // One USB Link tab: the Far-East texts on a Japanese, Korean or Chinese system.
        m_sheet.AddPage(IsFarEastLanguage(GetSystemDefaultLangID()) ? m_pUsbSyncFarEast.get()
                                                                    : m_pUsbSync.get());
        MakeEngineeringPages();
    }
    m_sheet.Create(m_hWnd, WS_CHILD | WS_VISIBLE);
    // From here on, Trace may switch tabs to make the About page's window exist.
    m_bSheetMade = true;
    // WS_EX_CONTROLPARENT lets dialog keyboard navigation reach into the sheet's controls.
    if (HWND sheet = m_sheet.GetSafeHwnd())
        SetWindowLongPtrW(sheet, GWL_EXSTYLE,
                          GetWindowLongPtrW(sheet, GWL_EXSTYLE) | WS_EX_CONTROLPARENT);
    return TRUE;
}

void CSelfDiagDlg::Trace(std::u16string_view line) {
    if (!m_pAboutPage) return;
    // Activating the About page once creates its window; switching straight back, only if that
    // worked, keeps the user's tab in view.
    if (!m_pAboutPage->GetSafeHwnd()) {
        // While the sheet is being made its pages are not to be switched: the line is lost.
        if (!m_bSheetMade) return;
        CPropertyPage* active = m_sheet.GetActivePage();
        if (active != m_pAboutPage.get() && m_sheet.SetActivePage(m_pAboutPage.get()))
            m_sheet.SetActivePage(active);
    }
    m_pAboutPage->AddTraceLine(line);
}

LRESULT CSelfDiagDlg::OnPageRequest(WPARAM wParam, LPARAM lParam) {
    // Only this dialog's configuration page is heard.
    if (!m_pConfigPage || lParam != reinterpret_cast<LPARAM>(m_pConfigPage.get())) return 0;
    // The index check makes a repeated remove request harmless once the page is off the sheet.
    if (wParam == PAGE_REMOVE_CONFIG && m_sheet.GetPageIndex(m_pConfigPage.get()) >= 0)
        m_sheet.RemovePage(m_pConfigPage.get());
    if (wParam == PAGE_RELOAD_LIST && m_pCompPage) m_pCompPage->ReloadConfig();
    return 0;
}

void CSelfDiagDlg::OnDestroy() {
    const DWORD card = ReadCardDetect();
    // The radio tool starts only when the reading changed from start to end. For example, a start
    // reading of 0 (flag true) and an end reading of 1 starts it. A start reading of 1 (flag
    // false) and an end reading of 0 also starts it.
    if ((m_bCardFlag && card == 1) || (!m_bCardFlag && card == 0)) StartRadioTool();
    SetShellKeyFlags(0);
    Sleep(3000);
    if (MessageBoxW(m_hWnd, u"System will Reboot", u"Finish Test", MB_YESNO) == IDYES)
        KernelIoControl(IOCTL_HAL_REBOOT, nullptr, 0, nullptr, 0, nullptr);
    // Cleared before DestroyWindow so the sheet's WM_DESTROY does not call EndDialog on this
    // dialog while it is being destroyed.
    m_sheet.m_pOwner = nullptr;
    m_sheet.DestroyWindow();
    // The pages are freed only after the sheet window is gone, since the sheet was given raw
    // pointers to them.
    m_pCompPage.reset();
    m_pConfigPage.reset();
    m_pAboutPage.reset();
    m_pBluetoothPage.reset();
    m_pUsbSync.reset();
    m_pWirelessPage.reset();
    m_pUsbSyncFarEast.reset();
    m_pWireless2.reset();
    m_pWireless2FarEast.reset();
}
