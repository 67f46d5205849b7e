// The WLAN module's vendor library, as the handheld installs it: "\Windows\WAAGS46.DLL". It
// answers from the emulated module (wlan_module.h): the adapter must be powered (not D4), a
// caller connects before it asks, and a failure asked for with `ctl wlan fail FUNCTION N` fails
// that many calls. Every function answers 0 for success, else one of the codes below.
#include <atomic>
#include <cstring>

#include "emulator/wlan_module.h"
#include "platform/ce/ce.h"
#include "platform/ce/power.h"
#include "platform/ce/device_state.h"
#include "platform/core/le.h"

namespace {

constexpr DWORD kFailed = 1;         // a failure asked for
constexpr DWORD kAdapterOff = 2;     // no module, or the adapter is off (D4)
constexpr DWORD kNotConnected = 3;   // WLConnect first
constexpr DWORD kBadArgument = 4;    // a pointer missing
constexpr DWORD kBadRequest = 5;     // the request record is not one this library reads
constexpr DWORD kNoSuchNetwork = 6;  // an index outside 1..count

// The scan request: 32-bit 10, 32-bit 112 (its size), 32-bit 0, then 100 bytes.
constexpr DWORD kRequestKind = 10;
constexpr DWORD kRequestSize = 112;
constexpr DWORD kNameAt = 12;

std::atomic<int> g_connections{0};

emulator::WlanModule Module() {
    return emulator::WlanModule(ce::StateDir());
}

bool AdapterOn() {
    CEDEVICE_POWER_STATE state = D4;
    return GetDevicePower(emulator::kWlanAdapterPowerName, POWER_NAME, &state) == ERROR_SUCCESS &&
           state != D4;
}

// The checks every query makes, in order: the failure asked for, the adapter, the connection.
DWORD Ready(const char* function) {
    if (Module().TakeFailure(function)) return kFailed;
    if (!AdapterOn()) return kAdapterOff;
    if (g_connections.load() <= 0) return kNotConnected;
    return 0;
}

}  // namespace

extern "C" {

DWORD WLConnect() {
    if (Module().TakeFailure("WLConnect")) return kFailed;
    if (!AdapterOn()) return kAdapterOff;
    ++g_connections;
    return 0;
}

DWORD WLDisconnect() {
    if (Module().TakeFailure("WLDisconnect")) return kFailed;
    int n = g_connections.load();
    while (n > 0 && !g_connections.compare_exchange_weak(n, n - 1)) {
    }
    return n > 0 ? 0 : kNotConnected;
}

DWORD WLOwnMACAddressGet(BYTE* mac) {
    if (!mac) return kBadArgument;
    if (DWORD r = Ready("WLOwnMACAddressGet")) return r;
    emulator::WlanSettings s;
    if (!Module().Load(&s, nullptr)) return kAdapterOff;
    std::memcpy(mac, s.mac.data(), s.mac.size());
    return 0;
}

DWORD WLScanNetworkGet(DWORD* count) {
    if (!count) return kBadArgument;
    if (DWORD r = Ready("WLScanNetworkGet")) return r;
    emulator::WlanSettings s;
    if (!Module().Load(&s, nullptr)) return kAdapterOff;
    *count = s.networks;
    return 0;
}

DWORD WLScanNetworkResultGet(BYTE* request, DWORD index) {
    if (!request) return kBadArgument;
    if (le::Get32(request) != kRequestKind || le::Get32(request + 4) != kRequestSize ||
        le::Get32(request + 8) != 0)
        return kBadRequest;
    if (DWORD r = Ready("WLScanNetworkResultGet")) return r;
    emulator::WlanSettings s;
    if (!Module().Load(&s, nullptr)) return kAdapterOff;
    if (index < 1 || index > s.networks) return kNoSuchNetwork;
    // The network's name, within the record's 100 bytes.
    const std::string name = "ZELKNET" + std::to_string(index);
    std::memset(request + kNameAt, 0, kRequestSize - kNameAt);
    std::memcpy(request + kNameAt, name.data(), name.size());
    return 0;
}

}  // extern "C"
