/*
 * Keeps the module instance handle and provides the input helpers for the exports. The handle
 * comes from DllMain, which the load-time constructor and unload-time destructor call with the
 * module's base address, found through dladdr. InputText reads a block as little-endian UTF-16 up
 * to its first NUL, and IsAllInput compares that text with "ALL".
 */
#include <dlfcn.h>

#include "device/agents/zelk_invoke.h"
#include "platform/core/memory.h"

namespace zelk {

void* g_hInstance = nullptr;

void ReleaseInput(DWORD cbInput, BYTE* pInput) {
    if (pInput && cbInput && !IsBadReadPtr(pInput, cbInput)) LocalFree(pInput);
}

bool InputText(DWORD cbInput, const BYTE* pInput, std::u16string* text) {
    if (!pInput || cbInput < 2 || IsBadReadPtr(pInput, cbInput)) return false;
    std::u16string t;
    // Reads pairs, so an odd last byte is never read. For example, 'A',0,'L',0,'L',0,0,0 gives
    // "ALL". On false, *text is left as it was.
    for (DWORD i = 0; i + 1 < cbInput; i += 2) {
        auto c = static_cast<char16_t>(pInput[i] | (pInput[i + 1] << 8));
        if (c == u'\0') {
            *text = std::move(t);
            return true;
        }
        t.push_back(c);
    }
    return false;  // no NUL inside the block: not a text
}

bool IsAllInput(DWORD cbInput, const BYTE* pInput) {
    std::u16string t;
    return InputText(cbInput, pInput, &t) && t == u"ALL";
}

}  // namespace zelk

namespace {

constexpr DWORD kProcessAttach = 1;
constexpr DWORD kProcessDetach = 0;

// The loader's entry and exit call the module entry as the handheld's loader would.
void* OwnBase() {
    Dl_info info{};
    // dladdr on DllMain's own address gives the base of the module that contains it, which stands
    // in for the handheld's instance handle.
    if (::dladdr(reinterpret_cast<void*>(&DllMain), &info)) return info.dli_fbase;
    return nullptr;
}

__attribute__((constructor)) void ModuleLoaded() {
    DllMain(OwnBase(), kProcessAttach, nullptr);
}
__attribute__((destructor)) void ModuleUnloaded() {
    DllMain(OwnBase(), kProcessDetach, nullptr);
}

}  // namespace

extern "C" BOOL DllMain(void* hInstance, DWORD, void*) {
    zelk::g_hInstance = hInstance;
    return TRUE;
}
