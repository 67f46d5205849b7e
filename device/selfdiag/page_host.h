// What Veta's pages need of the main dialog that owns them: its window, hidden while a test
// program runs, and the trace list every page writes to.
#pragma once

#include <string>
#include <string_view>

#include "platform/ui/ui.h"

// Posted by the configuration page to the main dialog (lParam: the page).
inline constexpr UINT WM_PAGE_REQUEST = WM_USER + 0x140;
inline constexpr WPARAM PAGE_REMOVE_CONFIG = 1345;
inline constexpr WPARAM PAGE_RELOAD_LIST = 1346;

class CPageHost {
  public:
    virtual ~CPageHost() = default;
    virtual HWND GetSafeHwnd() const = 0;
    virtual void Trace(std::u16string_view line) = 0;
};
