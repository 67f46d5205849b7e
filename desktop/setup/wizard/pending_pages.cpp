/*
 * Builds a dialog template at run time with a note and one button per result, and ends the dialog
 * with the id of the button pressed. A page that watches polls the handheld link with the watch
 * timer; once the link is gone it stops the timer, shows the lost-connection box for its mode and
 * ends with IDDISCONNECTED.
 */
#include "desktop/setup/wizard/pending_pages.h"

#include <algorithm>
#include <utility>

namespace {

ui::DialogTemplate BuildTemplate(std::u16string caption, const std::vector<PageButton>& buttons) {
    ui::DialogTemplate t;
    t.id = IDD_PENDING_PAGE;
    t.caption = std::move(caption);
    // Each button takes 58 units after an 8-unit margin, and the page is never narrower than 200:
    // three buttons give max(200, 182) = 200, four give max(200, 240) = 240.
    int width = std::max<int>(200, 8 + static_cast<int>(buttons.size()) * 58);
    t.rect = {0, 0, width, 80};
    t.controls.push_back(ui::Static(IDC_PENDING_NOTE, {8, 8, width - 16, 24},
                                    u"This page is not built yet. Choose how it ends."));
    int x = 8;
    for (const PageButton& b : buttons) {
        t.controls.push_back(b.id == IDOK ? ui::DefButton(b.id, {x, 58, 52, 14}, b.text)
                                          : ui::Button(b.id, {x, 58, 52, 14}, b.text));
        x += 58;
    }
    return t;
}

}  // namespace

PendingPage::PendingPage(std::u16string caption, std::vector<PageButton> buttons, bool watches,
                         WizardMode lostMode)
    : CDialog(BuildTemplate(std::move(caption), buttons)), watches_(watches), lostMode_(lostMode) {
    for (const PageButton& b : buttons)
        if (b.id != IDOK && b.id != IDCANCEL) MapCommand(b.id, [this, id = b.id] { End(id); });
}

BOOL PendingPage::OnInitDialog() {
    if (watches_) {
        if (!IsRapiConnected()) {
            // Already disconnected at the start: the posted WM_TIMER runs OnTimer's lost path as
            // soon as the dialog's loop runs, and no timer is started.
            PostMessage(WM_TIMER, IDT_WATCH, 0);
        } else {
            watch_.Start(m_hWnd, kWatchIntervalMs);
        }
    }
    return TRUE;
}

void PendingPage::OnTimer(UINT_PTR id) {
    // Ticks of other timers, and ticks while the link holds, change nothing.
    if (id != IDT_WATCH || IsRapiConnected()) return;
    watch_.Stop(m_hWnd);
    ShowConnectionLost(m_hWnd, lostMode_);
    EndDialog(IDDISCONNECTED);
}

void PendingPage::End(int result) {
    // The watch stops before the dialog ends, so no later tick can report a lost link for a page
    // that is already ended.
    watch_.Stop(m_hWnd);
    EndDialog(result);
}
