// What the suite's programs that look at the WLAN module in the CF slot share (Veta's radio pages
// and the Wireless test): the card-detect value, the radio tool that switches the module's power,
// the bounded reading of the adapter's registry texts, the adapter's MAC address through its
// driver and the link check by a reverse host look-up.
//
//     if (ReadCardDetect() == 1) StartRadioTool();   // no card seen: power the module
//     auto ip = ReadRegistryText(key, u"DhcpIPAddress", 50);
//     if (auto mac = QueryAdapterMac()) ...;         // all six bytes, or none
//     bool linked = CheckLinkByReverseLookup("10.0.0.5");
#pragma once

#include <array>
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

// The adapter's MAC address as its driver "SCP1:" answers the current-address query
// (DeviceIoControl kScpMacQuery, the OID kOidCurrentAddress); none when the device does not open,
// the driver does not answer TRUE, or the answer is not a whole address.
inline constexpr const char16_t* kWlanDriverDevice = u"SCP1:";
inline constexpr DWORD kScpMacQuery = 0x00120804;
inline constexpr DWORD kOidCurrentAddress = 0x01010102;
std::optional<std::array<BYTE, 6>> QueryAdapterMac();
// The address as the pages show it: six lower-case hex pairs joined by '-' ("00-11-22-aa-bb-cc").
std::u16string MacText(const std::array<BYTE, 6>& mac);

// The link check: true when the network names the IPv4 address `ipText` ("a.b.c.d") by a reverse
// look-up. No text, an empty one, one that is no address and 0.0.0.0 (none assigned yet) are never
// looked up; no sockets or no name is false. The sockets are given back before it returns.
bool CheckLinkByReverseLookup(const char* ipText);
