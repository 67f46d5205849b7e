// GetZLK62Info: tells the installer of the power applet update whether the handheld connected
// to this desktop is the model and revision the update is meant for.
//
// Each call opens its own remote-API connection (giving a handheld 2.5 s to answer), copies the
// agent ZELK62Invoke from beside this library onto the handheld, asks it for its TargetInfo,
// deletes it again and closes the connection. Nothing is shown and nothing is kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/core/types.h"

#define ZLK62_EXPORT __attribute__((visibility("default")))

// The results of IsTargetPDA.
inline constexpr int kNotTarget = 0;       // connected, but not the target (or the call failed)
inline constexpr int kIsTarget = 1;        // the handheld is the target
inline constexpr int kNoHandheld = 2;      // no handheld answered within 2.5 s
inline constexpr int kAgentNotCopied = 3;  // the agent could not be copied to the handheld
inline constexpr int kRapiError = 4;       // the connection could not be started, waited for,
                                           // made or closed

extern "C" {
// The three arguments are not used.
ZLK62_EXPORT int IsTargetPDA(DWORD reserved1, DWORD reserved2, DWORD reserved3);
}

// The agent's file name beside this library, and where it goes on the handheld.
inline constexpr char kAgentFileName[] = "ZELK62INVOKE.dll";
inline constexpr char16_t kAgentDevicePath[] = u"\\Windows\\ZELK62Invoke.DLL";
inline constexpr char16_t kAgentModule[] = u"ZELK62Invoke";
inline constexpr char16_t kAgentExport[] = u"GetZELK62Info";

// The identity the update is meant for.
inline constexpr char16_t kTargetOemInfo[] = u"Vesk Zelk K62";
inline constexpr char16_t kTargetRomName[] = u"A06";
inline constexpr DWORD kRadioModelBits = 0xF000;

// Whether an agent answer names the target: a whole TargetInfo (at least 204 bytes; more are not
// read) with the model text, the ROM name (both exact) and a radio model's platform identifier.
// A missing or short answer is never the target.
bool IsTargetAnswer(const BYTE* answer, std::size_t size);

// The agent's desktop path: the folder this library was loaded from (made absolute when it was
// loaded) plus kAgentFileName ("" when unknown).
std::string AgentDesktopPath();
