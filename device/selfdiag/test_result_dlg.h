// The verdict of a run: a modal dialog covering the whole screen, green with a large blue "PASS"
// or red with a magenta "FAIL", until the operator taps OK. A unit with a station number shows it
// in a badge (CWidWnd) at the top left, 300 ms after the dialog opened.
//
//     CTestResultDlg dlg(page);
//     dlg.m_nWid = stationNumber;     // kNoStation: no badge
//     dlg.m_bPass = allPassed;
//     dlg.DoModal(page);
#pragma once

#include "device/selfdiag/wid_wnd.h"
#include "platform/ui/ui.h"

inline constexpr int kTestResultDialogId = 182;
inline constexpr int IDC_WID_BUTTON = 1064;
inline constexpr DWORD kNoStation = 65535;
inline constexpr UINT_PTR kBadgeTimer = 1010;
inline constexpr UINT kBadgeDelay = 300;  // ms
inline constexpr int kBadgeX = 4;
inline constexpr int kBadgeY = 40;
// The OK button's size on the full screen (dialog units): its text with a margin.
inline constexpr int kOkWidth = 30;
inline constexpr int kOkHeight = 13;

class CTestResultDlg : public CDialog {
  public:
    explicit CTestResultDlg(HWND parent = nullptr);

    BOOL OnInitDialog() override;
    void OnPaint(HDC dc) override;
    void OnTimer(UINT_PTR id) override;

    CWidWnd m_wid;              // the station-number badge
    DWORD m_nWid = kNoStation;  // station number
    BOOL m_bPass = FALSE;
    UINT_PTR m_nBadgeTimer = 0;  // kBadgeTimer while it runs
};
