// The catalogue: lookups by name, the present flag, Veta's own codes.
#include "device/selfdiag/test_items.h"

#include <gtest/gtest.h>

namespace {

// Spot-checks a few rows by index; rows 3 and 4 both carry the name "Battery Status", so row 4 is
// checked by its program, Cellwatch11.exe.
TEST(TestItemTable, ElevenRowsInTableOrderWithTheirPrograms) {
    ASSERT_EQ(TestItemCount, 11);
    ASSERT_EQ(TestItemTable.size(), 11u);
    EXPECT_EQ(TestItemTable[0].m_strProgram, u"Button.exe");
    EXPECT_EQ(TestItemTable[2].m_strName, u"OS Version");
    EXPECT_EQ(TestItemTable[4].m_strProgram, u"Cellwatch11.exe");
    EXPECT_EQ(TestItemTable[8].m_strProgram, u"Led.exe");
    EXPECT_EQ(TestItemTable[9].m_strProgram, u"DRIVER.exe");
    EXPECT_EQ(TestItemTable[10].m_nIcon, 225);
}

// Every row as the suite knows it, written apart from the table in the code: the row's name, the
// program Veta looks for in its folder and the row's icon.
TEST(TestItemTable, EveryRowNamesItsItemProgramAndIcon) {
    // The expected catalogue kept here by hand, row for row, so a reordered, renamed or re-iconed
    // row in TestItemTable fails at its own index, which SCOPED_TRACE prints.
    const struct {
        std::u16string_view name, program;
        WORD icon;
    } rows[] = {
        {u"Button", u"Button.exe", 150},
        {u"USBLink", u"Cabletest11.exe", 209},
        {u"OS Version", u"Buildcheck.exe", 172},
        {u"Battery Status", u"Cellwatch.exe", 210},
        {u"Battery Status", u"Cellwatch11.exe", 213},
        {u"Video Play", u"Video.exe", 219},
        {u"802.11B", u"Wlantest11.exe", 220},
        {u"Bluetooth", u"Radiotest11.exe", 221},
        {u"LED", u"Led.exe", 151},
        {u"Driver", u"DRIVER.exe", 222},
        {u"ActiveSync", u"Sync.exe", 225},
    };
    ASSERT_EQ(TestItemCount, 11);
    ASSERT_EQ(TestItemTable.size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(TestItemTable[i].m_strName, rows[i].name);
        EXPECT_EQ(TestItemTable[i].m_strProgram, rows[i].program);
        EXPECT_EQ(TestItemTable[i].m_nIcon, rows[i].icon);
    }
}

TEST(TestItemTable, FindTestItemMatchesTheFirstRowWhoseNameBeginsTheToken) {
    // A token matches when it starts with a row's whole name: "Buttons" finds row 0 but "Butto"
    // finds nothing. Case must match, the empty token matches no row, and "Battery Status" gives
    // 3, the first of its two rows.
    const struct {
        std::u16string_view token;
        int row;
    } cases[] = {
        {u"Button", 0},         {u"Buttons", 0},    {u"button", -1},     {u"Butto", -1},
        {u"Battery Status", 3}, {u"LED", 8},        {u"ActiveSync", 10}, {u"", -1},
        {u"802.11B /S", 6},     {u"OS Version", 2}, {u"Os Version", -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FindTestItem(c.token), c.row) << std::string(c.token.begin(), c.token.end());
}

// Pins the three codes to their exact values besides checking that IsPassCode rejects each, so a
// renumbering shows up here too.
TEST(TestItemTable, VetasOwnCodesAllFail) {
    for (TestResultCode code : {RC_PROGRAM_MISSING, RC_LAUNCH_FAILED, RC_NO_RESULT})
        EXPECT_FALSE(IsPassCode(code));
    EXPECT_EQ(RC_PROGRAM_MISSING, 0x820000C1u);
    EXPECT_EQ(RC_LAUNCH_FAILED, 0x81000083u);
    EXPECT_EQ(RC_NO_RESULT, 0xFFFFFFFDu);
}

// A default entry is enabled with table index -1; the copy keeps a cleared m_bEnabled along with
// every other field.
TEST(TestEntry, ConstructorsAndCopy) {
    CTestEntry none;
    EXPECT_TRUE(none.m_bEnabled);
    EXPECT_EQ(none.m_nTableIndex, -1);
    CTestEntry entry(8, u"LED", u" /S");
    entry.m_bEnabled = FALSE;
    CTestEntry copy(entry);
    EXPECT_FALSE(copy.m_bEnabled);
    EXPECT_EQ(copy.m_nTableIndex, 8);
    EXPECT_EQ(copy.m_strName, u"LED");
    EXPECT_EQ(copy.m_strCmdLine, u" /S");
}

}  // namespace
