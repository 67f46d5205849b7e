/*
 * Builds the texts that describe the handheld and an image or backup from string-table formats,
 * along with progress percentages and the spinner. Every function that loads a string-table text
 * registers the shared texts first, so none needs registration done beforehand.
 */
#include "desktop/setup/pages/page_texts.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "desktop/setup/package/languages.h"
#include "desktop/setup/wizard/setup_resources.h"
#include "desktop/setup/wizard/text_format.h"
#include "platform/core/text.h"
#include "platform/rapi/rapi.h"
#include "platform/ui/resources.h"

void RegisterPageTexts() {
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterSetupResources();  // the language names
        ui::RegisterStrings({
            {IDS_MODEL_RADIO, u"(802.11b && Bluetooth)"},
            {IDS_MODEL_FORMAT, u"Vesk Zelk K62 %s"},
            {IDS_ROM_VERSION, u"%ls (%ls)"},
            {IDS_LANGUAGE_FORMAT, u"%s"},
            {IDS_OS_2002, u"Microsoft POCKET PC 2002"},
            {IDS_OS_2003, u"Microsoft POCKET PC 2003"},
            {IDS_OS_OTHER, u"Microsoft POCKET PC "},
            {IDS_RIS_FILTER, u"ROM Image Saved File(*.RIS)|*.RIS||"},
        });
    });
}

std::string ModelText(bool radioModel) {
    RegisterPageTexts();
    // The non-radio model fills the format's %s with an empty string, which leaves the trailing
    // space.
    std::string radio = radioModel ? ui::LoadTextA(IDS_MODEL_RADIO) : std::string();
    return FormatStringTableText(ui::LoadTextA(IDS_MODEL_FORMAT), {radio});
}

std::string DeviceRomVersionText(const PdaInfo& pda) {
    RegisterPageTexts();
    // Both fields are 20-wide slots read as wide text, then converted to ANSI for the format.
    std::string name = platform::WideToAnsi(platform::WideFromSlot(pda.szRomName, 20));
    std::string version = platform::WideToAnsi(platform::WideFromSlot(pda.szRomVersion, 20));
    return FormatStringTableText(ui::LoadTextA(IDS_ROM_VERSION), {name, version});
}

std::string OsNameText(DWORD osMajor) {
    RegisterPageTexts();
    // Major 3 maps to the 2002 text and 4 to the 2003 text; anything else, including 0, gets the
    // bare name.
    return ui::LoadTextA(osMajor == 3 ? IDS_OS_2002 : osMajor == 4 ? IDS_OS_2003 : IDS_OS_OTHER);
}

std::string LanguageNameText(DWORD langId) {
    RegisterPageTexts();
    const LanguageEntry* e = FindLanguageById(langId);
    // An id that the language table lacks yields an empty string rather than a formatted one.
    if (!e) return {};
    return FormatStringTableText(ui::LoadTextA(IDS_LANGUAGE_FORMAT),
                                 {ui::LoadTextA(e->uNameStringId)});
}

bool IsRadioDevice(const PdaInfo& pda) {
    return pda.dwComboFlag == kComboFlagRadioModel;
}

std::string OsNameTextForGeneration(BYTE generation) {
    RegisterPageTexts();
    // Generations 0 and 2 both show as 2002.
    UINT id = generation == 0 || generation == 2 ? IDS_OS_2002
              : generation == 3                  ? IDS_OS_2003
                                                 : IDS_OS_OTHER;
    return ui::LoadTextA(id);
}

std::string DeviceOsNameText() {
    CEOSVERSIONINFO version{};
    version.dwOSVersionInfoSize = sizeof version;
    // A failed call passes 0, which OsNameText maps to the bare name.
    if (!CeGetVersionEx(&version)) return OsNameText(0);
    return OsNameText(version.dwMajorVersion);
}

std::string LanguageNameTextForCode(WORD code) {
    RegisterPageTexts();
    const LanguageEntry* e = FindLanguageByCode(code);
    if (!e) return {};
    return FormatStringTableText(ui::LoadTextA(IDS_LANGUAGE_FORMAT),
                                 {ui::LoadTextA(e->uNameStringId)});
}

namespace {

std::string Fixed(const char* text, std::size_t max) {
    // Stops at max even without a terminator, so a full 8-character field such as "ABCDEFGH" is
    // read whole.
    std::size_t n = 0;
    while (n < max && text[n] != '\0') ++n;
    return std::string(text, n);
}

}  // namespace

std::string ImageRomVersionText(const RomImageHeader& header) {
    // As the handheld's own line shows its ROM: name and version. The language has a line of its
    // own.
    return FormatStringTableText("%s (%s)",
                                 {Fixed(header.achRomName, sizeof header.achRomName),
                                  Fixed(header.achRomVersion, sizeof header.achRomVersion)});
}

void CutBackupRomName(RomImageHeader* header) {
    // When index 3 is 'W', everything from there to the end of the field is zeroed, so "ZK6WEN"
    // reads as "ZK6".
    if (header->achRomName[3] == 'W')
        std::memset(header->achRomName + 3, 0, sizeof header->achRomName - 3);
}

int ProgressPercent(DWORD done, DWORD total) {
    if (total == 0) return 0;
    // The product is taken in 64 bits, so 0xFFFFFFFF * 100 cannot wrap. A done count past total,
    // such as 150 of 99 giving 151, is clamped to 100.
    std::uint64_t p = std::uint64_t{done} * 100 / total;
    return static_cast<int>(std::min<std::uint64_t>(p, 100));
}

std::string SpinnerText(DWORD step) {
    static constexpr char kSteps[4] = {'\\', '|', '/', '-'};
    return std::string("...") + kSteps[step % 4];
}
