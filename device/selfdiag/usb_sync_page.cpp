/*
 * Runs the USB Link page of the self-diagnostic sheet in two text variants that share one logic.
 * Each constructor registers both dialog templates once and maps the three buttons. Opening the
 * page and each Test arm a one-shot timer whose tick runs CheckUsb. CheckUsb reads the cable-sense
 * word and, only with the cable in, tries to open "COM2:", turning the outcome into link text
 * through LinkTextAfterOpen and the variant's Texts table. PASS and FAIL only report the
 * operator's verdict; FAIL also appends a note to the result file.
 */
#include "device/selfdiag/usb_sync_page.h"

#include <mutex>

#include "device/selfdiag/radio_support.h"
#include "platform/ce/ce.h"
#include "platform/core/clock.h"
#include "platform/ui/resources.h"

namespace {

// What the handheld answers an open of the sync port with while its link holds it.
constexpr DWORD kPortTakenErrors[] = {ERROR_DEV_NOT_EXIST, 0xFFFFFFFFu, 0xFFFFFFFEu};
constexpr DWORD kPortClosedError = 0xFFFFFFFDu;

// Both variants use this one layout and differ only in the texts passed in and in the default
// button, which is FAIL only when failIsDefault is true (the Far-East page).
ui::DialogTemplate UsbTemplate(int id, const char16_t* testText, const char16_t* cableLabel,
                               const char16_t* statusLabel, const char16_t* resultText,
                               bool failIsDefault) {
    return ui::DialogTemplate{
        id,
        u"USB Link ",
        {0, 0, 134, 134},
        // The reports on lines of their own, Test at the right clear of the longest one.
        {ui::GroupBox(-1, {2, 0, 130, 72}, u"USB Link"),
         ui::Static(-1, {6, 10, 122, 20}, testText),
         ui::Static(-1, {6, 30, 60, 10}, cableLabel),
         ui::Static(IDC_USB_CABLE, {14, 40, 112, 10}, u""),
         ui::Static(-1, {6, 50, 60, 10}, statusLabel),
         ui::Static(IDC_USB_LINK, {14, 60, 76, 10}, u""),
         ui::Button(IDC_USB_TEST, {92, 56, 34, 13}, u"Test"),
         ui::GroupBox(-1, {2, 74, 130, 60}, u"Test Result"),
         ui::Static(-1, {6, 84, 122, 30}, resultText),
         ui::Button(IDC_USB_PASS, {20, 116, 40, 14}, u"PASS"),
         failIsDefault ? ui::DefButton(IDC_USB_FAIL, {74, 116, 40, 14}, u"FAIL")
                       : ui::Button(IDC_USB_FAIL, {74, 116, 40, 14}, u"FAIL")},
        WS_CHILD};
}

void RegisterUsbTemplates() {
    // call_once registers the templates once per process, however many pages are constructed,
    // since every constructor calls this.
    static std::once_flag once;
    std::call_once(once, [] {
        ui::RegisterDialogTemplate(UsbTemplate(
            kUsbSyncDialogId, u"Click \"Test\" to redetect USB status.", u"USB Cable",
            u"Sync Status", u"Click \"PASS\" if USB Link status is correctly detected.", false));
        ui::RegisterDialogTemplate(UsbTemplate(
            kUsbSyncFarEastDialogId, u"Click \"Test\" to detect USB status again.", u"Cable",
            u"Status", u"Click \"PASS\" if Report is correct. Otherwise, click  \"FAIL\".", true));
    });
}

}  // namespace

const CUsbSyncBase::Texts CUsbSyncBase::kUsbTexts = {
    u"Cable Disconnected", u"Not Active", u"Cable Connected", u"Not Active", u"Active"};
const CUsbSyncBase::Texts CUsbSyncBase::kFarEastTexts = {
    u"Not Connected", u"Not Connected", u"Connected", u"Port Close", u"Port Active"};

