#include "device/selfdiag/test_result_dlg.h"

#include <mutex>

#include "platform/ui/graphics.h"
#include "platform/ui/resources.h"
#include "platform/ui/screen_frontend.h"

namespace {

void RegisterTestResultTemplate() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The station button is made disabled and hidden; the badge stands in its place.
        ui::ControlTemplate wid =
            ui::Button(IDC_WID_BUTTON, {17, 35, 22, 9}, u"WID", BS_OWNERDRAW | WS_DISABLED);
        wid.hidden = true;
        ui::RegisterDialogTemplate(
            ui::DialogTemplate{kTestResultDialogId,
                               u"Test Result",
                               {0, 0, 54, 64},
                               {ui::DefButton(IDOK, {15, 49, 26, 8}, u"OK"), wid},
                               WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE});
    });
}

}  // namespace

CTestResultDlg::CTestResultDlg(HWND /*parent*/) : CDialog(kTestResultDialogId) {
    RegisterTestResultTemplate();
}

BOOL CTestResultDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    HDC dc = GetDC(m_hWnd);
    const int width = GetDeviceCaps(dc, HORZRES);
    const int height = GetDeviceCaps(dc, VERTRES);
    ReleaseDC(m_hWnd, dc);
    MoveWindow(m_hWnd, 0, 0, width, height, TRUE);
    // The whole screen, the task bar's band too: the shell's bar would stay over it otherwise.
    SHFullScreen(m_hWnd, SHFS_HIDETASKBAR);
    // OK keeps its place; on the whole screen it is made big enough for its text and a finger.
    if (HWND ok = ::GetDlgItem(m_hWnd, IDOK)) {
        RECT at{}, size{0, 0, kOkWidth, kOkHeight};
        GetWindowRect(ok, &at);
        POINT corner{at.left, at.top};
        ScreenToClient(m_hWnd, &corner);
        MapDialogRect(m_hWnd, &size);
        MoveWindow(ok, corner.x, corner.y, size.right, size.bottom, TRUE);
    }
    ShowItem(IDC_WID_BUTTON, false);
    // Without its badge the verdict still stands.
    if (m_wid.Create(m_hWnd)) {
        m_wid.m_nNumber = static_cast<int>(m_nWid);
        if (m_nWid != kNoStation) {
            m_wid.Move(kBadgeX, kBadgeY);
            m_nBadgeTimer = SetTimer(kBadgeTimer, kBadgeDelay);
        }
    }
    return TRUE;
}

// The badge comes once, when its timer first fires.
void CTestResultDlg::OnTimer(UINT_PTR id) {
    if (id != kBadgeTimer) return;
    ShowWindow(m_wid.GetSafeHwnd(), SW_SHOW);
    KillTimer(kBadgeTimer);
    m_nBadgeTimer = 0;
}

void CTestResultDlg::OnPaint(HDC dc) {
    RECT client{};
    GetClientRect(m_hWnd, &client);
    HBRUSH fill = CreateSolidBrush(m_bPass ? RGB(0, 200, 0) : RGB(200, 0, 0));
    FillRect(dc, &client, fill);
    DeleteObject(fill);

    const COLORREF oldColour = SetTextColor(dc, m_bPass ? RGB(0, 0, 255) : RGB(255, 0, 255));
    const int oldMode = SetBkMode(dc, OPAQUE);
    HFONT font = CreateFontW(48, 0, 0, 0, FW_BOLD, 0, 0, 0, 0, 0, 0, 0, FF_SWISS, u"Arial Black");
    HGDIOBJ oldFont = SelectObject(dc, font);

    const char16_t* text = m_bPass ? u"PASS" : u"FAIL";
    RECT box{40, 100, 200, 300};
    DrawTextW(dc, text, -1, &box, DT_CALCRECT);
    box.left = 4;
    box.right = 236;
    DrawTextW(dc, text, -1, &box, DT_CENTER);

    SetTextColor(dc, oldColour);
    SetBkMode(dc, oldMode);
    SelectObject(dc, oldFont);
    DeleteObject(font);
}
