// Property sheets of plain window-procedure programs, and the Pocket PC's full-screen sheet.
#include "platform/ui/pocket_sheet.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_set>

#include "platform/ui/common_controls.h"
#include "platform/ui/crossproc.h"
#include "platform/ui/dialog_internal.h"
#include "platform/ui/graphics.h"
#include "platform/ui/resources.h"
#include "platform/ui/screen_frontend.h"

namespace {

// A page made from a PROPSHEETPAGE: its dialog procedure answers its messages as a plain dialog's
// procedure does.
class ProcPage : public ui::PropertyPage {
  public:
    // psp_ is the page's own copy of the description; its address is what the procedure and
    // callback receive.
    ProcPage(ui::DialogTemplate tpl, const PROPSHEETPAGEW& psp)
        : ui::PropertyPage(std::move(tpl)), psp_(psp) {}

    // Each message goes to the page's dialog procedure first. For WM_INITDIALOG and the
    // control-colour messages, its return value (a focus choice or a brush) goes back as it is.
    // For another message the procedure handled, the result stored in DWLP_MSGRESULT is returned.
    // Unhandled messages go to the default dialog procedure.
    std::optional<LRESULT> OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override {
        HWND hwnd = GetSafeHwnd();
        if (msg == WM_INITDIALOG) lParam = reinterpret_cast<LPARAM>(&psp_);
        INT_PTR r = psp_.pfnDlgProc ? psp_.pfnDlgProc(hwnd, msg, wParam, lParam) : 0;
        if (msg == WM_INITDIALOG) return r;
        if (msg >= WM_CTLCOLORMSGBOX && msg <= WM_CTLCOLORSTATIC) return r;
        if (r) return GetWindowLongPtrW(hwnd, DWLP_MSGRESULT);
        // What the procedure painted stays: there is nothing more to paint.
        if (msg == WM_PAINT) return 0;
        return ui::detail::DefDialogProc(hwnd, msg, wParam, lParam);
    }

  protected:
    // The callback gets a null window and psp_, and a zero answer gives no template, so no window
    // is made for the page. psp_ is mutable because this const method passes a non-const pointer.
    std::optional<ui::DialogTemplate> LoadTemplate() const override {
        // The page's callback may refuse the page when its window is about to be made.
        if ((psp_.dwFlags & PSP_USECALLBACK) && psp_.pfnCallback &&
            !psp_.pfnCallback(nullptr, PSPCB_CREATE, &psp_))
            return std::nullopt;
        return ui::PropertyPage::LoadTemplate();
    }

  private:
    friend struct ::PSP__;
    mutable PROPSHEETPAGEW psp_;
};

}  // namespace

// The object behind an HPROPSHEETPAGE: it owns the page and a second copy of the description for
// the release callback. inSheet is set once a sheet holds the page; such a page can be neither
// added again nor destroyed by DestroyPropertySheetPage.
struct PSP__ {
    std::unique_ptr<ProcPage> page;
    bool inSheet = false;

    // The release callback runs after the page's window is gone, and it gets page_psp, which
    // outlives the page object.
    ~PSP__() {
        page.reset();  // its window goes first
        if (page_psp.pfnCallback && (page_psp.dwFlags & PSP_USECALLBACK))
            page_psp.pfnCallback(nullptr, PSPCB_RELEASE, &page_psp);
    }
    PROPSHEETPAGEW page_psp;
};

