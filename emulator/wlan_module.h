// The WLAN module in the CF slot, as every handheld process sees it: its MAC address, the
// networks a scan finds, whether it holds a link, the names its network answers for addresses,
// the adapter's device power, and the failures a test asked for. Whether the module is powered
// at all is the profile's `wlan_power` ("nCF_CD", Wlanswitch).
//
// Kept in "wlan.txt" of the state folder, a `key value` line each, and changed under a lock, so
// the handheld's `ctl wlan` commands, the device model (power manager, "SCP1:", host look-ups)
// and the vendor library in a program's process all see one module.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ce/ce.h"
#include "platform/ce/power.h"

namespace emulator {

// The adapter's power name (case does not matter).
inline constexpr char16_t kWlanAdapterPowerName[] =
    u"{98C5250D-C29A-4985-AE5F-AFE5367E5006}\\WLAGS46B1";
// The same adapter under the older driver's name STARG1, in either of the two power classes the
// suite's 802.11b pages ask with.
inline constexpr const char16_t* kWlanAdapterStargNames[] = {
    u"{98C5250D-C29A-4985-AE5F-AFE5367E5006}\\STARG1",
    u"{6BEAB08A-8914-42fd-B33F-61968B9AAB32}\\STARG1"};
// Whether the power manager knows `name` as the adapter (case does not matter).
bool IsWlanAdapterPowerName(std::u16string_view name);

struct WlanSettings {
    std::array<std::uint8_t, 6> mac{0x00, 0x02, 0x2D, 0x4A, 0x5B, 0x6C};
    unsigned networks = 2;  // what a scan finds
    bool link = true;       // associated: the network answers host look-ups
    CEDEVICE_POWER_STATE adapter = D0;  // while the module is powered
    std::map<std::string, unsigned> failures;  // function or device -> calls still to fail
    std::map<std::uint32_t, std::string> hosts;  // IPv4 (as written a.b.c.d, host order) -> name
    unsigned switched = 0;  // Wlanswitch starts since the OS started
};

// What may fail: the library's five functions and the MAC query of "SCP1".
bool WlanFailure(std::string_view name);
// The names for a message.
std::string WlanFailureNames();

class WlanModule {
  public:
    explicit WlanModule(std::filesystem::path stateDir) : file_(std::move(stateDir) / "wlan.txt") {}

    // The settings (the defaults when the file is not there yet); false with a message when the
    // file cannot be read or holds a bad line.
    bool Load(WlanSettings* out, std::string* error) const;
    // Reads, changes and writes the settings as one step among all processes.
    bool Update(const std::function<void(WlanSettings&)>& change, std::string* error) const;
    // Whether this call of `name` is to fail: takes one of the failures asked for.
    bool TakeFailure(std::string_view name) const;

  private:
    std::filesystem::path file_;
};

std::string FormatWlan(const WlanSettings& s);
bool ParseWlan(std::string_view text, WlanSettings* out, std::string* error);
// "0011223344aa" or "00:11:22:33:44:aa" (also with "-" or "."); none when it is no MAC address.
std::optional<std::array<std::uint8_t, 6>> ParseMac(std::string_view text);
// "10.0.0.5" in host order; none when it is no dotted IPv4 address of four numbers 0-255.
std::optional<std::uint32_t> ParseIpv4(std::string_view text);

}  // namespace emulator
