// Property sheets: a tab control over pages, each page a child dialog made the first time it is
// shown.
//
//     ui::PropertySheet sheet(u"VETA");          // caption, start page 0
//     sheet.AddPage(&component);                  // pages: ui::PropertyPage subclasses
//     sheet.AddPage(&bluetooth);
//     sheet.Create(mainDialog, WS_CHILD | WS_VISIBLE);
//
// The sheet's window is a dialog (a child of its parent with WS_CHILD) holding the tab control
// (PSM_GETTABCONTROL, GetTabControl) and the active page. A page's window is created when the page
// first becomes active (its OnInitDialog runs then) and lives until the sheet's window is
// destroyed or the page is removed; switching tabs hides one page and shows the other. Before a
// switch the active page's OnKillActive may refuse it; the new page's OnSetActive follows it. A
// page object must outlive its place in the sheet, or remove itself on destruction (it does).
// The user picking a tab switches the page; TCM_SETCURSEL on the tab control moves only the tab's
// highlight (as on the desktop); PSM_SETCURSEL and SetActivePage switch the page.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/ui.h"

inline constexpr UINT PSM_SETCURSEL = WM_USER + 101;
inline constexpr UINT PSM_GETTABCONTROL = WM_USER + 116;
inline constexpr UINT PSM_GETCURRENTPAGEHWND = WM_USER + 118;

namespace ui {

class PropertySheet;

class PropertyPage : public Dialog {
  public:
    explicit PropertyPage(int templateId) : Dialog(templateId) {}
    explicit PropertyPage(DialogTemplate tpl) : Dialog(std::move(tpl)) {}
    ~PropertyPage() override;

    // The tab's text: the caption of the page's template.
    std::u16string Caption() const;
    PropertySheet* Sheet() const { return sheet_; }

    // The page becomes the active one (after its window exists); FALSE keeps the old page.
    virtual BOOL OnSetActive() { return TRUE; }
    // The page is about to stop being the active one; FALSE keeps it.
    virtual BOOL OnKillActive() { return TRUE; }

  protected:
    std::optional<DialogTemplate> LoadTemplate() const override;

  private:
    friend class PropertySheet;
    std::optional<DialogTemplate> PageTemplate() const { return Dialog::LoadTemplate(); }
    PropertySheet* sheet_ = nullptr;
    DlgRect place_;  // where the sheet puts its pages
};

class PropertySheet : public Dialog {
  public:
    explicit PropertySheet(std::u16string caption, HWND parent = nullptr, UINT selectPage = 0);
    ~PropertySheet() override;

    void AddPage(PropertyPage* page);
    // Removes the page (its window goes too); when it was active the next page (or the last)
    // becomes active.
    void RemovePage(PropertyPage* page);
    void RemovePage(int index);
    int GetPageCount() const { return static_cast<int>(pages_.size()); }
    PropertyPage* GetPage(int index) const;
    int GetPageIndex(const PropertyPage* page) const;
    // The active page: before the sheet's window exists, the page it will start with.
    PropertyPage* GetActivePage() const;
    int GetActiveIndex() const;
    // FALSE for a page not in the sheet, or a switch the pages refused.
    BOOL SetActivePage(int index);
    BOOL SetActivePage(PropertyPage* page);
    HWND GetTabControl() const;

    // Creates the sheet's window (style -1: a visible pop-up window with a caption); the start
    // page is made and shown.
    BOOL Create(HWND parent = nullptr, DWORD style = static_cast<DWORD>(-1), DWORD exStyle = 0);
    INT_PTR DoModal(HWND owner = nullptr) override;

  protected:
    std::optional<DialogTemplate> LoadTemplate() const override;
    std::optional<LRESULT> FrameworkMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;

  private:
    friend class PropertyPage;
    static constexpr int kTabId = 0x3020;
    void Forget(PropertyPage* page);
    BOOL Activate(int index, bool fromTab);
    void AfterCreate();

    std::u16string caption_;
    HWND parent_ = nullptr;
    std::vector<PropertyPage*> pages_;
    int active_ = 0;
    DWORD style_ = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE;
};

}  // namespace ui

using CPropertyPage = ui::PropertyPage;
using CPropertySheet = ui::PropertySheet;