namespace {

// Every handle made by CreatePropertySheetPageW and not yet destroyed. Live is checked before any
// handle from a caller is dereferenced.
struct Pages {
    std::mutex lock;
    std::unordered_set<PSP__*> live;
};

Pages& P() {
    static auto* p = new Pages;
    return *p;
}

bool Live(HPROPSHEETPAGE page) {
    std::lock_guard<std::mutex> g(P().lock);
    return page && P().live.count(page);
}

// The handle is removed under the lock and deleted outside it, so the page's release callback runs
// without the lock held. A second Destroy of the same handle finds nothing and returns.
void Destroy(HPROPSHEETPAGE page) {
    {
        std::lock_guard<std::mutex> g(P().lock);
        if (!P().live.erase(page)) return;
    }
    delete page;
}

// The test's fault switch: a file in the shared directory fails the next page.
bool PageFaultDue() {
    // remove returns true only when the file existed and was removed, so each such file fails
    // exactly one page. The error code keeps a failure from throwing.
    const std::string dir = ui::SharedDirectory();
    if (dir.empty()) return false;
    std::error_code ec;
    return std::filesystem::remove(std::filesystem::path(dir) / "fail-next-page", ec);
}

// --- The link line ------------------------------------------------------------------------------

constexpr char16_t kLinkLineClass[] = u"PocketLinkLine";
constexpr COLORREF kLinkColour = RGB(0, 0, 255);

// A piece with its rectangle in the link line's client coordinates.
struct PlacedPiece {
    ui::LinkPiece piece;
    RECT rect;
};

// The pieces word by word, placed in lines `width` pixels wide; a link's shown words stay on one
// line.
std::vector<PlacedPiece> LayOut(const std::vector<ui::LinkPiece>& pieces, LONG width, SIZE cell) {
    // Plain text is split at spaces, and empty runs are dropped, so repeated spaces vanish. A link
    // is kept whole, so its words never wrap apart.
    std::vector<ui::LinkPiece> units;
    for (const ui::LinkPiece& p : pieces) {
        if (!p.file.empty()) {
            units.push_back(p);
            continue;
        }
        std::size_t start = 0;
        while (start < p.text.size()) {
            std::size_t space = p.text.find(u' ', start);
            std::size_t end = space == std::u16string::npos ? p.text.size() : space;
            if (end > start) units.push_back(ui::LinkPiece{p.text.substr(start, end - start), {}, {}});
            start = end + 1;
        }
    }
    std::vector<PlacedPiece> out;
    LONG x = 0, y = 0;
    // Worked example with a 6 by 13 cell and width 60: "ab" takes 0–12 and x becomes 18; "cdefgh"
    // fits at 18–54 and x becomes 60; "xyz" would end at 78, so it moves to x = 0, y = 13. A word
    // wider than the line sits alone at x = 0 and overflows.
    for (ui::LinkPiece& u : units) {
        const LONG w = static_cast<LONG>(u.text.size()) * cell.cx;
        if (x > 0 && x + w > width) {
            x = 0;
            y += cell.cy;
        }
        out.push_back(PlacedPiece{std::move(u), RECT{x, y, x + w, y + cell.cy}});
        x += w + cell.cx;
    }
    return out;
}

// At least one cell high, even with no pieces.
LONG LinesHeight(const std::vector<PlacedPiece>& placed, SIZE cell) {
    LONG bottom = cell.cy;
    for (const PlacedPiece& p : placed) bottom = std::max(bottom, p.rect.bottom);
    return bottom;
}

// Owned by its window through GWLP_USERDATA and freed in WM_DESTROY.
struct LinkLine {
    std::vector<ui::LinkPiece> pieces;
};

LinkLine* LinkOf(HWND hwnd) {
    return reinterpret_cast<LinkLine*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
}

// Painting and hit testing both lay the pieces out with the client width and the screen's text
// cell, so a click lands in the same rectangles that were drawn.
LRESULT LinkLineProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(hwnd, &ps);
            RECT client;
            GetClientRect(hwnd, &client);
            if (LinkLine* line = LinkOf(hwnd); line && dc) {
                SetBkMode(dc, TRANSPARENT);
                // One underline brush is made and deleted within each paint.
                HBRUSH underline = CreateSolidBrush(kLinkColour);
                for (const PlacedPiece& p :
                     LayOut(line->pieces, client.right, ui::screen::TextCell())) {
                    RECT r = p.rect;
                    const bool link = !p.piece.file.empty();
                    SetTextColor(dc, link ? kLinkColour : RGB(0, 0, 0));
                    DrawTextW(dc, p.piece.text.c_str(), static_cast<int>(p.piece.text.size()), &r,
                              DT_LEFT | DT_SINGLELINE);
                    if (link) {
                        // The underline is the bottom pixel row of the link's text rectangle.
                        RECT under{r.left, r.bottom - 1, r.right, r.bottom};
                        FillRect(dc, &under, underline);
                    }
                }
                DeleteObject(underline);
            }
            EndPaint(hwnd, &ps);
            return 0;
        }
        case WM_LBUTTONUP: {
            LinkLine* line = LinkOf(hwnd);
            if (!line) return 0;
            RECT client;
            GetClientRect(hwnd, &client);
            // The coordinates are sign-extended from their 16-bit halves, so positions left of or
            // above the client stay negative and match no piece.
            const LONG x = static_cast<short>(LOWORD(static_cast<std::uintptr_t>(lParam)));
            const LONG y = static_cast<short>(HIWORD(static_cast<std::uintptr_t>(lParam)));
            // Only the first link under the point is started; a click on plain words does nothing.
            // Acting on button-up is paired with swallowing WM_LBUTTONDOWN.
            for (const PlacedPiece& p : LayOut(line->pieces, client.right, ui::screen::TextCell()))
                if (!p.piece.file.empty() && x >= p.rect.left && x < p.rect.right &&
                    y >= p.rect.top && y < p.rect.bottom) {
                    ui::screen::StartProgram(p.piece.file, p.piece.args);
                    break;
                }
            return 0;
        }
        case WM_LBUTTONDOWN:
            return 0;
        case WM_DESTROY:
            delete LinkOf(hwnd);
            // Cleared after the delete, so any later message finds no line and does nothing.
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
            return 0;
        default:
            return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
}

