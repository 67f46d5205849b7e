/*
 * Builds the Button dialogs' templates in code and implements their key tracking. CButtonKeysDlg
 * turns each WM_KEYDOWN into a key index and shows its marker. The subclasses choose where the
 * seen state lives and which marker id to show, and poll AllKeysSeen on their timer to end with
 * IDOK. Templates and pictures are registered once, from the base constructor, before any dialog
 * is shown.
 */
#include "device/tests/button/button_dlg.h"

#include <mutex>

#include "device/tests/button/button_picture.h"
#include "device/tests/common/full_screen.h"
#include "platform/ui/resources.h"

namespace {

// The far-east dialog's key flags, one per key.
std::array<int, kButtonKeyCount> g_farEastFlags{};

ui::ControlTemplate Hidden(ui::ControlTemplate c) {
    c.hidden = true;
    return c;
}

// The two templates differ in their prompt text, in the ids behind Reset and Fail and Exit, and in
// marker ids. Template 162 uses IDOK and IDCANCEL; template 103 uses its own ids, mapped in
// CButtonDlg's constructor.
ui::DialogTemplate ButtonTemplate(int id, bool farEast) {
    ui::DialogTemplate t;
    t.id = id;
    t.rect = {0, 0, 160, 196};
    t.style = WS_POPUP | WS_VISIBLE;
    t.controls.push_back(ui::Static(-1, kFaceRect, u"#149", SS_BITMAP));  // the handheld
    t.controls.push_back(ui::Static(-1, kSideRect, u"#130", SS_BITMAP));  // its side
    t.controls.push_back(ui::Static(IDC_BUTTON_TEXT, {4, 152, 152, 20},
                                    farEast
                                        ? u"Press all buttions on the PDA (except power buttion)"
                                        : u"Press all buttons on the PDA (except power button)",
                                    SS_CENTER));
    if (farEast) {
        t.controls.push_back(ui::Button(IDOK, {8, 176, 60, 14}, u"Reset"));
        t.controls.push_back(ui::Button(IDCANCEL, {80, 176, 72, 14}, u"Fail and Exit"));
    } else {
        t.controls.push_back(ui::Button(IDC_BUTTON_RESET, {8, 176, 60, 14}, u"Reset "));
        t.controls.push_back(ui::Button(IDC_BUTTON_FAIL, {80, 176, 72, 14}, u"Fail and Exit"));
    }
    // Each key's marker sits on the key in the picture, hidden until the key was pressed.
    for (int i = 0; i < kButtonKeyCount; ++i) {
        const ButtonKey& key = kButtonKeys[static_cast<std::size_t>(i)];
        const int marker = farEast ? key.marker162 : key.marker103;
        t.controls.push_back(Hidden(ui::Static(marker, MarkerRect(i), u"#157", SS_BITMAP)));
        // Dialog 103 keeps each key's state in a hidden 8 x 8 number label that starts at 0;
        // dialog 162 has none.
        if (!farEast) t.controls.push_back(Hidden(ui::Static(key.stateId, {0, 0, 8, 8}, u"0")));
    }
    return t;
}

}  // namespace

void RegisterButtonTemplates() {
    static std::once_flag once;
    // The pictures are registered first, since the templates' bitmap statics name them.
    std::call_once(once, [] {
        RegisterButtonPictures();
        ui::RegisterDialogTemplate(ButtonTemplate(kButtonDialogId, false));
        ui::RegisterDialogTemplate(ButtonTemplate(kButtonFarEastDialogId, true));
    });
}

CButtonKeysDlg::CButtonKeysDlg(int templateId, GpioLevel level)
    : CDialog(templateId), m_level(std::move(level)) {
    RegisterButtonTemplates();
}

bool CButtonKeysDlg::AllKeysSeen() const {
    for (int i = 0; i < kButtonKeyCount; ++i)
        if (!KeySeen(i)) return false;
    return true;
}

void CButtonKeysDlg::HideMarkers() {
    for (int i = 0; i < kButtonKeyCount; ++i) ShowItem(MarkerId(i), false);
}

std::optional<LRESULT> CButtonKeysDlg::OnMessage(UINT msg, WPARAM wParam, LPARAM) {
    // Every key-down is answered with 0, known or not, so none falls through to default
    // processing; other messages are left to the dialog.
    if (msg != WM_KEYDOWN) return std::nullopt;
    // -1 when the code matches no key, or when no matching shared key's line is high; then nothing
    // is marked.
    const int key = FindButtonKey(wParam, m_level);
    if (key >= 0) {
        MarkKey(key);
        ShowItem(MarkerId(key), true);
    }
    return 0;
}

CButtonDlg::CButtonDlg(GpioLevel level) : CButtonKeysDlg(kButtonDialogId, std::move(level)) {
    MapCommand(IDC_BUTTON_RESET, [this] { OnReset(); });
    MapCommand(IDC_BUTTON_FAIL, [this] { EndDialog(IDCANCEL); });
}

bool CButtonDlg::KeySeen(int key) const {
    // Seen only when the label's number is exactly 1; MarkKey writes 1 and OnReset writes 0.
    return m_states[static_cast<std::size_t>(key)].GetNumber() == 1;
}

void CButtonDlg::MarkKey(int key) {
    m_states[static_cast<std::size_t>(key)] = 1;
}

int CButtonDlg::MarkerId(int key) const {
    return kButtonKeys[static_cast<std::size_t>(key)].marker103;
}

BOOL CButtonDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    ShowItem(IDC_BUTTON_TEXT, true);
    FullScreenOpen(m_hWnd);
    // The id is kept so that OnTimer can kill this timer.
    m_nTimer = SetTimer(kButtonTimerId, kButtonTimerPeriod);
    return TRUE;
}

void CButtonDlg::OnTimer(UINT_PTR id) {
    // Polled once a second, so a pass comes up to one period after the last key, and only this
    // dialog's own timer counts.
    if (id != kButtonTimerId || !AllKeysSeen()) return;
    KillTimer(m_nTimer);
    EndDialog(IDOK);
}

void CButtonDlg::OnReset() {
    for (auto& state : m_states) state = 0;
    HideMarkers();
}

CButtonFarEastDlg::CButtonFarEastDlg(GpioLevel level)
    : CButtonKeysDlg(kButtonFarEastDialogId, std::move(level)) {}

bool CButtonFarEastDlg::KeySeen(int key) const {
    return g_farEastFlags[static_cast<std::size_t>(key)] == 1;
}

void CButtonFarEastDlg::MarkKey(int key) {
    g_farEastFlags[static_cast<std::size_t>(key)] = 1;
}

int CButtonFarEastDlg::MarkerId(int key) const {
    return kButtonKeys[static_cast<std::size_t>(key)].marker162;
}

BOOL CButtonFarEastDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    // The flags are shared by every far-east dialog, so each run starts from zero.
    g_farEastFlags.fill(0);
    SetTimer(kButtonFarEastTimerId, kButtonTimerPeriod);
    FullScreenOpen(m_hWnd);
    return TRUE;
}

void CButtonFarEastDlg::OnTimer(UINT_PTR id) {
    if (id != kButtonFarEastTimerId || !AllKeysSeen()) return;
    KillTimer(kButtonFarEastTimerId);
    // Calls the base class's OnOK, not the override below, which only resets.
    CDialog::OnOK();
}

void CButtonFarEastDlg::OnOK() {
    g_farEastFlags.fill(0);
    HideMarkers();
}
