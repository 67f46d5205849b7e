// The verdict of a run: a modal dialog covering the whole screen, green with a large blue "PASS"
// or red with a magenta "FAIL", until the operator taps OK.
//
//     CTestResultDlg dlg(page);
//     dlg.m_bPass = allPassed;
//     dlg.DoModal(page);
#pragma once

#include "platform/ui/ui.h"

inline constexpr int kTestResultDialogId = 182;
inline constexpr int IDC_WID_BUTTON = 1064;

class CTestResultDlg : public CDialog {
  public:
    explicit CTestResultDlg(HWND parent = nullptr);

    BOOL OnInitDialog() override;
    void OnPaint(HDC dc) override;

    DWORD m_nWid = 65535;  // station number; 65535 = none
    BOOL m_bPass = FALSE;
};