void RegisterLinkLineClass() {
    static std::once_flag once;
    // Registered once per process, even when several sheets open.
    std::call_once(once, [] {
        WNDCLASSW wc;
        wc.lpfnWndProc = LinkLineProc;
        wc.lpszClassName = kLinkLineClass;
        RegisterClassW(&wc);
    });
}

// --- The sheet ----------------------------------------------------------------------------------

class PocketSheet : public ui::PropertySheet {
  public:
    // maximize selects the full-screen form: a frameless template, a title, an "OK" button, an
    // optional link line and the tabs at the bottom.
    PocketSheet(std::u16string title, std::u16string link, bool maximize, UINT startPage,
                HWND parent)
        : ui::PropertySheet(title, parent, startPage),
          title_(std::move(title)),
          link_(std::move(link)),
          maximize_(maximize) {}

    // The title font is deleted after the pages, once nothing in the sheet can still draw with it.
    ~PocketSheet() override {
        // Pages still held go with the sheet, before it.
        for (HPROPSHEETPAGE p : held_) Destroy(p);
        held_.clear();
        if (titleFont_) DeleteObject(titleFont_);
    }

    // Used both for the header's pages and for PSM_ADDPAGE. From here on the sheet owns the
    // handle, and its destructor destroys it.
    void Hold(HPROPSHEETPAGE page) {
        page->inSheet = true;
        held_.push_back(page);
        AddPage(page->page.get());
    }

    bool Created() const { return created_; }
    std::optional<INT_PTR> EndedWith() const { return ended_; }

    // ended_ records which button closed the sheet, so PropertySheetW can return it when DoModal's
    // result is negative.
    void OnOK() override {
        ended_ = IDOK;
        ui::PropertySheet::OnOK();
    }
    void OnCancel() override {
        ended_ = IDCANCEL;
        ui::PropertySheet::OnCancel();
    }

    PFNPROPSHEETCALLBACK callback = nullptr;

  protected:
    std::optional<ui::DialogTemplate> LoadTemplate() const override {
        auto tpl = ui::PropertySheet::LoadTemplate();
        if (!tpl || !maximize_) return tpl;
        // No frame of its own: the title and "OK" stand on top, the tabs at the bottom.
        tpl->style = WS_POPUP;
        for (ui::ControlTemplate& c : tpl->controls)
            if (c.kind == ui::ControlKind::Tab) c.style |= TCS_BOTTOM;
        // Placed in dialog units here; LayOutSheet later moves these controls in pixels.
        tpl->controls.push_back(ui::Static(kSheetTitleId, ui::DlgRect{2, 2, 100, 12}, title_));
        tpl->controls.push_back(ui::Button(IDOK, ui::DlgRect{130, 2, 24, 14}, u"OK"));
        return tpl;
    }

