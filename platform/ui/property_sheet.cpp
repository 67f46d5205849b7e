// Property sheets and pages.
#include "platform/ui/property_sheet.h"

#include <algorithm>

#include "platform/ui/common_controls.h"
#include "platform/ui/resources.h"

namespace ui {

namespace {

// Room around the pages: the tab row above them and a margin.
constexpr int kTabRow = 16;
// The margin is added on both sides horizontally and once below the pages. Pages are placed at
// (kMargin, kTabRow), so pages of 134x122 give a sheet of 138x140.
constexpr int kMargin = 2;

}  // namespace

// ---------------------------------------------------------------------------------------------
// Pages.

PropertyPage::~PropertyPage() {
    // A page destroyed while still in a sheet takes itself out of the sheet's list and tab row, so
    // the sheet keeps no pointer to a dead page.
    if (sheet_) sheet_->Forget(this);
}

// The tab label comes from the page's own template caption; a page without a template gets an
// empty tab.
std::u16string PropertyPage::Caption() const {
    auto tpl = Dialog::LoadTemplate();
    return tpl ? tpl->caption : std::u16string();
}

// The page's window is built from its template, with the style cut to WS_CHILD alone. Without
// WS_VISIBLE the page is created hidden and only Activate shows it. The position comes from
// place_, which Activate sets just before Create; the size stays the template's.
std::optional<DialogTemplate> PropertyPage::LoadTemplate() const {
    auto tpl = Dialog::LoadTemplate();
    if (!tpl) return tpl;
    tpl->style = WS_CHILD;  // shown by the sheet when it becomes active
    tpl->rect.x = place_.x;
    tpl->rect.y = place_.y;
    return tpl;
}

// ---------------------------------------------------------------------------------------------
// Sheets.

PropertySheet::PropertySheet(std::u16string caption, HWND parent, UINT selectPage)
    : Dialog(0),
      caption_(std::move(caption)),
      parent_(parent),
      active_(static_cast<int>(selectPage)) {}

// The sheet does not own its pages. It only clears each back pointer, so a page destroyed later
// does not call Forget on a dead sheet.
PropertySheet::~PropertySheet() {
    for (PropertyPage* p : pages_) p->sheet_ = nullptr;
}

// The size is taken from each page's unadjusted template (PageTemplate), because the page's
// LoadTemplate override would move it to place_. The tab control spans the whole sheet, and the
// pages are laid over its lower part.
std::optional<DialogTemplate> PropertySheet::LoadTemplate() const {
    // Big enough for the largest page, with the tab control over the whole sheet.
    int cx = 0, cy = 0;
    for (PropertyPage* p : pages_)
        if (auto t = p->PageTemplate()) {
            cx = std::max(cx, t->rect.cx);
            cy = std::max(cy, t->rect.cy);
        }
    // If either dimension is zero (no page has a template, or their sizes are empty), both fall
    // back to 100x60.
    if (!cx || !cy) cx = 100, cy = 60;
    DialogTemplate tpl;
    tpl.caption = caption_;
    tpl.style = style_;
    tpl.rect = DlgRect{0, 0, cx + 2 * kMargin, cy + kTabRow + kMargin};
    ControlTemplate tabs;
    tabs.kind = ControlKind::Tab;
    tabs.id = kTabId;
    tabs.rect = DlgRect{0, 0, tpl.rect.cx, tpl.rect.cy};
    tabs.style = WS_TABSTOP;
    tpl.controls.push_back(tabs);
    return tpl;
}

BOOL PropertySheet::Create(HWND parent, DWORD style, DWORD exStyle) {
    // A style of -1 keeps the stored style_. A nonzero exStyle replaces the whole extended style
    // after the window exists rather than adding bits.
    if (style != static_cast<DWORD>(-1)) style_ = style;
    parent_ = parent;
    if (!Dialog::Create(parent)) return FALSE;
    if (exStyle) SetWindowLongPtrW(m_hWnd, GWL_EXSTYLE, static_cast<LONG_PTR>(exStyle));
    return TRUE;
}

INT_PTR PropertySheet::DoModal(HWND owner) {
    // A modal sheet is always a pop-up, whatever style an earlier Create stored. The owner falls
    // back to the parent given to the constructor or to Create.
    style_ = (style_ & ~WS_CHILD) | WS_POPUP;
    return Dialog::DoModal(owner ? owner : parent_);
}

// The tabs are added in page order, then the start page is clamped into range (selectPage 5 with 3
// pages starts on page 2). Setting active_ to -1 first makes Activate see no current page, so
// nothing is hidden or asked. If the activation fails, active_ still names the start page.
void PropertySheet::AfterCreate() {
    HWND tabs = GetTabControl();
    for (PropertyPage* p : pages_) {
        std::u16string caption = p->Caption();
        TCITEMW item;
        item.mask = TCIF_TEXT;
        // caption stays alive for the whole synchronous SendMessageW call that reads pszText.
        item.pszText = caption.data();
        SendMessageW(tabs, TCM_INSERTITEMW, static_cast<WPARAM>(TabCtrl_GetItemCount(tabs)),
                     reinterpret_cast<LPARAM>(&item));
    }
    if (pages_.empty()) return;
    int start = std::clamp(active_, 0, GetPageCount() - 1);
    active_ = -1;  // nothing is shown yet
    if (!Activate(start, true)) active_ = start;
}

std::optional<LRESULT> PropertySheet::FrameworkMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_INITDIALOG:
            AfterCreate();
            // Returning nullopt lets the sheet's own initialisation follow.
            return std::nullopt;  // the sheet's own initialisation follows
        case WM_NOTIFY: {
            auto* hdr = reinterpret_cast<NMHDR*>(lParam);
            // Only notifications from this sheet's tab control are handled; any other sender gets
            // the default handling.
            if (!hdr || hdr->hwndFrom != GetTabControl()) return std::nullopt;
            // Returning TRUE here vetoes the user's tab change. It is vetoed only when an active
            // page with a window refuses in OnKillActive.
            if (hdr->code == TCN_SELCHANGING) {
                PropertyPage* cur = GetActivePage();
                bool keep = cur && cur->GetSafeHwnd() && !cur->OnKillActive();
                return keep ? TRUE : FALSE;
            }
            if (hdr->code == TCN_SELCHANGE) {
                int picked = TabCtrl_GetCurSel(GetTabControl());
                // OnKillActive was already asked during TCN_SELCHANGING, so fromTab skips asking
                // again. If the page cannot be created, the highlight goes back to the page still
                // shown.
                if (!Activate(picked, true)) TabCtrl_SetCurSel(GetTabControl(), active_);
                return 0;
            }
            return std::nullopt;
        }
        case PSM_GETTABCONTROL:
            return reinterpret_cast<LRESULT>(GetTabControl());
        case PSM_SETCURSEL:
            // wParam is read as a page index. This path asks the active page's OnKillActive,
            // unlike a user tab click.
            return SetActivePage(static_cast<int>(wParam));
        case PSM_GETCURRENTPAGEHWND: {
            PropertyPage* p = GetActivePage();
            return reinterpret_cast<LRESULT>(p ? p->GetSafeHwnd() : nullptr);
        }
        default:
            return std::nullopt;
    }
}

