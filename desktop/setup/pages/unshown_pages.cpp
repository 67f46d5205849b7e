/*
 * Implements pages with little behaviour of their own. The OS-change notice is ended by Continue,
 * by Cancel, or by its watch timer when the link drops. The storage-format page and the plain
 * agreement page are built from their templates alone. The license page loads its text from a file
 * and allows Agree only while the handheld is connected.
 */
#include "desktop/setup/pages/unshown_pages.h"

#include <fstream>
#include <vector>

#include "desktop/setup/pages/page_resources.h"
#include "platform/ui/resources.h"

namespace {

constexpr std::size_t kLicenseBuffer = 10240;

}  // namespace

COsChangeNoticeDlg::COsChangeNoticeDlg() : CDialog(IDD_OS_CHANGE_NOTICE) {
    RegisterPageResources();
    MapCommand(IDC_OS_NOTICE_CONTINUE, [this] {
        watch_.Stop(m_hWnd);
        EndDialog(IDOK);
    });
    MapCommand(IDC_CHOICE_CANCEL, [this] {
        watch_.Stop(m_hWnd);
        EndDialog(IDCANCEL);
    });
}

BOOL COsChangeNoticeDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    SetDlgItemText(IDC_OS_NOTICE_TEXT,
                   ui::LoadText(IDS_OS_CHANGE_NOTICE_1) + ui::LoadText(IDS_OS_CHANGE_NOTICE_2));
    watch_ = WatchTimer();
    watch_.Start(m_hWnd, kWatchIntervalMs);
    return TRUE;
}

void COsChangeNoticeDlg::OnTimer(UINT_PTR) {
    if (IsRapiConnected()) return;
    watch_.Stop(m_hWnd);
    EndDialog(IDDISCONNECTED);
}

HBRUSH COsChangeNoticeDlg::OnCtlColor(HDC dc, HWND control, UINT) {
    int id = GetDlgCtrlID(control);
    // Only the heading and the notice text are drawn red; every other control keeps its colours.
    if (id == IDC_OS_NOTICE_HEADING || id == IDC_OS_NOTICE_TEXT) SetTextColor(dc, RGB(255, 0, 0));
    return nullptr;
}

CStorageFormatDlg::CStorageFormatDlg() : CDialog(IDD_STORAGE_FORMAT) {
    RegisterPageResources();
}

CAgreementDlg::CAgreementDlg() : CDialog(IDD_AGREEMENT) {
    RegisterPageResources();
}

CLicenseAgreementDlg::CLicenseAgreementDlg() : CDialog(IDD_AGREEMENT) {
    RegisterPageResources();
}

std::optional<std::string> ReadLicenseText(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    // The buffer is zero-filled and its last byte is never read into, so the text ends at the
    // first zero byte or after 10,239 bytes; a shorter file leaves the rest zero.
    std::vector<char> buffer(kLicenseBuffer, '\0');
    in.read(buffer.data(), static_cast<std::streamsize>(kLicenseBuffer - 1));
    return std::string(buffer.data());
}

BOOL CLicenseAgreementDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    // Agree starts disabled, and the one-second timer enables it only while the link is up. The
    // timer is set before the file is read, so it runs even when the text is missing.
    EnableItem(IDOK, false);
    SetTimer(IDT_AGREEMENT, 1000);
    auto text = ReadLicenseText();
    if (!text) return FALSE;
    SetDlgItemText(IDC_AGREEMENT_TEXT, std::string_view(*text));
    return TRUE;
}

void CLicenseAgreementDlg::OnTimer(UINT_PTR id) {
    if (id == IDT_AGREEMENT) EnableItem(IDOK, IsRapiConnected());
}
