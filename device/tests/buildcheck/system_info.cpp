/*
 * Derives the values Buildcheck reports from raw handheld figures: a language name by table
 * lookup, the clock in MHz from the clock register, size classes from memory figures and flash
 * identifiers, and a flash range's checksum. Every function is stateless and searches constant
 * tables linearly. RomChecksum vets the range with the platform before RomChecksumOf sees its
 * bytes.
 */
#include "device/tests/buildcheck/system_info.h"

#include "platform/ce/ce.h"

namespace {

// One row covers a primary language and an inclusive range of its sublanguages. A primary can have
// several rows with disjoint ranges, as Croatian and Serbian share 0x1A.
struct LanguageRow {
    WORD primary;
    WORD firstSub;
    WORD lastSub;
    const char16_t* name;
};

// The names exactly as the handheld's table keeps them.
constexpr LanguageRow kLanguages[] = {
    {0x01, 1, 16, u"Arabic"},     {0x02, 1, 1, u"Bulgaria"},    {0x03, 1, 1, u"Catalan"},
    {0x04, 1, 5, u"Chinese"},     {0x05, 1, 1, u"Czech"},       {0x06, 1, 1, u"Danish"},
    {0x07, 1, 5, u"German"},      {0x08, 1, 1, u"Greek"},       {0x09, 1, 13, u"English"},
    {0x0A, 1, 20, u"Spanish"},    {0x0B, 1, 1, u"Finnish"},     {0x0C, 1, 6, u"French"},
    {0x0D, 1, 1, u"Hebrew"},      {0x0E, 1, 1, u"Hungarian"},   {0x0F, 1, 1, u"Icelandic"},
    {0x10, 1, 2, u"Italian"},     {0x11, 1, 1, u"Jananese"},    {0x12, 1, 1, u"Korean"},
    {0x13, 1, 2, u"Dutch"},       {0x14, 1, 2, u"Norwegian"},   {0x15, 1, 1, u"Polish"},
    {0x16, 1, 2, u"Portuguese"},  {0x18, 1, 1, u"Romanian"},    {0x19, 1, 1, u"Russian"},
    {0x1A, 1, 1, u"Croatian"},    {0x1A, 2, 3, u"Serbian"},     {0x1B, 1, 1, u"Slovak"},
    {0x1C, 1, 1, u"Albanian"},    {0x1D, 1, 2, u"Swedish"},     {0x1E, 1, 1, u"Thai"},
    {0x1F, 1, 1, u"Turkish"},     {0x20, 1, 2, u"Urdu"},        {0x21, 1, 1, u"Indonesian"},
    {0x22, 1, 1, u"Ukrainian"},   {0x23, 1, 1, u"Belarusian"},  {0x24, 1, 1, u"Slovenian"},
    {0x25, 1, 1, u"Estonian"},    {0x26, 1, 1, u"Latvian"},     {0x27, 1, 1, u"Lithuanian"},
    {0x27, 2, 2, u"Classic Lithuanian"},                        {0x29, 1, 1, u"Farsi"},
    {0x2A, 1, 1, u"Vietnamese"},  {0x2B, 1, 1, u"Armenian"},    {0x2C, 1, 2, u"Azeri"},
    {0x2D, 1, 1, u"Basque"},      {0x2F, 1, 1, u"Macedonian"},  {0x36, 1, 1, u"Afrikaans"},
    {0x37, 1, 1, u"Georgian"},    {0x38, 1, 1, u"Faeroese"},    {0x39, 1, 1, u"Hindi"},
    {0x3E, 1, 2, u"Malay"},       {0x40, 1, 1, u"Kyrgyz"},      {0x41, 1, 1, u"Swahili"},
    {0x43, 1, 2, u"Uzbek"},       {0x44, 1, 1, u"Tatar"},       {0x46, 1, 1, u"Punjabi"},
    {0x47, 1, 1, u"Gujatati"},    {0x4A, 1, 1, u"Telgu"},       {0x4B, 1, 1, u"Kannada"},
    {0x4E, 1, 1, u"Marathi"},     {0x4F, 1, 1, u"Sanskrit"},    {0x50, 1, 1, u"Mongolain"},
    {0x57, 1, 1, u"Konkani"},
};

constexpr DWORD kKnownFlashIds[] = {0x880B880B, 0x880C880C, 0x880D880D, 0x880E880E,
                                    0x880F880F, 0x88108810, 0x88118811, 0x88128812,
                                    0x88138813, 0x88148814, 0x88158815, 0x88168816};
constexpr DWORD kLargeFlashIds[] = {0x880D880D, 0x88108810, 0x88138813, 0x88168816};

}  // namespace

std::optional<std::u16string> LanguageName(LANGID language) {
    // The primary sits in the low 10 bits and the sublanguage above them: 0x0409 gives primary
    // 0x09 and sub 1, which falls in English's 1 to 13. No row starts below 1, so sublanguage 0
    // never matches.
    const WORD primary = language & 0x3FF;
    const WORD sub = language >> 10;
    for (const LanguageRow& row : kLanguages)
        if (row.primary == primary && sub >= row.firstSub && sub <= row.lastSub) return row.name;
    return std::nullopt;
}

DWORD CpuMhzFromCccr(DWORD cccr) {
    const DWORD l = cccr & 0x1F;
    const DWORD twoN = (cccr >> 7) & 0x7;
    // The product is formed before halving, so an odd product loses only the half. L 27 with 2N 2
    // (cccr 0x11B) gives 27 x 2 x 13 / 2 = 351; L or 2N of 0 gives 0.
    return l * twoN * 13 / 2;
}

std::u16string MemoryClass(std::uint64_t storeFreeMb, std::uint64_t physicalMb) {
    // The boundary goes up: 20 + 11 = 31 is "32MB", and 20 + 12 = 32 is "64MB".
    return storeFreeMb + physicalMb < 32 ? u"32MB" : u"64MB";
}

bool IsKnownFlashId(DWORD id) {
    for (DWORD known : kKnownFlashIds)
        if (id == known) return true;
    return false;
}

bool IsLargeFlashId(DWORD id) {
    for (DWORD large : kLargeFlashIds)
        if (id == large) return true;
    return false;
}

DWORD RomChecksumOf(std::span<const std::uint8_t> bytes) {
    std::uint8_t sum = 0, x = 0;
    // Rounds down to whole words: 7 bytes use only the first 4, and 3 or fewer give the empty
    // checksum 0.
    const std::size_t whole = bytes.size() / 4 * 4;
    for (std::size_t i = 0; i < whole; ++i) {
        sum = static_cast<std::uint8_t>(sum + bytes[i]);
        x = static_cast<std::uint8_t>(x ^ bytes[i]);
    }
    // Both values wrap at 256, so the result is at most 255255. Bytes 1, 2, 3, 4 give sum 10 and
    // xor 4, so 10004.
    return DWORD{sum} * 1000 + x;
}

std::optional<DWORD> RomChecksum(DWORD start, DWORD length) {
    // Only a range the flash holds whole is read.
    const auto area = ce::FindArea(start, length);
    // Fails when FindArea finds no area for the range, or finds one that is not flash, before any
    // byte is read.
    if (!area || area->kind != ce::AreaKind::Flash) return std::nullopt;
    const auto view = ce::FlashView(start, length);
    // A view shorter than asked for is refused rather than checksummed in part.
    if (view.size() != length) return std::nullopt;
    return RomChecksumOf(view);
}
