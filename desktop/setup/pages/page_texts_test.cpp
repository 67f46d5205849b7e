/*
 * Checks the shared page texts: percentages at edge totals, the spinner's wrap-around, and the
 * handheld's model, ROM, OS and language lines.
 */
#include "desktop/setup/pages/page_texts.h"

#include <gtest/gtest.h>

#include "platform/core/text.h"

// Totals below 100 test exactness: 50 of 99 is 5000 / 99 = 50, and 0x7FFFFFFF of 0xFFFFFFFF
// truncates 49.99 to 49.
TEST(ProgressPercent, ExactForSmallTotalsAndNeverPastAHundred) {
    struct Case {
        DWORD done, total;
        int percent;
    } cases[] = {
        {0, 0, 0},  // an empty transfer divides by nothing
        {5, 0, 0},
        {0, 99, 0},
        {50, 99, 50},
        {99, 99, 100},
        {1, 3, 33},
        {150, 99, 100},  // a count past its total shows 100, not 151
        {0x1580000 / 4, 0x1580000 / 2, 50},
        {0x2000000, 0x2000000, 100},
        {0xFFFFFFFF, 0xFFFFFFFF, 100},
        {0x7FFFFFFF, 0xFFFFFFFF, 49},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ProgressPercent(c.done, c.total), c.percent) << c.done << " of " << c.total;
}

TEST(SpinnerText, TurnsThroughFourCharacters) {
    EXPECT_EQ(SpinnerText(0), "...\\");
    EXPECT_EQ(SpinnerText(1), "...|");
    EXPECT_EQ(SpinnerText(2), ".../");
    EXPECT_EQ(SpinnerText(3), "...-");
    // Step 4 wraps back to the first character, and step 7 lands on the fourth.
    EXPECT_EQ(SpinnerText(4), "...\\");
    EXPECT_EQ(SpinnerText(7), "...-");
}

TEST(DeviceTexts, ModelRomOsAndLanguage) {
    EXPECT_EQ(ModelText(true), "Vesk Zelk K62 (802.11b && Bluetooth)");
    EXPECT_EQ(ModelText(false), "Vesk Zelk K62 ");
    PdaInfo pda{};
    platform::CopyWideToSlot(pda.szRomName, 20, u"ZK62EN");
    platform::CopyWideToSlot(pda.szRomVersion, 20, u"1.00");
    EXPECT_EQ(DeviceRomVersionText(pda), "ZK62EN (1.00)");
    EXPECT_EQ(OsNameText(3), "Microsoft POCKET PC 2002");
    EXPECT_EQ(OsNameText(4), "Microsoft POCKET PC 2003");
    EXPECT_EQ(OsNameText(5), "Microsoft POCKET PC ");
    EXPECT_EQ(LanguageNameText(0x0404), "Traditional Chinese");
    EXPECT_EQ(LanguageNameText(0x0409), "English");
    // 0x0C0A has no entry in the language table, so its name is empty.
    EXPECT_EQ(LanguageNameText(0x0C0A), "");
}