    std::optional<LRESULT> FrameworkMessage(UINT msg, WPARAM wParam, LPARAM lParam) override {
        switch (msg) {
            case WM_INITDIALOG: {
                // Marks that the sheet window was made; PropertySheetW returns -1 when this never
                // happens.
                created_ = true;
                HWND hwnd = GetSafeHwnd();
                if (maximize_) {
                    if (HWND title = ::GetDlgItem(hwnd, kSheetTitleId)) {
                        // A -13 height asks for a 13-pixel character height, in bold.
                        titleFont_ = CreateFontW(-13, 0, 0, 0, FW_BOLD, 0, 0, 0, 1, 0, 0, 0,
                                                 FF_SWISS, u"Tahoma");
                        SendMessageW(title, WM_SETFONT, reinterpret_cast<WPARAM>(titleFont_), 1);
                    }
                    if (!link_.empty()) {
                        RegisterLinkLineClass();
                        HWND line = CreateWindowExW(
                            0, kLinkLineClass, u"", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, hwnd,
                            reinterpret_cast<HMENU>(static_cast<std::uintptr_t>(kSheetLinkLineId)),
                            nullptr, nullptr);
                        // When the line window cannot be made, no LinkLine is allocated and the
                        // sheet has no link. Otherwise the window owns the parsed pieces.
                        if (line)
                            SetWindowLongPtrW(
                                line, GWLP_USERDATA,
                                reinterpret_cast<LONG_PTR>(new LinkLine{ui::ParseLinkText(link_)}));
                    }
                    // The layout is done before the program's callback, so the callback sees the
                    // final positions.
                    LayOutSheet();
                }
                // The program's set-up comes before the first page is made.
                if (callback) callback(hwnd, PSCB_INITIALIZED, 0);
                return ui::PropertySheet::FrameworkMessage(msg, wParam, lParam);
            }
            case WM_SETTINGCHANGE:
                // Returning nullopt lets the base class go on handling the setting change.
                if (maximize_) LayOutSheet();
                return std::nullopt;
            case PSM_ADDPAGE: {
                auto page = reinterpret_cast<HPROPSHEETPAGE>(lParam);
                // Refuses a dead handle, or one some sheet already holds.
                if (!Live(page) || page->inSheet) return FALSE;
                Hold(page);
                return TRUE;
            }
            // A page handle in lParam takes precedence over the index in wParam. A page found by
            // index but not held here is removed without being destroyed.
            case PSM_REMOVEPAGE: {
                auto page = reinterpret_cast<HPROPSHEETPAGE>(lParam);
                int index = static_cast<int>(wParam);
                if (page) {
                    if (!Live(page)) return FALSE;
                    index = GetPageIndex(page->page.get());
                }
                ui::PropertyPage* p = GetPage(index);
                if (!p) return FALSE;
                auto it = std::find_if(held_.begin(), held_.end(), [p](HPROPSHEETPAGE h) {
                    return h->page.get() == p;
                });
                RemovePage(index);
                if (it != held_.end()) {
                    HPROPSHEETPAGE gone = *it;
                    held_.erase(it);
                    Destroy(gone);
                }
                return TRUE;
            }
            default:
                return ui::PropertySheet::FrameworkMessage(msg, wParam, lParam);
        }
    }

  private:
    // The whole screen below the task bar: title and "OK" on top, the pages under them, then the
    // link line and the row of tabs.
    void LayOutSheet() {
        HWND hwnd = GetSafeHwnd();
        const SIZE screen = ui::ScreenSize();
        MoveWindow(hwnd, 0, ui::screen::kTaskBarHeight, screen.cx,
                   screen.cy - ui::screen::kTaskBarHeight, TRUE);
        RECT client;
        GetClientRect(hwnd, &client);
        const LONG w = client.right, h = client.bottom;
        const SIZE cell = ui::screen::TextCell();
        // The tab row is one text cell plus 5 pixels, so a 13-pixel cell gives 18. The link line
        // sits 2 pixels above it, and its height is what its pieces need at the line's width minus
        // 6.
        const LONG tabsH = cell.cy + 5;
        if (HWND tabs = GetTabControl()) MoveWindow(tabs, 0, h - tabsH, w, tabsH, TRUE);
        LONG linkTop = h - tabsH;
        if (HWND line = ::GetDlgItem(hwnd, kSheetLinkLineId)) {
            const LinkLine* l = LinkOf(line);
            const LONG lineH =
                l ? LinesHeight(LayOut(l->pieces, w - 6, cell), cell) : cell.cy;
            linkTop = h - tabsH - lineH - 2;
            MoveWindow(line, 3, linkTop, w - 6, lineH, TRUE);
        }
        if (HWND title = ::GetDlgItem(hwnd, kSheetTitleId))
            MoveWindow(title, 4, 4, std::max<LONG>(w - 48, 10), cell.cy + 2, TRUE);
        if (HWND ok = ::GetDlgItem(hwnd, IDOK))
            MoveWindow(ok, w - 38, 2, 34, cell.cy + 6, TRUE);
        InvalidateRect(hwnd, nullptr, TRUE);
    }

    std::u16string title_;
    std::u16string link_;
    bool maximize_ = false;
    bool created_ = false;
    std::optional<INT_PTR> ended_;
    std::vector<HPROPSHEETPAGE> held_;
    HFONT titleFont_ = nullptr;
};

}  // namespace

