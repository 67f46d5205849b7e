#include "device/tests/common/wlan_card.h"

#include <cstdio>
#include <vector>

#include "device/tests/common/result_store.h"
#include "platform/ce/ce.h"
#include "platform/ce/hosts.h"
#include "platform/core/le.h"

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

std::optional<std::array<BYTE, 6>> QueryAdapterMac() {
    HANDLE device =
        CreateFileW(kWlanDriverDevice, 0, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (device == INVALID_HANDLE_VALUE) return std::nullopt;
    // The query block: the OID, a null device name, then where the data area starts (the
    // driver answers into the output buffer).
    BYTE query[16] = {};
    le::Put32(query, kOidCurrentAddress);
    BYTE data[128] = {};
    DWORD returned = 0;
    const BOOL answered = DeviceIoControl(device, kScpMacQuery, query, sizeof query, data,
                                          sizeof data, &returned, nullptr);
    CloseHandle(device);
    // Only an answer that holds the whole address counts: no stale bytes are shown as one.
    if (answered != TRUE || returned < 6) return std::nullopt;
    std::array<BYTE, 6> mac{};
    for (std::size_t i = 0; i < mac.size(); ++i) mac[i] = data[i];
    return mac;
}

std::u16string MacText(const std::array<BYTE, 6>& mac) {
    char text[18];
    std::snprintf(text, sizeof text, "%02x-%02x-%02x-%02x-%02x-%02x", mac[0], mac[1], mac[2],
                  mac[3], mac[4], mac[5]);
    return std::u16string(text, text + 17);
}

bool CheckLinkByReverseLookup(const char* ipText) {
    // No address, or none assigned yet (0.0.0.0): nothing to ask the network about.
    if (ipText == nullptr || ipText[0] == '\0') return false;
    WSADATA data{};
    if (WSAStartup(0x0101, &data) != 0) return false;
    const DWORD address = inet_addr(ipText);
    const bool named =
        address != INADDR_NONE && address != 0 &&
        gethostbyaddr(reinterpret_cast<const char*>(&address), sizeof address, AF_INET) != nullptr;
    WSACleanup();
    return named;
}
