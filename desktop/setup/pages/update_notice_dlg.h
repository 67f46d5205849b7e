// The update notice page (dialog 137), the first page of the update flow: what to prepare, a help
// link, and the check of the handheld and, when the package uses its own image, of that image.
//
// Results: IDC_UPDATE_ROM (1025, Back), IDC_NOTICE_NEXT (1026, Next), IDCHECKFAILED (the check
// failed and the page said why), IDDISCONNECTED, IDCANCEL (Esc or the close box). The check runs
// 100 ms after the page is on screen; Next is enabled once it passed, and the connection is
// watched every second from then on.
#pragma once

#include <string>

#include "desktop/setup/package/image_header.h"
#include "desktop/setup/wizard/wizard_common.h"

class CUpdateNoticeDlg : public CDialog {
  public:
    CUpdateNoticeDlg();

    BOOL OnInitDialog() override;
    void OnTimer(UINT_PTR id) override;
    void OnDestroy() override;
    HBRUSH OnCtlColor(HDC dc, HWND control, UINT ctlColorMessage) override;
    void OnPaint(HDC dc) override;
    std::optional<LRESULT> OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;

  private:
    void OnStartCheck();
    void OnHelpLink();
    void EndWith(int result);

    WatchTimer watch_;
    RomImageHeader header_{};
    std::string imagePath_;
    HFONT linkFont_ = nullptr;
};
