#include "device/tests/common/wlan_card.h"

#include <vector>

#include "device/tests/common/result_store.h"
#include "platform/ce/ce.h"

DWORD ReadCardDetect() {
    CRegistryKey key;
    DWORD value = 0;
    if (key.Open(HKEY_LOCAL_MACHINE, kCardDetectKey)) key.QueryDWORD(u"nCF_CD", &value);
    return value;
}

bool StartRadioTool() {
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(kRadioTool, u"", nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr,
                        &pi))
        return false;
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    return true;
}

std::optional<std::u16string> ReadRegistryText(HKEY key, LPCWSTR name, DWORD maxBytes) {
    std::vector<WCHAR> buffer(maxBytes / sizeof(WCHAR) + 1, 0);
    const DWORD room = static_cast<DWORD>((buffer.size() - 1) * sizeof(WCHAR));
    DWORD type = 0, size = room;
    if (!key ||
        RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()),
                         &size) != ERROR_SUCCESS ||
        type != REG_SZ || size > room)
        return std::nullopt;
    // The text ends at its terminator, or with the bytes that came when it has none.
    std::u16string text(buffer.data(), size / sizeof(WCHAR));
    if (auto nul = text.find(u'\0'); nul != std::u16string::npos) text.resize(nul);
    return text;
}
