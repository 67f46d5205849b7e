// What the suite's programs that look at the WLAN module in the CF slot share (Veta's radio pages
// and the Wireless test): the card-detect value, the radio tool that switches the module's power,
// and the bounded reading of the adapter's registry texts.
//
//     if (ReadCardDetect() == 1) StartRadioTool();   // no card seen: power the module
//     auto ip = ReadRegistryText(key, u"DhcpIPAddress", 50);
#pragma once

#include <optional>
#include <string>

#include "platform/core/types.h"
#include "platform/registry/registry.h"

// HKEY_LOCAL_MACHINE key of the CF slot's card detection: "nCF_CD" 1 means no card, which is how
// the WLAN module looks while it is switched off.
inline constexpr const char16_t* kCardDetectKey = u"Drivers\\BuiltIn\\PCMCIA";
// The radio tool: each start toggles the WLAN module's power.
inline constexpr const char16_t* kRadioTool = u"\\Windows\\Wlanswitch.exe";

// "nCF_CD" as it stands; 0 (a card present) when the key or the value cannot be read.
DWORD ReadCardDetect();
// Starts the radio tool with an empty command line, without waiting for it; whether it started.
bool StartRadioTool();

// A text value of type REG_SZ from an open key that fits in `maxBytes` bytes (the terminator
// included when it has one: a value of exactly `maxBytes` bytes without one reads whole). None
// for no key, a value that is missing, of another type or longer.
std::optional<std::u16string> ReadRegistryText(HKEY key, LPCWSTR name, DWORD maxBytes);
