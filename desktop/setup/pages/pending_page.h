// A stand-in for a wizard page that is not built yet: it shows which page it stands for and lets
// the operator end it with one of the results its flow knows; a page that watches the connection
// watches it as the real one will. It does none of the work of the page it stands for, and goes
// once the real page is in its flow.
#pragma once

#include <string>
#include <vector>

#include "desktop/setup/wizard/wizard_common.h"

// The template id of the stand-in page; its caption names the page it stands for.
inline constexpr int IDD_PENDING_PAGE = 9000;
inline constexpr int IDC_PENDING_NOTE = 9001;
inline constexpr int IDC_PENDING_SAVE_ROM = 9002;

struct PendingPageButton {
    int id;
    std::u16string text;
};

// A note, an optional "save the ROM first" box, and one button per result.
class PendingPage : public CDialog {
  public:
    PendingPage(std::u16string caption, std::vector<PendingPageButton> buttons, bool watches,
                WizardMode lostMode, bool withSaveRom = false);

    void SetSaveRom(bool checked, bool enabled) {
        saveRom_ = checked;
        saveRomEnabled_ = enabled;
    }
    bool SaveRom() const { return saveRom_; }

    BOOL OnInitDialog() override;
    void OnOK() override { End(IDOK); }
    void OnCancel() override { End(IDCANCEL); }
    void OnTimer(UINT_PTR id) override;
    void OnDestroy() override;

  private:
    void End(int result);

    bool watches_;
    WizardMode lostMode_;
    bool saveRom_ = true;
    bool saveRomEnabled_ = true;
    WatchTimer watch_;
};
