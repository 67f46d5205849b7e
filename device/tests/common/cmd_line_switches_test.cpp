/*
 * Checks CCmdLineSwitches::Parse against a table of lines. Each row runs as its own GoogleTest
 * case named after the row and is compared on the flag word and every value field. Further cases
 * cover a null line, how /T numbers are read in their automatic base, and CSwitchStringList's
 * order, cutting and reuse after FreeAll.
 */
#include "device/tests/common/cmd_line_switches.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// A line, the flag word it gives and every value it leaves in the object.
struct SwitchCase {
    // Becomes the GoogleTest case name, so it holds only letters, digits and underscores.
    const char* name;
    std::u16string line;
    SwitchFlags flags;
    // The defaults match a freshly built object, so a row names only the values its line sets. A
    // nullopt text1 expects HasText1 to be false.
    DWORD t = 0;
    DWORD o = 0;
    DWORD iNumber = 0;
    std::vector<DWORD> iList = {};
    std::optional<std::u16string> text1 = std::nullopt;
    std::vector<std::u16string> xItems = {};
};

class SwitchTable : public ::testing::TestWithParam<SwitchCase> {};

// Each row is parsed in a new object and every field is compared. A switch that also sets some
// other field therefore fails, even in rows that never mention that field.
TEST_P(SwitchTable, GivesTheFlagWordAndTheValues) {
    const SwitchCase& c = GetParam();
    CCmdLineSwitches switches(c.line.c_str());
    EXPECT_EQ(switches.Parse(), c.flags);
    EXPECT_EQ(switches.TValue(), c.t);
    EXPECT_EQ(switches.OValue(), c.o);
    EXPECT_EQ(switches.INumber(), c.iNumber);
    EXPECT_EQ(switches.IList(), c.iList);
    EXPECT_EQ(switches.HasText1(), c.text1.has_value());
    if (c.text1) {
        EXPECT_EQ(switches.Text1(), *c.text1);
    }
    // Count is checked against the ring walk of Items as well.
    EXPECT_EQ(switches.XList().Items(), c.xItems);
    EXPECT_EQ(switches.XList().Count(), c.xItems.size());
}

// Flags are sums of the header constants: 0x044 is /T plus /S, and 0x043 is the /I number, the /I
// list and /S. Several rows pin down characters the parser uses up, so /S is lost in each: in
// "/P/S" the P takes the slash, in "/VET/S" the fourth letter does, and in "/TEXT1:"x"/S" the
// closing step does. "/I:3[]" gives {0} because an empty element reads as 0. "/X:["a", "b"]" keeps
// only a, since a blank may not open an item.
INSTANTIATE_TEST_SUITE_P(
    Lines, SwitchTable,
    ::testing::Values(
        SwitchCase{.name = "empty", .line = u"", .flags = 0},
        SwitchCase{.name = "S", .line = u"/S", .flags = 0x040},
        SwitchCase{.name = "P_at_end", .line = u"Button.exe /P", .flags = 0x010},
        SwitchCase{.name = "lower_case", .line = u"/s /p", .flags = 0x050},
        SwitchCase{.name = "P_uses_up_the_next", .line = u"/P/S", .flags = 0x010},
        SwitchCase{.name = "P_then_S", .line = u"/P /S", .flags = 0x050},
        SwitchCase{.name = "VETA", .line = u"/VETA", .flags = 0x200},
        SwitchCase{.name = "VEXA", .line = u"/VEXA", .flags = 0},
        SwitchCase{.name = "VETA_S", .line = u"/VETA/S", .flags = 0x240},
        SwitchCase{.name = "VET_uses_up_the_slash", .line = u"/VET/S", .flags = 0},
        SwitchCase{.name = "M_stops", .line = u"/M /S", .flags = 0},
        SwitchCase{.name = "M_after", .line = u"/S /M /A", .flags = 0x040},
        SwitchCase{.name = "doubled_slash", .line = u"//S", .flags = 0},
        SwitchCase{.name = "slash_at_end", .line = u"/", .flags = 0},
        SwitchCase{.name = "A", .line = u" /A", .flags = 0x008},
        SwitchCase{.name = "unknown_letter", .line = u"/Q /S", .flags = 0x040},
        SwitchCase{.name = "T_number", .line = u"/T:10/S", .flags = 0x044, .t = 10},
        SwitchCase{.name = "T_empty_number", .line = u"/T:/S", .flags = 0x044, .t = 0},
        SwitchCase{.name = "T_without_colon", .line = u"/T/S", .flags = 0},
        SwitchCase{.name = "O_hex", .line = u"/O:0x20", .flags = 0x020, .o = 32},
        SwitchCase{.name = "O_then_S", .line = u"/O:1/S", .flags = 0x060, .o = 1},
        SwitchCase{.name = "I_list",
                   .line = u"/I:3[1,2,0x10]",
                   .flags = 0x003,
                   .iNumber = 3,
                   .iList = {1, 2, 16}},
        SwitchCase{
            .name = "I_empty_list", .line = u"/I:3[]", .flags = 0x003, .iNumber = 3, .iList = {0}},
        SwitchCase{
            .name = "I_blank_before_list", .line = u"/I:3 [1]", .flags = 0x001, .iNumber = 3},
        SwitchCase{.name = "I_number_then_S", .line = u"/I:5/S", .flags = 0x041, .iNumber = 5},
        SwitchCase{.name = "I_unclosed_list_then_S",
                   .line = u"/I:1[2/S",
                   .flags = 0x043,
                   .iNumber = 1,
                   .iList = {2}},
        SwitchCase{.name = "I_closed_list_then_S",
                   .line = u"/I:1[2]/S",
                   .flags = 0x043,
                   .iNumber = 1,
                   .iList = {2}},
        SwitchCase{.name = "I_list_ending_in_a_comma",
                   .line = u"/I:1[2,",
                   .flags = 0x003,
                   .iNumber = 1,
                   .iList = {2, 0}},
        SwitchCase{.name = "I_second_list_replaces_the_first",
                   .line = u"/I:1[5,6] /I:2[7]",
                   .flags = 0x003,
                   .iNumber = 2,
                   .iList = {7}},
        SwitchCase{.name = "I_number_alone_keeps_the_list",
                   .line = u"/I:1[5] /I:2",
                   .flags = 0x003,
                   .iNumber = 2,
                   .iList = {5}},
        SwitchCase{.name = "I_without_colon", .line = u"/I3", .flags = 0},
        SwitchCase{.name = "TEXT1_doubled_quote",
                   .line = u"/TEXT1:\"a\"\"b\"",
                   .flags = 0x080,
                   .text1 = u"a\"b"},
        SwitchCase{.name = "TEXT1_as_written",
                   .line = u"/text1:\"Say \"\"Hi\"\" now\"",
                   .flags = 0x080,
                   .text1 = u"Say \"Hi\" now"},
        SwitchCase{
            .name = "TEXT1_lower", .line = u"/text1:\"x\" /S", .flags = 0x0C0, .text1 = u"x"},
        SwitchCase{.name = "TEXT1_uses_up_the_next",
                   .line = u"/TEXT1:\"x\"/S",
                   .flags = 0x080,
                   .text1 = u"x"},
        SwitchCase{.name = "TEXT1_holds_a_slash_M",
                   .line = u"/TEXT1:\"/M\" /S",
                   .flags = 0x0C0,
                   .text1 = u"/M"},
        SwitchCase{.name = "TEXT1_second_replaces_the_first",
                   .line = u"/TEXT1:\"a\" /TEXT1:\"b\"",
                   .flags = 0x080,
                   .text1 = u"b"},
        SwitchCase{.name = "TEXT1_unclosed", .line = u"/TEXT1:\"abc /S", .flags = 0},
        SwitchCase{
            .name = "X_items", .line = u"/X:[\"a\",\"b\"]", .flags = 0x100, .xItems = {u"a", u"b"}},
        SwitchCase{.name = "X_items_as_written",
                   .line = u"/x:[\"Ab\",\"cD\"]",
                   .flags = 0x100,
                   .xItems = {u"Ab", u"cD"}},
        SwitchCase{.name = "X_empty", .line = u"/X:[]", .flags = 0x100},
        SwitchCase{.name = "X_blank_after_comma",
                   .line = u"/X:[\"a\", \"b\"]",
                   .flags = 0x100,
                   .xItems = {u"a"}},
        SwitchCase{.name = "X_list_uses_up_the_next",
                   .line = u"/X:[\"a\"/S",
                   .flags = 0x100,
                   .xItems = {u"a"}},
        SwitchCase{
            .name = "X_unclosed_item", .line = u"/X:[\"abc", .flags = 0x100, .xItems = {u"abc"}},
        SwitchCase{.name = "X_no_bracket", .line = u"/X:\"a\"", .flags = 0}),
    [](const ::testing::TestParamInfo<SwitchCase>& p) { return std::string(p.param.name); });

