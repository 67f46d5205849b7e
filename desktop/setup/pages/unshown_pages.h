// Pages that Setup carries but that no flow shows.
//
// - COsChangeNoticeDlg (dialog 139): what is lost when the handheld moves between Pocket PC 2002
//   and Pocket PC 2003. Continue ends it with IDOK, Cancel with IDCANCEL; a lost connection ends
//   it with IDDISCONNECTED without a message. Both flows construct one and never run it.
// - CStorageFormatDlg (dialog 147): the notice that the built-in storage will be formatted.
// - CAgreementDlg and CLicenseAgreementDlg (dialog 133): the end-user agreement. The second shows
//   "License.txt" of the current folder and enables Agree only while the handheld is connected.
#pragma once

#include <optional>
#include <string>

#include "desktop/setup/package/image_header.h"
#include "desktop/setup/wizard/wizard_common.h"

class COsChangeNoticeDlg : public CDialog {
  public:
    COsChangeNoticeDlg();
    void SetPdaInfo(const PdaInfo& pda) { pda_ = pda; }
    void SetImageHeader(const RomImageHeader& header) { header_ = header; }

    BOOL OnInitDialog() override;
    void OnTimer(UINT_PTR id) override;
    void OnDestroy() override { watch_.Stop(m_hWnd); }
    HBRUSH OnCtlColor(HDC dc, HWND control, UINT ctlColorMessage) override;

  private:
    WatchTimer watch_;
    PdaInfo pda_{};
    RomImageHeader header_{};
};

class CStorageFormatDlg : public CDialog {
  public:
    CStorageFormatDlg();
};

class CAgreementDlg : public CDialog {
  public:
    CAgreementDlg();
};

class CLicenseAgreementDlg : public CDialog {
  public:
    CLicenseAgreementDlg();
    BOOL OnInitDialog() override;
    void OnTimer(UINT_PTR id) override;
    void OnDestroy() override { KillTimer(IDT_AGREEMENT); }
};

// The agreement text of "License.txt": at most 10,239 bytes, so the text always ends inside the
// page's 10,240-byte buffer; nothing when the file cannot be opened.
std::optional<std::string> ReadLicenseText(const char* path = "License.txt");
