// The handheld's Bluetooth radio as the emulated device keeps it: one small text file of the
// state folder, "bluetooth.txt", that `handheld ctl bt` changes, the shell's tray window switches
// and counts, and the Bluetooth SDK stand-in (BtSdkCE30.dll) reads in every handheld program.
//
//   radio=1              the radio is on (0: off)
//   tray=1               the shell shows the stack's tray window "WCE_BTTRAY"
//   address=000A3A123456 the handheld's own Bluetooth address, 12 hexadecimal digits
//   com=8                the virtual COM port a serial-port connection gets ("COM8:")
//   hold=0               1: a started inquiry does not finish until it is 0 again
//   fail_local=0         the next N local-address reads fail ("always": every one)
//   fail_inquiry=0       the next N inquiries are refused ("always": every one)
//   peer=AABBCCDDEEFF echo   a device in range, in the order it came; its serial-port service:
//                        none, echo, silent, garbled, refuse or drop
//   tray_status=0 tray_on=0 tray_off=0   the tray messages received
//   inquiries=0 refused=0                the inquiries started and refused
//   spp_received=0       the bytes the devices' serial-port services received
//
// Changes are made under an exclusive lock of the file (Modify), reads under a shared one, so
// the handheld, its shell and its programs never see half of a change. A file that is missing
// reads as the defaults; a line that is not understood is skipped.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace emulator::bt {

using Address = std::array<std::uint8_t, 6>;

// What a device's serial-port (SPP) server does with a connection.
enum class Spp {
    None,     // no serial-port service: a connection fails
    Echo,     // sends back every byte it gets
    Silent,   // connects and never answers
    Garbled,  // sends back what it gets, each byte changed
    Refuse,   // refuses the connection
    Drop,     // connects, then drops the link at the first byte it gets
};

struct Peer {
    Address address{};
    Spp spp = Spp::None;
    bool operator==(const Peer&) const = default;
};

// A failure injected by a count: 0 none, N the next N calls, kAlways every call.
inline constexpr unsigned kAlways = 0xFFFFFFFFu;

struct State {
    bool radio = true;
    bool tray = true;
    Address address{0x00, 0x0A, 0x3A, 0x12, 0x34, 0x56};
    unsigned com = 8;
    bool hold = false;
    unsigned failLocal = 0;
    unsigned failInquiry = 0;
    std::vector<Peer> peers;
    unsigned trayStatus = 0;
    unsigned trayOn = 0;
    unsigned trayOff = 0;
    unsigned inquiries = 0;
    unsigned refused = 0;
    unsigned sppReceived = 0;
    bool operator==(const State&) const = default;
};

inline constexpr unsigned kMaxCom = 65535;  // the SDK reports the port in 16 bits

std::string FormatState(const State& s);
// Reads the text; lines it does not understand are skipped.
State ParseState(std::string_view text);

// "000A3A123456", "00:0a:3a:12:34:56": twelve hexadecimal digits, with or without a ":" between
// the pairs; nothing for anything else.
std::optional<Address> ParseAddress(std::string_view text);
// Twelve upper-case digits, first byte first.
std::string AddressText(const Address& a);
std::string_view SppName(Spp spp);
std::optional<Spp> ParseSpp(std::string_view name);

// Takes one call's worth of an injected failure: true when this call fails.
bool TakeFailure(unsigned& count);

std::filesystem::path StateFile(const std::filesystem::path& stateDir);
// The state as it is now (the defaults when the file is missing or cannot be read).
State Load(const std::filesystem::path& stateDir);
// Changes the state under the file's lock; false with the reason when the file cannot be
// written. `change` may return false to leave the file as it was.
bool Modify(const std::filesystem::path& stateDir, const std::function<bool(State&)>& change,
            std::string* error = nullptr);

}  // namespace emulator::bt
