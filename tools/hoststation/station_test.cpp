// The station's reading of the handheld's answers, apart from the handheld.
#include "tools/hoststation/station.h"

#include <gtest/gtest.h>

namespace {

using namespace hoststation;

// Copies each character of s as one byte, embedded NULs included, which the s-suffixed literals
// below keep.
std::vector<std::uint8_t> Bytes(const std::string& s) {
    return std::vector<std::uint8_t>(s.begin(), s.end());
}

// The profile header is split across reads: the first feed ends inside "D0011,10", and the next
// supplies "4" and the NUL, then 50 record bytes that must not produce an answer yet. The last 54
// bytes complete the record, and the "D0001" after them is read as text again.
TEST(StationTest, AnswersAreCutAtTheirNulAndTheProfileTakesItsRecord) {
    StationReader reader;
    using namespace std::string_literals;
    auto answers = reader.Feed(Bytes("D0001\0D0011,10"s));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].text, "D0001");
    std::string record(104, '\0');
    record[0] = 104;
    record[8] = 'K';
    answers = reader.Feed(Bytes("4\0"s + record.substr(0, 50)));
    EXPECT_TRUE(answers.empty());
    answers = reader.Feed(Bytes(record.substr(50) + "D0001\0"s));
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].text, "D0011,104");
    EXPECT_EQ(answers[0].record.size(), 104u);
    // Byte 8 of the record is expected to come out as the model name.
    EXPECT_NE(Describe(answers[0]).find("ModelName=\"K\""), std::string::npos);
    EXPECT_EQ(answers[1].text, "D0001");
    EXPECT_EQ(Describe(answers[1]), "D0001");
}

// Checks AnswersTo by numeric value: "H1" equals "H0001", and "H10000" (value 10000), "X", "" and
// "H" await nothing.
TEST(StationTest, EachCommandKnowsItsLastAnswer) {
    EXPECT_EQ(AnswersTo("H0001"), Ending::One);
    EXPECT_EQ(AnswersTo("H1"), Ending::One);
    EXPECT_EQ(AnswersTo("H0002"), Ending::ListEnd);
    EXPECT_EQ(AnswersTo("H0004,Button /S"), Ending::TestResult);
    EXPECT_EQ(AnswersTo("H0004"), Ending::None);
    EXPECT_EQ(AnswersTo("H0011"), Ending::Profile);
    for (const char* silent : {"H0006", "H0008,7", "H0009,1", "H10000", "X", "", "H"})
        EXPECT_EQ(AnswersTo(silent), Ending::None) << silent;
    // Ends checks the exact list terminator and a test result's D0005 prefix, and a profile
    // failure text also ends the profile.
    EXPECT_TRUE(Ends(Ending::ListEnd, {"D0003,!", {}}));
    EXPECT_FALSE(Ends(Ending::ListEnd, {"D0003,Button ", {}}));
    EXPECT_FALSE(Ends(Ending::TestResult, {"D0004,Button", {}}));
    EXPECT_TRUE(Ends(Ending::TestResult, {"D0005,Button 80010000", {}}));
    EXPECT_TRUE(Ends(Ending::Profile, {"D0011,0,Launch Profdump.exe failed.", {}}));
}

}  // namespace
