/*
 * Builds a dialog template at run time from a caption and a list of result buttons, and runs it as
 * a page that ends with the id of whichever button is pressed. The constructor lays out the
 * template and maps each button other than IDOK and IDCANCEL to End; OnOK and OnCancel end with
 * those two ids. When `watches` is set, a watch timer checks the connection and a lost link ends
 * the page with IDDISCONNECTED. The save-ROM box takes its state from SetSaveRom on init and hands
 * it back to SaveRom when the page is destroyed.
 */
#include "desktop/setup/pages/pending_page.h"

#include <algorithm>
#include <utility>

namespace {

ui::DialogTemplate BuildTemplate(std::u16string caption,
                                 const std::vector<PendingPageButton>& buttons, bool withSaveRom) {
    ui::DialogTemplate t;
    t.id = IDD_PENDING_PAGE;
    t.caption = std::move(caption);
    // At least 200 wide, else an 8-unit margin plus 58 per button: four buttons give 8 + 232 =
    // 240, while three give 182 and so stay at 200.
    int width = std::max<int>(200, 8 + static_cast<int>(buttons.size()) * 58);
    t.rect = {0, 0, width, 80};
    t.controls.push_back(ui::Static(IDC_PENDING_NOTE, {8, 8, width - 16, 24},
                                    u"This page is not built yet. Choose how it ends."));
    if (withSaveRom)
        t.controls.push_back(ui::CheckBox(IDC_PENDING_SAVE_ROM, {8, 36, width - 16, 10},
                                          u"Save the current ROM first"));
    int x = 8;
    for (const PendingPageButton& b : buttons) {
        // Only the IDOK button is made the default one, so Enter presses it.
        t.controls.push_back(b.id == IDOK ? ui::DefButton(b.id, {x, 58, 52, 14}, b.text)
                                          : ui::Button(b.id, {x, 58, 52, 14}, b.text));
        // Each button is 52 wide, followed by a 6-unit gap.
        x += 58;
    }
    return t;
}

}  // namespace

PendingPage::PendingPage(std::u16string caption, std::vector<PendingPageButton> buttons,
                         bool watches, WizardMode lostMode, bool withSaveRom)
    : CDialog(BuildTemplate(std::move(caption), buttons, withSaveRom)),
      watches_(watches),
      lostMode_(lostMode) {
    // IDOK and IDCANCEL are left unmapped here because OnOK and OnCancel already end the page with
    // those ids.
    for (const PendingPageButton& b : buttons)
        if (b.id != IDOK && b.id != IDCANCEL) MapCommand(b.id, [this, id = b.id] { End(id); });
}

BOOL PendingPage::OnInitDialog() {
    // The box exists only when the page was built withSaveRom; otherwise saveRom_ keeps its value,
    // which is true by default.
    if (HWND box = GetDlgItem(IDC_PENDING_SAVE_ROM)) {
        CheckItem(IDC_PENDING_SAVE_ROM, saveRom_);
        EnableWindow(box, saveRomEnabled_);
    }
    if (watches_) {
        if (!IsRapiConnected()) {
            // The link is already down, so a WM_TIMER is posted rather than a timer started;
            // OnTimer then reports the loss as soon as the dialog's loop runs.
            PostMessage(WM_TIMER, IDT_WATCH, 0);
        } else {
            watch_.Start(m_hWnd, kWatchIntervalMs);
        }
    }
    return TRUE;
}

void PendingPage::OnTimer(UINT_PTR id) {
    // Other timers are ignored, and so is any tick while the link is still up.
    if (id != IDT_WATCH || IsRapiConnected()) return;
    watch_.Stop(m_hWnd);
    ShowConnectionLost(m_hWnd, lostMode_);
    EndDialog(IDDISCONNECTED);
}

void PendingPage::OnDestroy() {
    watch_.Stop(m_hWnd);
    // The box is read while it still exists; without a box, saveRom_ keeps what SetSaveRom gave
    // it.
    if (GetDlgItem(IDC_PENDING_SAVE_ROM)) saveRom_ = IsItemChecked(IDC_PENDING_SAVE_ROM);
}

void PendingPage::End(int result) {
    watch_.Stop(m_hWnd);
    EndDialog(result);
}
