// The 8-bit text files the Bluetooth diagnostic library writes and reads, as bytes: what goes into
// btid.txt, abtid.txt and master.txt, and what a reader takes out of them and of ServerID.txt.
// No file of these has a line end or a NUL; ServerID.txt has one server a line.
//
//   btid.txt     "btid:" + 12 upper-case hex digits (17 bytes), or "btid:Failed to read
//                Bluetooth ID" (32 bytes)
//   abtid.txt    "abtid:" + the devices found, newest first, 12 digits each, "," between;
//                "abtid:Piconet Search Failed" when no inquiry could start
//   master.txt   "s:ffgghhjjkk btid:" + the server's 12 digits (30 bytes), + " Failed" (37)
//   ServerID.txt "NAME:ADDRESS" lines (LF or CR LF), the address 12 hex digits of either case
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace linkprobe {

using Address = std::array<std::uint8_t, 6>;

inline constexpr std::string_view kBtidFailed = "btid:Failed to read Bluetooth ID";
inline constexpr std::string_view kAbtidFailed = "abtid:Piconet Search Failed";
inline constexpr std::string_view kEchoText = "ffgghhjjkk";

// Twelve upper-case hexadecimal digits, first byte first.
std::string AddressDigits(const Address& a);
std::string BtidText(const Address& local);
// "abtid:" and the entries (each 12 digits), joined by ",".
std::string AbtidText(const std::vector<std::string>& found);
std::string MasterText(const Address& server, bool passed);

// The address a btid.txt holds: the 12 hexadecimal digits at offset 5, nothing when the file is
// shorter, says it failed, or holds anything else there.
std::optional<std::string> ReadBtid(std::string_view bytes);
// The addresses an abtid.txt lists, in file order: only whole entries of 12 hexadecimal digits
// count, read as far as the bytes go ("abtid:" alone, the failure text, a short or damaged file:
// none, or those before the damage).
std::vector<std::string> ReadAbtid(std::string_view bytes);

struct ServerLine {
    std::string name;         // at most 19 characters
    std::string addressText;  // at most 19 characters; its first 12 are the address's digits
    Address address{};
};
// Limits of a ServerID.txt line's parts (each kept in a 20-byte field), and of one read of it.
inline constexpr std::size_t kServerFieldChars = 19;
inline constexpr std::size_t kServerReadBytes = 99;
// The servers of a ServerID.txt, in file order. The file is read 99 bytes at a time at most, each
// read ending after a line feed, so a longer line is taken as several. A line without ":", without
// an address text, with a name or address text over 19 characters, or empty is skipped. An address
// text whose first 12 characters are not hexadecimal digits gives a server with the address zero.
// A CR before the LF belongs to no field.
std::vector<ServerLine> ReadServerIds(std::string_view text);

// "aa:bb:cc:dd:ee:ff" for 12 digits: the six pairs in order, joined by ":".
std::string PairsWithColons(std::string_view digits);

}  // namespace linkprobe
