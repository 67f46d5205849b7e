// Internal to the handheld screen: where the screen frontend draws what, so that a tap finds what
// the person sees under the stylus. Not for programs.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "platform/core/text.h"
#include "platform/ui/ui.h"
#include "platform/ui/view.h"

namespace ui::screen {

// How far the screen moves a dialog from where the dialog layer placed it (a dialog off the screen
// is shown centred).
POINT ShiftOnScreen(const DialogView& d);
// The glyph cell of the screen font handed in (the default cell when none was).
SIZE GlyphCell();

// A report list-view: its header line, then its rows, each with its tick box at the left.
inline LONG ReportHeaderHeight(SIZE glyph) {
    return glyph.cy + 2;
}
inline LONG ReportRowHeight(SIZE glyph) {
    return std::max<LONG>(glyph.cy, 16) + 1;
}
inline LONG ReportFirstRowTop(RECT r, SIZE glyph) {
    return r.top + ReportHeaderHeight(glyph) + 2;
}
inline RECT ReportTickBox(RECT r, LONG rowTop) {
    return RECT{r.left + 2, rowTop + 2, r.left + 13, rowTop + 13};
}
// A tab control's tab `label` starting at x: as wide as its text and a margin.
// Tabs of a row along a sheet's bottom (TCS_BOTTOM) have narrower margins.
inline LONG TabWidth(std::size_t labelChars, SIZE glyph, bool compact = false) {
    return static_cast<LONG>(labelChars) * glyph.cx + (compact ? 4 : 8);
}
inline LONG TabHeight(SIZE glyph) {
    return glyph.cy + 4;
}
// The characters a tab's label takes on the screen (it is drawn in the ANSI code page).
inline std::size_t TabLabelChars(const std::u16string& label) {
    return platform::WideToAnsi(label).size();
}

// A tab control's row of tabs as the screen shows it. A row wider than the control shows the tabs
// from the first one scrolled to (the control's top index) that fit whole, and two arrow buttons
// at its right end that scroll the row a tab at a time. While the control is to show its selected
// tab (it is, until the arrows scroll the row), the row is scrolled so that that tab is shown.
struct TabRow {
    int first = 0;            // the first tab shown
    std::vector<RECT> tabs;   // each tab's place; an empty rectangle for a tab not shown
    bool arrows = false;      // the row is wider than the control
    RECT back{}, forward{};   // the arrows' buttons, when shown
    bool canBack = false;     // a tab before the first is hidden
    bool canForward = false;  // a tab after the last shown is hidden
};

inline TabRow LayoutTabRow(const ControlView& c, RECT r, SIZE glyph) {
    const bool compact = (c.style & TCS_BOTTOM) != 0;
    const int n = static_cast<int>(c.items.size());
    std::vector<LONG> widths;
    LONG total = 0;
    for (const std::u16string& label : c.items) {
        widths.push_back(TabWidth(TabLabelChars(label), glyph, compact));
        total += widths.back();
    }
    const LONG h = TabHeight(glyph);
    TabRow row;
    row.tabs.assign(static_cast<std::size_t>(n), RECT{});
    LONG end = r.right;
    if (total > r.right - r.left && n > 0) {
        row.arrows = true;
        row.forward = RECT{r.right - h, r.top, r.right, r.top + h};
        row.back = RECT{r.right - 2 * h, r.top, r.right - h, r.top + h};
        end = row.back.left;
        row.first = std::clamp(c.topIndex, 0, n - 1);
    }
    // The tabs from `first` that fit whole before `end`; the index after the last of them.
    auto place = [&](int first) {
        std::fill(row.tabs.begin(), row.tabs.end(), RECT{});
        LONG x = r.left;
        int i = first;
        for (; i < n && (!row.arrows || x + widths[static_cast<std::size_t>(i)] <= end); ++i) {
            row.tabs[static_cast<std::size_t>(i)] =
                RECT{x, r.top, x + widths[static_cast<std::size_t>(i)], r.top + h};
            x += widths[static_cast<std::size_t>(i)];
        }
        return i;
    };
    int after = place(row.first);
    if (row.arrows && c.showSelectedTab && c.selected >= 0 && c.selected < n) {
        if (c.selected < row.first) {
            row.first = c.selected;
            after = place(row.first);
        }
        while (c.selected >= after && row.first < c.selected) after = place(++row.first);
    }
    row.canBack = row.first > 0;
    row.canForward = after < n;
    return row;
}
// A list box's or open combo box's item lines, from the top inside its frame.
inline LONG ItemLinesTop(RECT r) {
    return r.top + 2;
}
// The list of an open combo box: under the box, a line per item.
inline RECT DroppedList(RECT box, std::size_t items, SIZE glyph) {
    return RECT{box.left, box.bottom, box.right,
                box.bottom + static_cast<LONG>(items) * glyph.cy + 4};
}

}  // namespace ui::screen