// A successful open, or a failure with kPortClosedError, gives portOpens; a listed taken error
// gives portTaken; any other error keeps before. Example: after Test has set the link to "NULL",
// an open failing with an unlisted error leaves "NULL" on show.
std::u16string CUsbSyncBase::LinkTextAfterOpen(const Texts& texts, bool opened, DWORD error,
                                               const std::u16string& before) {
    if (opened || error == kPortClosedError) return texts.portOpens;
    for (DWORD taken : kPortTakenErrors)
        if (error == taken) return texts.portTaken;
    return before;
}

// Only these three exact LANGIDs count; any other value, even of the same primary language, gives
// false.
bool IsFarEastLanguage(LANGID language) {
    return language == 1041 || language == 1042 || language == 2052;
}

CUsbSyncBase::CUsbSyncBase(int dialogId, const Texts& texts)
    : CPropertyPage(dialogId), m_texts(texts) {
    RegisterUsbTemplates();
    MapCommand(IDC_USB_TEST, [this] { OnTest(); });
    MapCommand(IDC_USB_PASS, [this] { OnPass(); });
    MapCommand(IDC_USB_FAIL, [this] { OnFail(); });
}

USBSync::USBSync() : CUsbSyncBase(kUsbSyncDialogId, kUsbTexts) {}

USBSync_FarEast::USBSync_FarEast() : CUsbSyncBase(kUsbSyncFarEastDialogId, kFarEastTexts) {}

BOOL CUsbSyncBase::OnInitDialog() {
    CPropertyPage::OnInitDialog();
    // The first check runs kUsbCheckDelay (1000 ms) after the page opens, not at once.
    m_nTimer = SetTimer(kUsbCheckTimer, kUsbCheckDelay);
    return TRUE;
}

void CUsbSyncBase::OnTimer(UINT_PTR id) {
    ForcePortrait();
    // Each start of the timer gives one check.
    KillTimer(id);
    CheckUsb();
}

void CUsbSyncBase::CheckUsb() {
    DWORD sense = 0;
    // A word that cannot be read says nothing is plugged in.
    if (!ce::Read32(kCableSenseAddress, &sense) || (sense & kCableSenseBit)) {
        m_strCable = m_texts.cableOut;
        m_strLink = m_texts.linkOut;
    } else {
        m_strCable = m_texts.cableIn;
        // The port is opened only to learn whether something else holds it, and a handle that
        // opens is closed again after the link text is set.
        HANDLE port = CreateFileW(u"COM2:", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  0, nullptr);
        // The error is taken right after the open, before Sleep and later calls can replace the
        // thread's last error.
        const DWORD error = port == INVALID_HANDLE_VALUE ? GetLastError() : 0;
        Sleep(100);
        m_strLink = LinkTextAfterOpen(m_texts, port != INVALID_HANDLE_VALUE, error, m_strLink);
        if (port != INVALID_HANDLE_VALUE) CloseHandle(port);
    }
    SetDlgItemText(IDC_USB_CABLE, m_strCable);
    SetDlgItemText(IDC_USB_LINK, m_strLink);
}

void CUsbSyncBase::OnTest() {
    // These "NULL" texts are not shown here; they reach the screen only if the next check's open
    // fails with an unlisted error.
    m_strCable = u"NULL";
    m_strLink = u"NULL";
    // Re-arms the one-shot timer, so the check runs a second later in OnTimer.
    m_nTimer = SetTimer(kUsbCheckTimer, kUsbCheckDelay);
}

void CUsbSyncBase::OnPass() {
    ShowVerdict(m_hWnd, true);
}

void CUsbSyncBase::OnFail() {
    ShowVerdict(m_hWnd, false);
    // A result file that cannot be opened loses the note, nothing else.
    AppendResultNote(u"USB Sync Test Fail");
}

void CUsbSyncBase::OnDestroy() {
    // Stops a check that is still pending when the page closes before the timer fires.
    KillTimer(kUsbCheckTimer);
}
