// The handheld's registry as a control command acts on it, so that a person (or a test) can put
// in the values a program reads from the device's configuration (an adapter's TCP/IP settings):
//
//   reg get KEY NAME                 "ok type=dword value=N" or "ok type=sz value=TEXT"
//   reg set KEY NAME dword N         N decimal or 0x hexadecimal; creates the key when it is absent
//   reg set KEY NAME sz TEXT...      the words after sz, joined by one blank each
//   reg delete KEY [NAME]            the value, or the key with what is under it
//
// KEY is a path under HKEY_LOCAL_MACHINE (HKLM\ in front is allowed), with "\" or "/" between its
// parts: "Comm\Zoraz1\Parms\TcpIp" or Comm/Zoraz1/Parms/TcpIp.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace emulator {

// Runs a reg command; nothing when `words` is not one.
std::optional<std::string> RegistryCommand(const std::vector<std::string>& words);

}  // namespace emulator
