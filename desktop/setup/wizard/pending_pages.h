// Stand-in pages for the wizard pages that are not built yet. Each is a minimal page that shows
// which page it stands for and lets the operator end it with one of the results its flow knows;
// the pages that watch the connection watch it as the real ones will. None of them does the work
// of the page it stands for.
#pragma once

#include <string>
#include <vector>

#include "desktop/setup/wizard/wizard_common.h"

// The template id of the stand-in page; its caption names the page it stands for.
inline constexpr int IDD_PENDING_PAGE = 9000;
inline constexpr int IDC_PENDING_NOTE = 9001;

struct PageButton {
    int id;
    std::u16string text;
};

// A stand-in page: a note and one button per result.
class PendingPage : public CDialog {
  public:
    PendingPage(std::u16string caption, std::vector<PageButton> buttons, bool watches,
                WizardMode lostMode);

    BOOL OnInitDialog() override;
    void OnOK() override { End(IDOK); }
    void OnCancel() override { End(IDCANCEL); }
    void OnTimer(UINT_PTR id) override;
    void OnDestroy() override { watch_.Stop(m_hWnd); }

  private:
    void End(int result);

    bool watches_;
    WizardMode lostMode_;
    WatchTimer watch_;
};
