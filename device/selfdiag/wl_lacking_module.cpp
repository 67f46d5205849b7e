// A vendor library for the Wireless tab's tests: "WAAGS46.DLL" lacking one of the five functions
// the tab calls (LACKS_<name> leaves it out; the build makes one library per function). The others
// answer at once, as a powered module with three networks in range whose results all come, and
// the MAC 02:00:5e:10:20:30.
#include <cstdint>

extern "C" {

#ifndef LACKS_WLConnect
std::uint32_t WLConnect() {
    return 0;
}
#endif

#ifndef LACKS_WLDisconnect
std::uint32_t WLDisconnect() {
    return 0;
}
#endif

#ifndef LACKS_WLOwnMACAddressGet
std::uint32_t WLOwnMACAddressGet(std::uint8_t* mac) {
    const std::uint8_t own[6] = {0x02, 0x00, 0x5E, 0x10, 0x20, 0x30};
    for (int i = 0; i < 6; ++i) mac[i] = own[i];
    return 0;
}
#endif

#ifndef LACKS_WLScanNetworkGet
std::uint32_t WLScanNetworkGet(std::uint32_t* count) {
    *count = 3;
    return 0;
}
#endif

#ifndef LACKS_WLScanNetworkResultGet
std::uint32_t WLScanNetworkResultGet(std::uint8_t*, std::uint32_t index) {
    return index >= 1 && index <= 3 ? 0 : 6;
}
#endif

}  // extern "C"
