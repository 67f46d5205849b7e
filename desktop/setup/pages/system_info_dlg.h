// The system-information page (dialog 130) of the update flow: reads the handheld, obtains the
// image (the package's, or one the user picks in an open-file dialog), shows both side by side,
// applies the update rules and shows the first reason that blocks the update. It carries the box
// that asks for a ROM backup before the update.
//
//     CSystemInfoDlg info;
//     info.SetBackupDone(backupDone);           // before every showing
//     if (info.DoModal() == IDC_SYSINFO_NEXT) { info.GetPdaInfo(&pda); path = info.GetImagePath();
//     }
//
// Results: IDC_SYSINFO_NEXT (1003; the battery holds 40 % or the AC adapter is on),
// IDC_SYSINFO_BACK (1004), IDCANCEL (the close box, Esc, or the same ROM as the handheld's),
// IDCHECKFAILED (also when the user gave up choosing an image), IDDISCONNECTED; Enter ends it with
// IDOK.
#pragma once

#include <string>

#include "desktop/setup/package/compat_rules.h"
#include "desktop/setup/package/image_header.h"
#include "desktop/setup/wizard/wizard_common.h"

class CSystemInfoDlg : public CDialog {
  public:
    CSystemInfoDlg();

    void SetBackupDone(int done) { backupDone_ = done; }
    // 1 with the handheld's record copied when it was read, else 0 (nothing copied).
    int GetPdaInfo(PdaInfo* out) const;
    // 1 with the image's header copied when an image was loaded, else 0.
    int GetImageHeader(RomImageHeader* out) const;
    // The image's path when one was loaded, else empty.
    std::string GetImagePath() const;
    // The save-ROM box: 1 when ticked (it starts ticked).
    int SaveRom() const { return saveRom_; }

    BOOL OnInitDialog() override;
    void OnCancel() override { EndWith(IDCANCEL); }
    void OnClose() override { EndWith(IDCANCEL); }
    void OnTimer(UINT_PTR id) override;
    void OnDestroy() override { watch_.Stop(m_hWnd); }
    HBRUSH OnCtlColor(HDC dc, HWND control, UINT ctlColorMessage) override;
    std::optional<LRESULT> OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;
    bool DoDataExchange(bool save) override;

  private:
    void OnStartCheck();
    bool LoadDeviceAndImage();
    bool ChooseImageFile(std::string* path);
    void ShowDeviceColumn();
    void ShowImageColumn();
    void OnNext();
    void EndWith(int result);

    int saveRom_ = 1;
    WatchTimer watch_;
    int deviceLoaded_ = 0;
    int imageLoaded_ = 0;
    RomImageHeader header_{};
    PdaInfo device_{};
    CompatResult verdict_{};
    std::string imagePath_;
    int backupDone_ = 0;
};
