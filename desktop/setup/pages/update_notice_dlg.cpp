/*
 * Runs the update flow's first page. A 100 ms one-shot timer posts the start message, and the
 * check that follows tests the link, deploys the agent, reads the handheld and, when the package
 * supplies its own image, finds and verifies that image. Only a passing check enables Next and
 * starts the watch timer. That timer shares OnTimer with the start timer and ends the page when
 * the link is lost. The help link is drawn in an underlined copy of its font, which OnDestroy
 * deletes.
 */
#include "desktop/setup/pages/update_notice_dlg.h"

#include <cstring>

#include "desktop/setup/link/agent_calls.h"
#include "desktop/setup/link/device_copy.h"
#include "desktop/setup/package/setup_ini.h"
#include "desktop/setup/pages/image_checks.h"
#include "desktop/setup/pages/page_resources.h"
#include "desktop/setup/wizard/activesync.h"
#include "desktop/setup/wizard/setup_globals.h"
#include "desktop/setup/wizard/setup_resources.h"

CUpdateNoticeDlg::CUpdateNoticeDlg() : CDialog(IDD_UPDATE_NOTICE) {
    RegisterPageResources();
    MapCommand(IDC_UPDATE_ROM, [this] { EndWith(IDC_UPDATE_ROM); });
    MapCommand(IDC_NOTICE_NEXT, [this] { EndWith(IDC_NOTICE_NEXT); });
    MapCommand(IDC_HELP_LINK, [this] { OnHelpLink(); });
}

BOOL CUpdateNoticeDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    watch_ = WatchTimer();
    // The help link is underlined: a copy of its font with the underline set.
    if (HWND link = GetDlgItem(IDC_HELP_LINK)) {
        LOGFONTW lf{};
        if (auto font = reinterpret_cast<HGDIOBJ>(::SendMessageW(link, WM_GETFONT, 0, 0)))
            GetObjectW(font, sizeof lf, &lf);
        lf.lfUnderline = 1;
        linkFont_ = CreateFontIndirectW(&lf);
        ::SendMessageW(link, WM_SETFONT, reinterpret_cast<WPARAM>(linkFont_), TRUE);
    }
    SetTimer(IDT_START, 100);
    return TRUE;
}

void CUpdateNoticeDlg::EndWith(int result) {
    watch_.Stop(m_hWnd);
    EndDialog(result);
}

void CUpdateNoticeDlg::OnTimer(UINT_PTR id) {
    if (id == IDT_START) {
        // The start timer fires once; any other timer id is taken to be the watch.
        KillTimer(IDT_START);
        PostMessage(WM_START_CHECK);
        return;
    }
    if (IsRapiConnected()) return;
    watch_.Stop(m_hWnd);
    EnableItem(IDC_NOTICE_NEXT, false);
    ShowConnectionLost(m_hWnd, WIZARD_MODE_UPDATE);
    EndDialog(IDDISCONNECTED);
}

std::optional<LRESULT> CUpdateNoticeDlg::OnMessage(UINT msg, WPARAM, LPARAM) {
    if (msg != WM_START_CHECK) return std::nullopt;
    OnStartCheck();
    return 0;
}

void CUpdateNoticeDlg::OnStartCheck() {
    if (!IsRapiConnected()) {
        ShowConnectionLost(m_hWnd, WIZARD_MODE_UPDATE);
        EndDialog(IDDISCONNECTED);
        return;
    }
    if (DeployDeviceAgent() != 0) {
        ShowCopyIncompleteBox(m_hWnd);
        EndDialog(IDCHECKFAILED);
        return;
    }
    PdaInfo pda{};
    // A handheld whose model check is not 1 is refused, just like one that cannot be queried.
    if (QueryPdaInfo(&pda) != 0 || pda.dwModelOk != 1) {
        ShowUnsupportedDevice(m_hWnd);
        EndDialog(IDCHECKFAILED);
        return;
    }
    // When the package does not load its own image, header_ and imagePath_ stay empty and no image
    // is checked here.
    if (IsLoadDefault(g_pszAppDir)) {
        std::string path;
        switch (FindPackageImagePath(pda, &path)) {
            case ImageCheck::Ok:
                break;
            case ImageCheck::NoMemory:
                ShowMemoryErrorBox();
                EndDialog(IDCHECKFAILED);
                return;
            default:
                ShowImageMissingBox(m_hWnd);
                EndDialog(IDCHECKFAILED);
                return;
        }
        if (!CheckUpdateImage(path, &header_)) {
            ShowImageCorruptBox(m_hWnd);
            EndDialog(IDCHECKFAILED);
            return;
        }
        imagePath_ = path;
    }
    // Watching starts only here, so a failed check never leaves a timer running.
    watch_.Start(m_hWnd, kNoticeWatchIntervalMs);
    EnableItem(IDC_NOTICE_NEXT, true);
}

void CUpdateNoticeDlg::OnHelpLink() {
    // GetHelpLocation writes into a zero-filled buffer, so the string handed to the browser ends
    // at the first zero left in it.
    std::string where(std::strlen(g_pszAppDir) + 512, '\0');
    DWORD capacity = 512;
    GetHelpLocation(g_pszAppDir, where.data(), &capacity, g_wLangOverride);
    OpenInBrowser(where.c_str());
}

HBRUSH CUpdateNoticeDlg::OnCtlColor(HDC dc, HWND control, UINT) {
    // The heading and the three bullets are drawn red and the help link blue; returning no brush
    // leaves backgrounds unchanged.
    switch (GetDlgCtrlID(control)) {
        case IDC_NOTICE_HEADING:
        case IDC_NOTICE_BULLET_ACTIVESYNC:
        case IDC_NOTICE_BULLET_STORAGE:
        case IDC_NOTICE_BULLET_POWER:
            SetTextColor(dc, RGB(255, 0, 0));
            break;
        case IDC_HELP_LINK:
            SetTextColor(dc, RGB(0, 0, 255));
            break;
        default:
            break;
    }
    return nullptr;
}

void CUpdateNoticeDlg::OnPaint(HDC dc) {
    // A red frame exactly on the notice lines' group.
    RECT r{};
    // The frame control's screen rectangle is converted to client coordinates so the drawn frame
    // sits exactly on it. A missing control means nothing is drawn.
    if (!GetWindowRect(GetDlgItem(IDC_NOTICE_FRAME), &r)) return;
    POINT tl{r.left, r.top}, br{r.right, r.bottom};
    ScreenToClient(m_hWnd, &tl);
    ScreenToClient(m_hWnd, &br);
    RECT frame{tl.x, tl.y, br.x, br.y};
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    FrameRect(dc, &frame, red);
    DeleteObject(red);
}

void CUpdateNoticeDlg::OnDestroy() {
    watch_.Stop(m_hWnd);
    // The handle is cleared after deletion so the font is never deleted twice.
    if (linkFont_) {
        DeleteObject(linkFont_);
        linkFont_ = nullptr;
    }
}
