// The languages the update package knows: the handheld's language identifier, the two-letter code
// that image headers and "setup.ini" keys carry, and the name the pages show.
//
// A code is kept in memory as the 16-bit little-endian value of its two letters ("EN" is 0x4E45),
// the way it lies at offset 33 of an image header. The names are texts of Setup's string table; a
// language's resource module may translate them, so the table keeps the string id beside the
// English text that applies when no resource module is loaded.
#pragma once

#include <array>
#include <string>

#include "platform/core/types.h"

struct LanguageEntry {
    DWORD dwLangId;       // the handheld's language identifier
    char achCode[2];      // the two letters, e.g. 'E', 'N'
    WORD wCode;           // the same two letters as a 16-bit little-endian value
    UINT uNameStringId;   // string-table id of the name shown
    const char* pszName;  // the English text of that string
};

inline constexpr std::array<LanguageEntry, 10> kLanguageTable = {{
    {0x0404, {'T', 'C'}, 0x4354, 198, "Traditional Chinese"},
    {0x0407, {'G', 'E'}, 0x4547, 123, "German"},
    {0x0409, {'E', 'N'}, 0x4E45, 121, "English"},
    {0x040A, {'S', 'P'}, 0x5053, 124, "Spanish"},
    {0x040C, {'F', 'R'}, 0x5246, 122, "French"},
    {0x0410, {'I', 'T'}, 0x5449, 125, "Italian"},
    {0x0411, {'J', 'P'}, 0x504A, 196, "Japanese"},
    {0x0412, {'K', 'R'}, 0x524B, 195, "Korean"},
    {0x0416, {'P', 'T'}, 0x5450, 194, "Portuguese"},
    {0x0804, {'S', 'C'}, 0x4353, 197, "Simple Chinese"},
}};

// The 16-bit code of a language identifier (compared as the whole 32-bit value), 0 when the
// identifier is not one of the ten.
WORD LangIdToCode(DWORD langId);

// The table entry of an identifier or of a 16-bit code; null when there is none.
const LanguageEntry* FindLanguageById(DWORD langId);
const LanguageEntry* FindLanguageByCode(WORD code);

// The two letters of a code as text ("EN"); empty for 0. A code outside the table still gives its
// two bytes, so a page can show what an image header carries.
std::string LangCodeText(WORD code);
