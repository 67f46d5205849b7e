// The About page: the suite's version and release date, and the list box that collects the
// program's trace lines (CSelfDiagDlg::Trace). Its Exit button, shown only when Veta was started
// with "Skipintro", ends the main dialog.
#pragma once

#include "platform/ui/property_sheet.h"

inline constexpr int kAboutPageDialogId = 131;
inline constexpr int IDC_TRACE_LIST = 1042;
inline constexpr int IDC_VERSION = 1045;
inline constexpr int IDC_RELEASE_DATE = 1046;
inline constexpr int IDC_BUILD = 1055;
inline constexpr int IDC_EXIT = 1006;

class CSelfDiagDlg;

class CAboutPage : public CPropertyPage {
  public:
    CAboutPage();
    void SetMainDialog(CSelfDiagDlg* dlg) { m_pMainDlg = dlg; }

    BOOL OnInitDialog() override;
    void OnExit();
    // Appends the line to the trace list; lost while the page has no window.
    LRESULT AddTraceLine(std::u16string_view line);

  private:
    CSelfDiagDlg* m_pMainDlg = nullptr;
};
