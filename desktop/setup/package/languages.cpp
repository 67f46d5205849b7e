/*
 * Looks up the language table by a linear scan, either by identifier or by 16-bit code, and turns
 * a code back into its two letters, low byte first. A code of 0 stands for no language.
 */
#include "desktop/setup/package/languages.h"

const LanguageEntry* FindLanguageById(DWORD langId) {
    for (const LanguageEntry& e : kLanguageTable) {
        if (e.dwLangId == langId) return &e;
    }
    return nullptr;
}

const LanguageEntry* FindLanguageByCode(WORD code) {
    if (code == 0) return nullptr;
    for (const LanguageEntry& e : kLanguageTable) {
        if (e.wCode == code) return &e;
    }
    return nullptr;
}

WORD LangIdToCode(DWORD langId) {
    const LanguageEntry* e = FindLanguageById(langId);
    return e ? e->wCode : 0;
}

std::string LangCodeText(WORD code) {
    if (code == 0) return {};
    std::string text;
    // 0x0045 gives "E": a zero byte is dropped, not kept as a NUL.
    for (char c : {static_cast<char>(code & 0xFF), static_cast<char>(code >> 8)}) {
        if (c != '\0') text += c;
    }
    return text;
}
