// Message boxes: a built-in modal dialog on the calling thread.
#include <algorithm>
#include <atomic>

#include "platform/core/text.h"
#include "platform/ui/dialog_internal.h"
#include "platform/ui/view.h"

namespace ui::detail {
namespace {

// Control id given to the static that shows the message text.
constexpr int kTextId = 0xFFFF;
constexpr int kIconId = 20;

struct ButtonSpec {
    int id;
    const char16_t* label;
};

// Maps the button-style bits of `type` to the box's buttons in left-to-right order. That order
// also sets which index the default-button bits select. Any other style gives an empty list, which
// MessageBoxW rejects as an invalid style.
std::vector<ButtonSpec> ButtonsOf(UINT type) {
    switch (type & MB_TYPEMASK) {
        case MB_OK:
            return {{IDOK, u"OK"}};
        case MB_OKCANCEL:
            return {{IDOK, u"OK"}, {IDCANCEL, u"Cancel"}};
        case MB_ABORTRETRYIGNORE:
            return {{IDABORT, u"&Abort"}, {IDRETRY, u"&Retry"}, {IDIGNORE, u"&Ignore"}};
        case MB_YESNOCANCEL:
            return {{IDYES, u"&Yes"}, {IDNO, u"&No"}, {IDCANCEL, u"Cancel"}};
        case MB_YESNO:
            return {{IDYES, u"&Yes"}, {IDNO, u"&No"}};
        case MB_RETRYCANCEL:
            return {{IDRETRY, u"&Retry"}, {IDCANCEL, u"Cancel"}};
        default:
            return {};
    }
}

// Returns nullptr when no icon bits are set; BuildTemplate then adds no icon control and starts
// the text at the left margin.
const char16_t* IconName(UINT type) {
    switch (type & MB_ICONMASK) {
        case MB_ICONHAND:
            return u"error";
        case MB_ICONQUESTION:
            return u"question";
        case MB_ICONEXCLAMATION:
            return u"warning";
        case MB_ICONASTERISK:
            return u"information";
        default:
            return nullptr;
    }
}

DialogTemplate BuildTemplate(const std::u16string& text, const std::u16string& caption, UINT type) {
    auto buttons = ButtonsOf(type);
    const char16_t* icon = IconName(type);
    // Size the text: lines split at line breaks and wrapped at 60 characters.
    int lines = 0;
    int longest = 0;
    int col = 0;
    for (char16_t c : text + u"\n") {
        // Skipping CR makes a CRLF pair count as one break.
        if (c == u'\r') continue;
        if (c == u'\n' || col == 60) {
            ++lines;
            longest = std::max(longest, col);
            // On a wrap the current character opens the next line, so col restarts at 1, not 0.
            col = c == u'\n' ? 0 : 1;
            continue;
        }
        ++col;
    }
    // With an icon (20 wide at x 8) the text starts at 36, beside it.
    int textX = icon ? 36 : 10;
    // 4 units per character plus 4, never under 60; 60 characters give 244.
    int textW = std::max(longest * 4 + 4, 60);
    // Each button is 50 wide with a 6 gap, so the last gap is dropped; three buttons need 162.
    int buttonsW = static_cast<int>(buttons.size()) * 56 - 6;
    int width = std::max(textX + textW + 10, buttonsW + 20);
    width = std::max(width, static_cast<int>(caption.size()) * 4 + 40);
    int textH = std::max(lines, 1) * 8;
    // The buttons sit 10 below the text, or below the icon when that is lower. One line with an
    // icon gives max(18, 32) + 10 = 42; without an icon it gives 28.
    int buttonsY = std::max(10 + textH, icon ? 32 : 0) + 10;
    DialogTemplate t;
    t.id = 0;
    t.caption = caption;
    // 22 below the button row leaves room for the 14-high buttons and a margin.
    t.rect = DlgRect{0, 0, width, buttonsY + 22};
    if (icon) t.controls.push_back(Icon(kIconId, DlgRect{8, 8, 20, 20}, icon));
    t.controls.push_back(Static(kTextId, DlgRect{textX, 10, width - textX - 8, textH}, text));
    // The default-button bits shifted by 8 give a zero-based index, so MB_DEFBUTTON2 selects the
    // second button. An index past the last button falls back to the first.
    int defIndex = static_cast<int>((type & MB_DEFMASK) >> 8);
    if (defIndex >= static_cast<int>(buttons.size())) defIndex = 0;
    // Centres the button row in the box.
    int x = (width - buttonsW) / 2;
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        DlgRect r{x + static_cast<int>(i) * 56, buttonsY, 50, 14};
        if (static_cast<int>(i) == defIndex)
            t.controls.push_back(DefButton(buttons[i].id, r, buttons[i].label));
        else
            t.controls.push_back(Button(buttons[i].id, r, buttons[i].label));
    }
    return t;
}

class MessageBoxDialog : public Dialog {
  public:
    MessageBoxDialog(DialogTemplate t, UINT type) : Dialog(std::move(t)), type_(type) {
        // The callback, given the box's handle, stores `type` in the Window found for it while
        // holding S().m. This is where a view's messageBoxType comes from.
        DialogAccess::SetKind(*this, DialogKind::MessageBox, [type](HWND h) {
            std::lock_guard<std::mutex> g(S().m);
            if (Window* w = Find(h)) w->messageBoxType = type;
        });
    }

    bool OnCommand(int id, int code, HWND) override {
        // Other notifications are ignored but reported as handled.
        if (code != BN_CLICKED) return true;
        auto buttons = ButtonsOf(type_);
        bool has = [&] {
            for (auto& b : buttons)
                if (b.id == id) return true;
            return false;
        }();
        if (has) {
            EndDialog(id);
        } else if (id == IDCANCEL && (type_ & MB_TYPEMASK) == MB_OK) {
            EndDialog(IDOK);  // Esc and the close box answer an OK-only box with OK
        }
        // Any other Esc or close (a Yes/No box, an Abort/Retry/Ignore box) does nothing.
        return true;
    }

  private:
    UINT type_;
};

}  // namespace
}  // namespace ui::detail

using namespace ui;
using namespace ui::detail;

// The style is checked before the owner, so a call with both wrong reports the style error. A null
// text shows as empty and a null caption as "Error".
int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
    if (ButtonsOf(type).empty()) {
        SetLastError(ERROR_INVALID_MSGBOX_STYLE);
        return 0;
    }
    if (owner && !IsWindow(owner)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    std::u16string t = text ? text : u"";
    std::u16string c = caption ? caption : u"Error";
    MessageBoxDialog box(BuildTemplate(t, c, type), type);
    INT_PTR r = box.DoModal(owner);
    // A negative result from DoModal is returned as 0, the same value as the argument failures.
    return r < 0 ? 0 : static_cast<int>(r);
}

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    std::u16string t = platform::AnsiToWide(text ? text : "");
    // Only a null caption gets the "Error" default; the style and owner checks happen in
    // MessageBoxW after conversion.
    std::u16string c = caption ? platform::AnsiToWide(caption) : u"Error";
    return MessageBoxW(owner, t.c_str(), c.c_str(), type);
}

namespace {
// Atomic, so beeps from any thread are counted without a lock.
std::atomic<std::uint64_t> g_beeps{0};
}  // namespace

// Makes no sound: the type is ignored and each call only adds one to the count.
BOOL MessageBeep(UINT) {
    ++g_beeps;
    return TRUE;
}

std::uint64_t ui::BeepCount() {
    return g_beeps.load();
}
