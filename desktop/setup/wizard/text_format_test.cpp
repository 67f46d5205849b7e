/*
 * Checks FormatStringTableText on formats that fill, pad, keep unknown or mismatched conversions
 * as written, and keep a '%' that has nothing after its width.
 */
#include "desktop/setup/wizard/text_format.h"

#include <gtest/gtest.h>

TEST(FormatStringTableText, FillsOnlyTheConversionsItKnowsWithValuesOfTheirKind) {
    EXPECT_EQ(FormatStringTableText("%s%d %%", {"Copying files...", 37}), "Copying files...37 %");
    EXPECT_EQ(FormatStringTableText("%ls (%ls)", {"ZK62EN", "1.00"}), "ZK62EN (1.00)");
    EXPECT_EQ(FormatStringTableText("%ls (%ls)", {"ZK62EN", 7}), "ZK62EN (%ls)");
    // Width 2 pads the number 5 with one space on its left.
    EXPECT_EQ(FormatStringTableText("saving ROM image ... %2d%%", {5}), "saving ROM image ...  5%");
    EXPECT_EQ(FormatStringTableText("%2d%%", {100}), "100%");
    EXPECT_EQ(FormatStringTableText("%s_%C_%s", {"ZK62EN", "C", "1.00"}), "ZK62EN_C_1.00");
    EXPECT_EQ(FormatStringTableText("%-4s|", {"a"}), "a   |");
    // Nothing is read beyond the values, and unknown conversions stay as written.
    EXPECT_EQ(FormatStringTableText("%s %s %n %x %p", {"a"}), "a %s %n %x %p");
    EXPECT_EQ(FormatStringTableText("%d", {"text"}), "%d");
    EXPECT_EQ(FormatStringTableText("%C", {"long"}), "%C");
    EXPECT_EQ(FormatStringTableText("100%", {}), "100%");
    // The '5' is read as a width and the format ends there, so the '%' stays.
    EXPECT_EQ(FormatStringTableText("%5", {1}), "%5");
}