namespace ui {

std::vector<LinkPiece> ParseLinkText(std::u16string_view text) {
    std::vector<LinkPiece> out;
    std::u16string plain;
    auto flush = [&] {
        if (!plain.empty()) out.push_back(LinkPiece{std::move(plain), {}, {}});
        plain.clear();
    };
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t open = text.find(u"<file:", i);
        if (open == std::u16string_view::npos) {
            plain.append(text.substr(i));
            break;
        }
        const std::size_t brace = text.find(u'{', open);
        const std::size_t close = brace == std::u16string_view::npos
                                      ? std::u16string_view::npos
                                      : text.find(u'}', brace);
        // The '>' must follow the '}' directly; otherwise the rest of the text is plain.
        const bool whole = close != std::u16string_view::npos && close + 1 < text.size() &&
                           text[close + 1] == u'>';
        if (!whole) {
            plain.append(text.substr(i));
            break;
        }
        plain.append(text.substr(i, open - i));
        flush();
        std::u16string_view target = text.substr(open + 6, brace - open - 6);
        while (!target.empty() && target.back() == u' ') target.remove_suffix(1);
        const std::size_t space = target.find(u' ');
        LinkPiece link;
        link.text = std::u16string(text.substr(brace + 1, close - brace - 1));
        link.file = std::u16string(target.substr(0, space));
        if (space != std::u16string_view::npos) {
            std::u16string_view args = target.substr(space + 1);
            while (!args.empty() && args.front() == u' ') args.remove_prefix(1);
            link.args = std::u16string(args);
        }
        // A link with no file name keeps only its shown text, merged into the plain run around it.
        if (link.file.empty())
            plain.append(link.text);
        else
            out.push_back(std::move(link));
        i = close + 2;
    }
    flush();
    return out;
}

}  // namespace ui

HPROPSHEETPAGE CreatePropertySheetPageW(const PROPSHEETPAGEW* page) {
    if (!page || !page->pszTemplate) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (PageFaultDue()) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // pszTemplate is read as an integer resource identifier.
    const int id = static_cast<int>(reinterpret_cast<std::uintptr_t>(page->pszTemplate));
    auto tpl = ui::FindDialogTemplate(page->hInstance, id);
    if (!tpl) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    // With PSP_USETITLE, the given title replaces the template's caption.
    if ((page->dwFlags & PSP_USETITLE) && page->pszTitle) tpl->caption = page->pszTitle;
    auto* psp = new PSP__;
    // The description is copied twice: page_psp for the release callback and the page's own copy
    // for its procedure.
    psp->page_psp = *page;
    psp->page = std::make_unique<ProcPage>(std::move(*tpl), *page);
    std::lock_guard<std::mutex> g(P().lock);
    P().live.insert(psp);
    return psp;
}

BOOL DestroyPropertySheetPage(HPROPSHEETPAGE page) {
    // Pages a sheet holds are refused here; they are destroyed with their sheet.
    if (!Live(page) || page->inSheet) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Destroy(page);
    return TRUE;
}

INT_PTR PropertySheetW(const PROPSHEETHEADERW* header) {
    if (!header || header->nPages == 0 || !header->phpage) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    // Every page is checked before any is held, so a refused call leaves all handles untouched.
    for (UINT i = 0; i < header->nPages; ++i)
        if (!Live(header->phpage[i]) || header->phpage[i]->inSheet) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return -1;
        }
    PFNPROPSHEETCALLBACK callback =
        (header->dwFlags & PSH_USECALLBACK) ? header->pfnCallback : nullptr;
    std::u16string title = header->pszCaption ? header->pszCaption : u"";
    std::u16string link;
    // The title and link text are asked only from a callback that reports at least
    // COMCTL32_VERSION. The title is cut to 127 characters and the link to 255, and the buffer is
    // cleared between the two calls.
    if (callback && callback(nullptr, PSCB_GETVERSION, 0) >= COMCTL32_VERSION) {
        WCHAR buffer[256] = {};
        callback(nullptr, PSCB_GETTITLE, reinterpret_cast<LPARAM>(buffer));
        buffer[127] = 0;
        title = buffer;
        std::fill(std::begin(buffer), std::end(buffer), u'\0');
        callback(nullptr, PSCB_GETLINKTEXT, reinterpret_cast<LPARAM>(buffer));
        buffer[255] = 0;
        link = buffer;
    }
    PocketSheet sheet(title, link, (header->dwFlags & PSH_MAXIMIZE) != 0, header->nStartPage,
                      header->hwndParent);
    sheet.callback = callback;
    // The sheet's destructor destroys every held page, so no page handle passed in stays valid
    // after this returns.
    for (UINT i = 0; i < header->nPages; ++i) sheet.Hold(header->phpage[i]);
    const INT_PTR r = sheet.DoModal(header->hwndParent);
    // The result is -1 if the window was never made, DoModal's result when it is not negative,
    // then the button that ended the sheet, and otherwise 0.
    if (!sheet.Created()) return -1;
    if (r >= 0) return r;
    return sheet.EndedWith().value_or(0);
}
