/*
 * Registers the About page's dialog template once and then fills its version and release date from
 * stored items. The trace list, build label and Exit button start disabled, and the list and
 * button also start hidden. The page shows and enables Exit only when the main dialog started with
 * the skip-intro flag. Exit closes the main dialog through its OnOK, and AddTraceLine appends
 * lines to the hidden list.
 */
#include "device/selfdiag/about_page.h"

#include <mutex>

#include "device/selfdiag/self_diag_dlg.h"
#include "device/tests/common/result_store.h"
#include "platform/ui/resources.h"

namespace {

// call_once lets every page constructor call this while the template is registered just once per
// process.
void RegisterAboutTemplate() {
    static std::once_flag once;
    std::call_once(once, [] {
        ui::ControlTemplate list = ui::ListBox(IDC_TRACE_LIST, {4, 56, 134, 44});
        list.hidden = true;
        list.style |= WS_DISABLED;
        ui::ControlTemplate build = ui::Static(IDC_BUILD, {4, 104, 80, 8}, u"Build 2002.1113");
        build.style |= WS_DISABLED;
        ui::ControlTemplate exit = ui::Button(IDC_EXIT, {100, 104, 38, 14}, u"Exit");
        exit.hidden = true;
        exit.style |= WS_DISABLED;
        ui::RegisterDialogTemplate(ui::DialogTemplate{
            kAboutPageDialogId,
            u"About",
            {0, 0, 142, 125},
            {ui::Static(IDC_VERSION, {4, 4, 134, 8}, u"VETA 1.00.05"),
             ui::Static(IDC_RELEASE_DATE, {4, 16, 134, 8}, u"8/30 2001"),
             ui::Static(-1, {4, 30, 134, 8}, u"Vesk Zelk test suite"),
             ui::Static(-1, {4, 42, 134, 8}, u"www.veskzelk.example"), list, build, exit},
            WS_CHILD});
    });
}

}  // namespace

CAboutPage::CAboutPage() : CPropertyPage(kAboutPageDialogId) {
    RegisterAboutTemplate();
    MapCommand(IDC_EXIT, [this] { OnExit(); });
}

BOOL CAboutPage::OnInitDialog() {
    CPropertyPage::OnInitDialog();
    std::u16string text;
    // A text that can't be read keeps the template's default, and the version gets a prefix, so a
    // stored "1.00.06" shows as "VETA 1.00.06".
    if (GetItemString(u"Main", u"VersionString", text))
        SetDlgItemText(IDC_VERSION, u"VETA " + text);
    if (GetItemString(u"Main", u"ReleaseDate", text)) SetDlgItemText(IDC_RELEASE_DATE, text);
    if (m_pMainDlg && (m_pMainDlg->m_nStartFlags & kStartSkipIntro)) {
        EnableItem(IDC_EXIT, true);
        ShowItem(IDC_EXIT, true);
    }
    return TRUE;
}

void CAboutPage::OnExit() {
    if (m_pMainDlg) m_pMainDlg->OnOK();
}

// Returns -1 when there is no list control; otherwise it returns LB_ADDSTRING's result. The view
// is copied first because it need not end in a null.
LRESULT CAboutPage::AddTraceLine(std::u16string_view line) {
    HWND list = GetDlgItem(IDC_TRACE_LIST);
    if (!list) return -1;
    const std::u16string text(line);
    return SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
}
