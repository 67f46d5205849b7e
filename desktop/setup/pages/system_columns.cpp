/*
 * Produces the texts for the device and image columns: model, ROM, OS and language, formatted from
 * resource strings. The public functions that load strings register the page resources first, so
 * that LoadTextA finds them. Device values come from PdaInfo's wide slots converted to ANSI, and
 * from CeGetVersionEx. Image values come from RomImageHeader's fixed-width char fields.
 */
#include "desktop/setup/pages/system_columns.h"

#include <cstring>

#include "desktop/setup/package/languages.h"
#include "desktop/setup/pages/page_resources.h"
#include "desktop/setup/wizard/wizard_common.h"
#include "platform/core/text.h"
#include "platform/rapi/rapi.h"
#include "platform/ui/resources.h"

namespace {

// The length stops at max or at the first NUL, whichever comes first, so a field that fills its
// whole width is not read past its end.
std::string Fixed(const char* text, std::size_t max) {
    std::size_t n = 0;
    while (n < max && text[n] != '\0') ++n;
    return std::string(text, n);
}

std::string Ansi(const WCHAR* slot, std::size_t chars) {
    return platform::WideToAnsi(platform::WideFromSlot(slot, chars));
}

// An unknown language, meaning a null entry, gives an empty string.
std::string LanguageText(const LanguageEntry* entry) {
    if (!entry) return {};
    return FormatTextValues(ui::LoadTextA(IDS_LANGUAGE_FORMAT),
                            {ui::LoadTextA(entry->uNameStringId)});
}

}  // namespace

bool IsRadioDevice(const PdaInfo& pda) {
    // Only an exact match of the whole flag word counts as a radio model.
    return pda.dwComboFlag == kComboFlagRadioModel;
}

std::string ModelText(bool radioModel) {
    RegisterPageResources();
    // A model without a radio gets an empty string in the format's place.
    return FormatTextValues(ui::LoadTextA(IDS_MODEL_FORMAT),
                            {radioModel ? ui::LoadTextA(IDS_RADIO_MODEL) : std::string()});
}

std::string DeviceRomText(const PdaInfo& pda) {
    RegisterPageResources();
    return FormatTextValues(ui::LoadTextA(IDS_DEVICE_ROM_FORMAT),
                            {Ansi(pda.szRomName, 20), Ansi(pda.szRomVersion, 20)});
}

std::string OsTextForMajor(DWORD osMajor) {
    RegisterPageResources();
    // An OS major of 3 maps to IDS_OS_2002 and 4 to IDS_OS_2003; any other value maps to
    // IDS_OS_OTHER.
    return ui::LoadTextA(osMajor == 3 ? IDS_OS_2002 : osMajor == 4 ? IDS_OS_2003 : IDS_OS_OTHER);
}

std::string OsTextForGeneration(BYTE generation) {
    RegisterPageResources();
    // Generations 0 and 2 map to IDS_OS_2002 and 3 to IDS_OS_2003; any other value maps to
    // IDS_OS_OTHER.
    UINT id = generation == 0 || generation == 2 ? IDS_OS_2002
              : generation == 3                  ? IDS_OS_2003
                                                 : IDS_OS_OTHER;
    return ui::LoadTextA(id);
}

std::string DeviceOsText() {
    CEOSVERSIONINFO version{};
    version.dwOSVersionInfoSize = sizeof version;
    // When the version query fails, major 0 is passed, which gives the IDS_OS_OTHER text.
    if (!CeGetVersionEx(&version)) return OsTextForMajor(0);
    return OsTextForMajor(version.dwMajorVersion);
}

std::string LanguageTextForId(DWORD langId) {
    RegisterPageResources();
    return LanguageText(FindLanguageById(langId));
}

std::string LanguageTextForCode(WORD code) {
    RegisterPageResources();
    return LanguageText(FindLanguageByCode(code));
}

std::string ImageRomText(const RomImageHeader& header) {
    const LanguageEntry* lang = FindLanguageByCode(header.LangCode());
    // The format is a literal and no resource is loaded here: a name "ABC1" with version "2.0"
    // gives "ABC1 (2.0" plus the language code text, then ")". An unknown language code adds
    // nothing.
    return FormatTextValues("%s (%s%s)", {Fixed(header.achRomName, sizeof header.achRomName),
                                          Fixed(header.achRomVersion, sizeof header.achRomVersion),
                                          lang ? LangCodeText(lang->wCode) : std::string()});
}

void CutBackupRomName(RomImageHeader* header) {
    // When the fourth character is 'W', everything from index 3 onward is zeroed, so "ABCW12"
    // becomes "ABC".
    if (header->achRomName[3] == 'W')
        std::memset(header->achRomName + 3, 0, sizeof header->achRomName - 3);
}
