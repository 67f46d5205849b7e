// A tab row on the screen: where each tab is when the row fits, and which tabs a row too wide for
// its control shows beside its arrows, following the selected tab until the arrows move the row.
#include "platform/ui/screen_layout.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using ui::screen::LayoutTabRow;

constexpr SIZE kGlyph{8, 15};  // tab height 19: the arrows are 19 wide each

ui::ControlView Row(std::vector<std::u16string> labels, int selected, int first = 0,
                    bool showSelected = true) {
    ui::ControlView c;
    c.kind = ui::ControlKind::Tab;
    c.items = std::move(labels);
    c.selected = selected;
    c.topIndex = first;
    c.showSelectedTab = showSelected;
    return c;
}

// The tabs shown, by index, from the left.
std::vector<int> Shown(const ui::screen::TabRow& row) {
    std::vector<int> shown;
    for (int i = 0; i < static_cast<int>(row.tabs.size()); ++i)
        if (row.tabs[static_cast<std::size_t>(i)].right >
            row.tabs[static_cast<std::size_t>(i)].left)
            shown.push_back(i);
    return shown;
}

TEST(TabRowLayout, ARowThatFitsShowsEveryTabSideBySideWithoutArrows) {
    // "One" is 3 x 8 + 8 wide, "Three" 5 x 8 + 8.
    const auto row = LayoutTabRow(Row({u"One", u"Three"}, 1, 1), RECT{10, 50, 250, 120}, kGlyph);
    EXPECT_FALSE(row.arrows);
    EXPECT_EQ(row.first, 0) << "a row that fits is never scrolled";
    ASSERT_EQ(row.tabs.size(), 2u);
    EXPECT_EQ(row.tabs[0].left, 10);
    EXPECT_EQ(row.tabs[0].right, 42);
    EXPECT_EQ(row.tabs[1].left, 42);
    EXPECT_EQ(row.tabs[1].right, 90);
    EXPECT_EQ(row.tabs[1].top, 50);
    EXPECT_EQ(row.tabs[1].bottom, 69);
}

TEST(TabRowLayout, ARowWiderThanItsControlShowsWholeTabsBesideTwoArrows) {
    // Veta's row on 240 pixels: 80 + 88 + 72 + 80 + 56 wide; 202 pixels beside the arrows.
    const std::vector<std::u16string> veta{u"Component", u"Bluetooth ", u"Wireless", u"USB Link ",
                                           u"Config"};
    const RECT r{0, 0, 240, 100};
    const struct {
        const char* what;
        int selected, first;
        bool showSelected;
        std::vector<int> shown;
        bool back, forward;
    } cases[] = {
        {"the start", 0, 0, true, {0, 1}, false, true},
        {"a tab picked past the end scrolls the row to it", 3, 0, true, {2, 3}, true, true},
        {"a tab picked before the first scrolls back to it", 1, 3, true, {1, 2}, true, true},
        {"the last tab ends the row", 4, 0, true, {3, 4}, true, false},
        {"the arrows move the row away from the selected tab", 0, 2, false, {2, 3}, true, true},
        {"a first tab past the end is the last", 0, 9, false, {4}, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto row = LayoutTabRow(Row(veta, c.selected, c.first, c.showSelected), r, kGlyph);
        EXPECT_TRUE(row.arrows);
        EXPECT_EQ(Shown(row), c.shown);
        EXPECT_EQ(row.canBack, c.back);
        EXPECT_EQ(row.canForward, c.forward);
        EXPECT_EQ(row.tabs[static_cast<std::size_t>(c.shown.front())].left, 0)
            << "the first tab shown starts the row";
        EXPECT_LE(row.tabs[static_cast<std::size_t>(c.shown.back())].right, row.back.left);
    }
    const auto row = LayoutTabRow(Row(veta, 0), r, kGlyph);
    EXPECT_EQ(row.forward.right, 240);
    EXPECT_EQ(row.forward.left, 221);
    EXPECT_EQ(row.back.right, 221);
    EXPECT_EQ(row.back.left, 202);
}

}  // namespace