HWND PropertySheet::GetTabControl() const {
    return m_hWnd ? ::GetDlgItem(m_hWnd, kTabId) : nullptr;
}

void PropertySheet::AddPage(PropertyPage* page) {
    // Null and duplicate pages are ignored. A page held by another sheet is moved out of it first.
    if (!page || GetPageIndex(page) >= 0) return;
    if (page->sheet_) page->sheet_->RemovePage(page);
    pages_.push_back(page);
    page->sheet_ = this;
    if (!m_hWnd) return;
    std::u16string caption = page->Caption();
    TCITEMW item;
    item.mask = TCIF_TEXT;
    item.pszText = caption.data();
    HWND tabs = GetTabControl();
    SendMessageW(tabs, TCM_INSERTITEMW, static_cast<WPARAM>(TabCtrl_GetItemCount(tabs)),
                 reinterpret_cast<LPARAM>(&item));
    // A first page added to a live sheet is shown at once, because AfterCreate found nothing to
    // activate.
    if (pages_.size() == 1) {
        active_ = -1;
        Activate(0, true);
    }
}

void PropertySheet::RemovePage(PropertyPage* page) {
    RemovePage(GetPageIndex(page));
}

void PropertySheet::RemovePage(int index) {
    if (index < 0 || index >= GetPageCount()) return;
    PropertyPage* page = pages_[static_cast<std::size_t>(index)];
    // When the active page is removed, the page after it takes its place, or the previous one if
    // it was last. For example, removing index 2 of 3 activates index 1. fromTab skips the leaving
    // page's OnKillActive, so removal cannot be refused.
    if (m_hWnd && index == active_ && GetPageCount() > 1) {
        // Another page takes its place first (the one after it, or the last).
        Activate(index + 1 < GetPageCount() ? index + 1 : index - 1, true);
    }
    if (page->GetSafeHwnd()) page->DestroyWindow();
    Forget(page);
}

