#include "device/tests/common/cmd_line_switches.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct SwitchCase {
    const char* name;
    std::u16string line;
    SwitchFlags flags;
};

class SwitchFlagsTable : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(SwitchFlagsTable, GivesTheFlagWord) {
    CCmdLineSwitches switches(GetParam().line.c_str());
    EXPECT_EQ(switches.Parse(), GetParam().flags) << "line: " << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Lines, SwitchFlagsTable,
    ::testing::Values(
        SwitchCase{"empty", u"", 0}, SwitchCase{"S", u"/S", 0x040},
        SwitchCase{"P_at_end", u"Button.exe /P", 0x010},
        SwitchCase{"lower_case", u"/s /p", 0x050}, SwitchCase{"P_eats_next", u"/P/S", 0x010},
        SwitchCase{"P_then_S", u"/P /S", 0x050}, SwitchCase{"VETA", u"/VETA", 0x200},
        SwitchCase{"VEXA", u"/VEXA", 0}, SwitchCase{"VETA_S", u"/VETA/S", 0x240},
        SwitchCase{"M_stops", u"/M /S", 0}, SwitchCase{"M_after", u"/S /M /A", 0x040},
        SwitchCase{"doubled_slash", u"//S", 0}, SwitchCase{"A", u" /A", 0x008},
        SwitchCase{"T_number", u"/T:10/S", 0x044}, SwitchCase{"O_hex", u"/O:0x20", 0x020},
        SwitchCase{"I_list", u"/I:3[1,2,0x10]", 0x003}, SwitchCase{"I_empty_list", u"/I:3[]", 0x003},
        SwitchCase{"I_blank_before_list", u"/I:3 [1]", 0x001},
        SwitchCase{"I_without_colon", u"/I3", 0},
        SwitchCase{"TEXT1", u"/TEXT1:\"a\"\"b\"", 0x080},
        SwitchCase{"TEXT1_lower", u"/text1:\"x\" /S", 0x0C0},
        SwitchCase{"TEXT1_eats_next", u"/TEXT1:\"x\"/S", 0x080},
        SwitchCase{"TEXT1_unclosed", u"/TEXT1:\"abc /S", 0},
        SwitchCase{"X_items", u"/X:[\"a\",\"b\"]", 0x100}, SwitchCase{"X_empty", u"/X:[]", 0x100},
        SwitchCase{"X_no_bracket", u"/X:\"a\"", 0}, SwitchCase{"unknown_letter", u"/Q /S", 0x040}),
    [](const ::testing::TestParamInfo<SwitchCase>& p) { return std::string(p.param.name); });

TEST(CmdLineSwitchesTest, ANullLineGivesNothing) {
    CCmdLineSwitches switches(nullptr);
    EXPECT_EQ(switches.Parse(), 0u);
}

TEST(CmdLineSwitchesTest, NumbersAreReadWithAnAutomaticBase) {
    struct Case {
        std::u16string line;
        DWORD t;
    } cases[] = {{u"/T:10", 10},         {u"/T:0x1F", 31},  {u"/T:010", 8},   {u"/T: 7", 7},
                 {u"/T:+5", 5},          {u"/T:-1", 0xFFFFFFFFu}, {u"/T:", 0}, {u"/T:0x", 0},
                 {u"/T:99999999999", 0xFFFFFFFFu}, {u"/T:08", 0}};
    for (const Case& c : cases) {
        CCmdLineSwitches switches(c.line.c_str());
        EXPECT_EQ(switches.Parse(), kSwitchT) << std::string(c.line.begin(), c.line.end());
        EXPECT_EQ(switches.TValue(), c.t) << std::string(c.line.begin(), c.line.end());
    }
}

TEST(CmdLineSwitchesTest, ValuesStayInTheObject) {
    CCmdLineSwitches o(u"/O:0x20");
    ASSERT_EQ(o.Parse(), kSwitchO);
    EXPECT_EQ(o.OValue(), 32u);

    CCmdLineSwitches i(u"/I:3[1,2,0x10]");
    ASSERT_EQ(i.Parse(), kSwitchINumber | kSwitchIList);
    EXPECT_EQ(i.INumber(), 3u);
    EXPECT_EQ(i.IList(), (std::vector<DWORD>{1, 2, 16}));

    CCmdLineSwitches empty(u"/I:3[]");
    ASSERT_EQ(empty.Parse(), kSwitchINumber | kSwitchIList);
    EXPECT_EQ(empty.IList(), (std::vector<DWORD>{0}));

    CCmdLineSwitches blank(u"/I:3 [1]");
    ASSERT_EQ(blank.Parse(), kSwitchINumber);
    EXPECT_TRUE(blank.IList().empty());

    CCmdLineSwitches second(u"/I:1[5,6] /I:2[7]");
    second.Parse();
    EXPECT_EQ(second.INumber(), 2u);
    EXPECT_EQ(second.IList(), (std::vector<DWORD>{7}));
}

TEST(CmdLineSwitchesTest, Text1KeepsTheCharactersAsWrittenAndOneQuoteForTwo) {
    CCmdLineSwitches switches(u"/text1:\"Say \"\"Hi\"\" now\"");
    ASSERT_EQ(switches.Parse(), kSwitchText1);
    ASSERT_TRUE(switches.HasText1());
    EXPECT_EQ(switches.Text1(), u"Say \"Hi\" now");

    CCmdLineSwitches unclosed(u"/TEXT1:\"open");
    EXPECT_EQ(unclosed.Parse(), 0u);
    EXPECT_FALSE(unclosed.HasText1());
}

TEST(CmdLineSwitchesTest, XItemsKeepTheirOrderAndAnUnclosedItemIsStillTaken) {
    CCmdLineSwitches two(u"/X:[\"a\",\"bc\"]");
    ASSERT_EQ(two.Parse(), kSwitchX);
    EXPECT_EQ(two.XList().Items(), (std::vector<std::u16string>{u"a", u"bc"}));

    CCmdLineSwitches blank(u"/X:[\"a\", \"b\"]");
    ASSERT_EQ(blank.Parse(), kSwitchX);
    EXPECT_EQ(blank.XList().Items(), (std::vector<std::u16string>{u"a"}));

    CCmdLineSwitches none(u"/X:[]");
    ASSERT_EQ(none.Parse(), kSwitchX);
    EXPECT_EQ(none.XList().Count(), 0u);

    CCmdLineSwitches unclosed(u"/X:[\"abc");
    ASSERT_EQ(unclosed.Parse(), kSwitchX);
    EXPECT_EQ(unclosed.XList().Items(), (std::vector<std::u16string>{u"abc"}));
}

TEST(SwitchStringListTest, AppendCutsToTheCountAndKeepsOrder) {
    CSwitchStringList list;
    list.Append(u"first", -1);
    list.Append(u"second", 3);
    list.Append(u"ab", 10);
    EXPECT_EQ(list.Count(), 3u);
    EXPECT_EQ(list.Items(), (std::vector<std::u16string>{u"first", u"sec", u"ab"}));
    list.FreeAll();
    EXPECT_EQ(list.Count(), 0u);
    EXPECT_TRUE(list.Items().empty());
    list.Append(u"again", -1);
    EXPECT_EQ(list.Items(), (std::vector<std::u16string>{u"again"}));
}

}  // namespace
