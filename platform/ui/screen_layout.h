// Internal to the handheld screen: where the screen frontend draws what, so that a tap finds what
// the person sees under the stylus. Not for programs.
#pragma once

#include <algorithm>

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
