#include "desktop/setup/package/languages.h"

#include <gtest/gtest.h>

namespace {

struct LanguageCase {
    DWORD langId;
    const char* code;
    WORD value;
    UINT stringId;
    const char* name;
};

TEST(LanguagesTest, EveryLanguageMapsToItsCodeAndName) {
    const LanguageCase cases[] = {
        {0x0404, "TC", 0x4354, 198, "Traditional Chinese"},
        {0x0407, "GE", 0x4547, 123, "German"},
        {0x0409, "EN", 0x4E45, 121, "English"},
        {0x040A, "SP", 0x5053, 124, "Spanish"},
        {0x040C, "FR", 0x5246, 122, "French"},
        {0x0410, "IT", 0x5449, 125, "Italian"},
        {0x0411, "JP", 0x504A, 196, "Japanese"},
        {0x0412, "KR", 0x524B, 195, "Korean"},
        {0x0416, "PT", 0x5450, 194, "Portuguese"},
        {0x0804, "SC", 0x4353, 197, "Simple Chinese"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(LangIdToCode(c.langId), c.value);
        // The value is the two letters as they lie in a header, first letter in the low byte.
        EXPECT_EQ(c.value & 0xFF, static_cast<BYTE>(c.code[0]));
        EXPECT_EQ(c.value >> 8, static_cast<BYTE>(c.code[1]));
        EXPECT_EQ(LangCodeText(c.value), c.code);
        const LanguageEntry* byCode = FindLanguageByCode(c.value);
        ASSERT_NE(byCode, nullptr);
        EXPECT_EQ(byCode->dwLangId, c.langId);
        EXPECT_EQ(byCode->uNameStringId, c.stringId);
        EXPECT_STREQ(byCode->pszName, c.name);
    }
}

TEST(LanguagesTest, OtherIdentifiersHaveNoCode) {
    // 0x0C0A is Spanish of another region; the whole 32-bit value is compared, so 0x10409 is not
    // English.
    for (DWORD id : {0x0000u, 0x0C0Au, 0x0809u, 0x10409u, 0xFFFFFFFFu}) {
        EXPECT_EQ(LangIdToCode(id), 0) << std::hex << id;
        EXPECT_EQ(FindLanguageById(id), nullptr);
    }
    EXPECT_EQ(FindLanguageByCode(0), nullptr);
    EXPECT_EQ(FindLanguageByCode(0x5858), nullptr);  // "XX"
    EXPECT_EQ(LangCodeText(0), "");
    EXPECT_EQ(LangCodeText(0x5858), "XX");
    EXPECT_EQ(LangCodeText(0x0045), "E");
}

}  // namespace
