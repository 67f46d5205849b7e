/*
 * Runs Setup's main window and its About box. The main window's constructor registers the shared
 * resources and maps both procedure buttons to end the dialog with their own id. OnInitDialog adds
 * the About item to the window menu, disables the buttons and posts WM_START_CHECK. OnStartCheck
 * checks the handheld, then either ends the dialog or enables the buttons and starts the watch
 * timer. From then on, OnTimer ends the dialog with IDDISCONNECTED once the connection is gone,
 * and every way out stops the watch first.
 */
#include "desktop/setup/wizard/setup_dlg.h"

#include "desktop/setup/link/agent_calls.h"
#include "desktop/setup/link/device_copy.h"
#include "desktop/setup/package/setup_ini.h"
#include "desktop/setup/wizard/setup_app.h"
#include "desktop/setup/wizard/setup_resources.h"
#include "platform/core/debug.h"
#include "platform/ui/resources.h"
#include "platform/ui/sysmenu.h"

// RegisterSetupResources does its work only on the first call, so each dialog can call it before
// its template is needed.
CAboutDlg::CAboutDlg() : CDialog(IDD_ABOUTBOX) {
    RegisterSetupResources();
}

CSetupDlg::CSetupDlg() : CDialog(IDD_SETUP_DIALOG) {
    RegisterSetupResources();
    // Each procedure button ends the modal loop with its own id, and that id is the value the main
    // loop branches on.
    MapCommand(IDC_UPDATE_ROM, [this] { EndWith(IDC_UPDATE_ROM); });
    MapCommand(IDC_BACKUP_RESTORE, [this] { EndWith(IDC_BACKUP_RESTORE); });
}

BOOL CSetupDlg::OnInitDialog() {
    // The About item is added only when its text loads non-empty, and it goes after a separator of
    // its own.
    if (HMENU menu = GetSystemMenu(m_hWnd, FALSE)) {
        std::u16string about = ui::LoadText(IDS_ABOUTBOX);
        if (!about.empty()) {
            AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
            AppendMenuW(menu, MF_STRING, IDM_ABOUTBOX, about.c_str());
        }
    }
    HICON icon = LoadIconW(nullptr, u"128");
    SendMessage(WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    SendMessage(WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
    // The procedure buttons start disabled (the template says so); the check enables them.
    EnableItem(IDC_UPDATE_ROM, false);
    EnableItem(IDC_BACKUP_RESTORE, false);
    // The check is posted rather than run here, so it runs from the message loop after
    // OnInitDialog has returned, and its boxes and EndWith act on a window that already exists.
    PostMessage(WM_START_CHECK);
    return TRUE;
}

// The watch is stopped before the dialog ends so that no timer tick arrives for a window that is
// closing.
void CSetupDlg::EndWith(int result) {
    watch_.Stop(m_hWnd);
    EndDialog(result);
}

void CSetupDlg::OnCancel() {
    EndWith(IDCANCEL);
}

// When the agent is copied, the handheld's record is queried. A failed query or a dwModelOk of 0
// ends the dialog with IDCANCEL after the unsupported box. So does a package that uses its own
// image but has none matching the record. A failed copy is not fatal here.
void CSetupDlg::OnStartCheck() {
    if (IsRapiConnected()) {
        if (DeployDeviceAgent() == 0) {
            PdaInfo info{};
            if (QueryPdaInfo(&info) != 0 || info.dwModelOk == 0) {
                ShowUnsupportedDevice(m_hWnd);
                EndWith(IDCANCEL);
                return;
            }
            if (IsLoadDefault(g_pszAppDir) && !HasPackageImage(g_pszAppDir, info)) {
                ShowImageMissingBox(m_hWnd);
                EndWith(IDCANCEL);
                return;
            }
        } else {
            // The notice page copies the agent again and reports the failure there.
            OutputDebugStringA("Setup: the device agent could not be copied\r\n");
        }
    }
    // The connection is tested again after the agent copy and the query. A handheld that was never
    // connected, or that dropped during those steps, ends the dialog with the lost box and
    // IDDISCONNECTED instead of enabling the buttons.
    if (IsRapiConnected()) {
        EnableItem(IDC_UPDATE_ROM, true);
        EnableItem(IDC_BACKUP_RESTORE, true);
        watch_.Start(m_hWnd, kWatchIntervalMs);
    } else {
        ShowConnectionLost(m_hWnd, WIZARD_MODE_UPDATE);
        EndWith(IDDISCONNECTED);
    }
}

// While the handheld stays connected, a tick does nothing. On loss, the watch stops and the
// buttons are disabled before the box is shown, so no procedure can be started from behind the
// box.
void CSetupDlg::OnTimer(UINT_PTR) {
    if (IsRapiConnected()) return;
    watch_.Stop(m_hWnd);
    EnableItem(IDC_UPDATE_ROM, false);
    EnableItem(IDC_BACKUP_RESTORE, false);
    ShowConnectionLost(m_hWnd, WIZARD_MODE_UPDATE);
    EndDialog(IDDISCONNECTED);
}

// Passing TRUE to GetSystemMenu resets the window menu to its default, which drops the About item
// added in OnInitDialog.
void CSetupDlg::OnDestroy() {
    watch_.Stop(m_hWnd);
    GetSystemMenu(m_hWnd, TRUE);
}

std::optional<LRESULT> CSetupDlg::OnMessage(UINT msg, WPARAM wParam, LPARAM) {
    if (msg == WM_START_CHECK) {
        OnStartCheck();
        return 0;
    }
    // In WM_SYSCOMMAND the system uses the low four bits of wParam, so they are masked off before
    // the compare; IDM_ABOUTBOX (0x0010) keeps those bits clear.
    if (msg == WM_SYSCOMMAND && (wParam & 0xFFF0) == IDM_ABOUTBOX) {
        CAboutDlg about;
        about.DoModal();
        return 0;
    }
    // Returning nullopt marks any other message as not handled here.
    return std::nullopt;
}
