// The input is a ServerID.txt, and the same bytes as an abtid.txt and a btid.txt. Every server
// read must keep to its fields' limits and carry the address its text says (zero when its first
// 12 characters are no address); every device read from abtid.txt is 12 hexadecimal digits that
// the file holds at its place.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "device/linkprobe/link_files.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

bool HexDigits(std::string_view s) {
    if (s.size() != 12) return false;
    for (char c : s)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    for (const linkprobe::ServerLine& s : linkprobe::ReadServerIds(text)) {
        Check(s.name.size() <= linkprobe::kServerFieldChars);
        Check(s.addressText.size() <= linkprobe::kServerFieldChars);
        Check(s.name.find(':') == std::string::npos && s.name.find('\n') == std::string::npos);
        Check(text.find(s.name + ":" + s.addressText) != std::string_view::npos);
        std::string upper = s.addressText.substr(0, 12);
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (HexDigits(upper))
            Check(linkprobe::AddressDigits(s.address) == upper);
        else
            Check(s.address == linkprobe::Address{});
    }

    const auto found = linkprobe::ReadAbtid(text);
    for (std::size_t k = 0; k < found.size(); ++k) {
        Check(HexDigits(found[k]));
        Check(text.substr(6 + 13 * k, 12) == found[k]);
    }
    // What the library would write of them reads back the same.
    Check(linkprobe::ReadAbtid(linkprobe::AbtidText(found)) == found);

    if (const auto btid = linkprobe::ReadBtid(text)) {
        Check(HexDigits(*btid));
        Check(text.substr(5, 12) == *btid);
    }
    return 0;
}