void PropertySheet::Forget(PropertyPage* page) {
    int index = GetPageIndex(page);
    if (index < 0) return;
    pages_.erase(pages_.begin() + index);
    page->sheet_ = nullptr;
    if (m_hWnd) SendMessageW(GetTabControl(), TCM_DELETEITEM, static_cast<WPARAM>(index), 0);
    // active_ follows the shifted indices. With active 2, removing index 0 leaves active 1.
    // Removing the last page while it is active drops active_ by one.
    if (active_ > index || active_ >= GetPageCount()) --active_;
    // Without a window, the sheet keeps a start page whenever pages remain.
    if (active_ < 0 && !pages_.empty() && !m_hWnd) active_ = 0;
    if (m_hWnd && active_ >= 0) TabCtrl_SetCurSel(GetTabControl(), active_);
}

PropertyPage* PropertySheet::GetPage(int index) const {
    if (index < 0 || index >= GetPageCount()) return nullptr;
    return pages_[static_cast<std::size_t>(index)];
}

// A linear search; a page not in the sheet gives -1, which every index-taking method rejects.
int PropertySheet::GetPageIndex(const PropertyPage* page) const {
    auto it = std::find(pages_.begin(), pages_.end(), page);
    return it == pages_.end() ? -1 : static_cast<int>(it - pages_.begin());
}

PropertyPage* PropertySheet::GetActivePage() const {
    return GetPage(active_);
}

int PropertySheet::GetActiveIndex() const {
    return active_;
}

BOOL PropertySheet::SetActivePage(PropertyPage* page) {
    return SetActivePage(GetPageIndex(page));
}

BOOL PropertySheet::SetActivePage(int index) {
    return Activate(index, false);
}

BOOL PropertySheet::Activate(int index, bool fromTab) {
    if (index < 0 || index >= GetPageCount()) return FALSE;
    // Before the sheet's window exists, only the start index is recorded, and no page callbacks
    // run.
    if (!m_hWnd) {
        active_ = index;
        return TRUE;
    }
    PropertyPage* cur = GetPage(active_);
    PropertyPage* next = pages_[static_cast<std::size_t>(index)];
    // Re-activating the page already shown succeeds without calling OnSetActive again.
    if (cur == next && next->GetSafeHwnd()) return TRUE;
    if (!fromTab && cur && cur->GetSafeHwnd() && !cur->OnKillActive()) return FALSE;
    if (!next->GetSafeHwnd()) {
        // Made on its first activation, below the tab row.
        next->place_ = DlgRect{kMargin, kTabRow, 0, 0};
        // The page's window (and so its OnInitDialog) is created only on its first activation. A
        // creation failure leaves the old page shown.
        if (!next->Create(m_hWnd)) return FALSE;
    }
    if (cur && cur != next && cur->GetSafeHwnd()) ::ShowWindow(cur->GetSafeHwnd(), SW_HIDE);
    ::ShowWindow(next->GetSafeHwnd(), SW_SHOW);
    active_ = index;
    TabCtrl_SetCurSel(GetTabControl(), index);
    // OnSetActive runs last, after the window is visible and the tab is highlighted; its result is
    // not checked here.
    next->OnSetActive();
    return TRUE;
}

}  // namespace ui
