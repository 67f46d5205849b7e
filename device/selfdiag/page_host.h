// What Veta's pages need of the main dialog that owns them: its window, hidden while a test
// program runs, and the trace list every page writes to.
#pragma once

#include <string>
#include <string_view>

#include "platform/ui/ui.h"

class CPageHost {
  public:
    virtual ~CPageHost() = default;
    virtual HWND GetSafeHwnd() const = 0;
    virtual void Trace(std::u16string_view line) = 0;
};
