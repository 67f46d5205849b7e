#include "desktop/setup/pages/page_texts.h"

#include <algorithm>
#include <mutex>

#include "desktop/setup/package/languages.h"
#include "desktop/setup/wizard/setup_resources.h"
#include "desktop/setup/wizard/text_format.h"
#include "platform/core/text.h"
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
    std::string radio = radioModel ? ui::LoadTextA(IDS_MODEL_RADIO) : std::string();
    return FormatStringTableText(ui::LoadTextA(IDS_MODEL_FORMAT), {radio});
}

std::string DeviceRomVersionText(const PdaInfo& pda) {
    RegisterPageTexts();
    std::string name = platform::WideToAnsi(platform::WideFromSlot(pda.szRomName, 20));
    std::string version = platform::WideToAnsi(platform::WideFromSlot(pda.szRomVersion, 20));
    return FormatStringTableText(ui::LoadTextA(IDS_ROM_VERSION), {name, version});
}

std::string OsNameText(DWORD osMajor) {
    RegisterPageTexts();
    return ui::LoadTextA(osMajor == 3 ? IDS_OS_2002 : osMajor == 4 ? IDS_OS_2003 : IDS_OS_OTHER);
}

std::string LanguageNameText(DWORD langId) {
    RegisterPageTexts();
    const LanguageEntry* e = FindLanguageById(langId);
    if (!e) return {};
    return FormatStringTableText(ui::LoadTextA(IDS_LANGUAGE_FORMAT),
                                 {ui::LoadTextA(e->uNameStringId)});
}

int ProgressPercent(DWORD done, DWORD total) {
    if (total == 0) return 0;
    std::uint64_t p = std::uint64_t{done} * 100 / total;
    return static_cast<int>(std::min<std::uint64_t>(p, 100));
}

std::string SpinnerText(DWORD step) {
    static constexpr char kSteps[4] = {'\\', '|', '/', '-'};
    return std::string("...") + kSteps[step % 4];
}