// A null pointer leaves no copy of the line, so Parse returns 0.
TEST(CmdLineSwitchesTest, ANullLineGivesNothing) {
    CCmdLineSwitches switches(nullptr);
    EXPECT_EQ(switches.Parse(), 0u);
}

// The flag is set even when no digit is read. Traced: "0x1F" is hex 31, "010" is octal 8, and " 7"
// skips the blank. "-1" negates to 0xFFFFFFFF. "0x" reads the 0 in base 8 and stops at the x, and
// "08" stops at the 8. Eleven nines clamp to 0xFFFFFFFF.
TEST(CmdLineSwitchesTest, NumbersAreReadWithAnAutomaticBase) {
    struct Case {
        std::u16string line;
        DWORD t;
    } cases[] = {{u"/T:10", 10}, {u"/T:0x1F", 31}, {u"/T:010", 8},
                 {u"/T: 7", 7},  {u"/T:+5", 5},    {u"/T:-1", 0xFFFFFFFFu},
                 {u"/T:", 0},    {u"/T:0x", 0},    {u"/T:99999999999", 0xFFFFFFFFu},
                 {u"/T:08", 0}};
    for (const Case& c : cases) {
        CCmdLineSwitches switches(c.line.c_str());
        // Each char16_t is narrowed to char for the failure message, which stays readable because
        // these lines are ASCII.
        EXPECT_EQ(switches.Parse(), kSwitchT) << std::string(c.line.begin(), c.line.end());
        EXPECT_EQ(switches.TValue(), c.t) << std::string(c.line.begin(), c.line.end());
    }
}

// A count of 3 cuts "second" to "sec", while 10 stops at the NUL behind "ab". The items come back
// in the order they were appended.
TEST(SwitchStringListTest, AppendCutsToTheCountAndKeepsOrder) {
    CSwitchStringList list;
    list.Append(u"first", -1);
    list.Append(u"second", 3);
    list.Append(u"ab", 10);
    EXPECT_EQ(list.Count(), 3u);
    EXPECT_EQ(list.Items(), (std::vector<std::u16string>{u"first", u"sec", u"ab"}));
    // FreeAll empties the ring and sets the count to 0, so the following Append must rebuild the
    // list from no tail.
    list.FreeAll();
    EXPECT_EQ(list.Count(), 0u);
    EXPECT_TRUE(list.Items().empty());
    list.Append(u"again", -1);
    EXPECT_EQ(list.Items(), (std::vector<std::u16string>{u"again"}));
}

}  // namespace
