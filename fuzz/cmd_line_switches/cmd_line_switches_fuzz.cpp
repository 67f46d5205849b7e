// Any command line, read as UTF-16 code units, parses without fault; the values it leaves are
// consistent with the flags.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "device/tests/common/cmd_line_switches.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::u16string line;
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        const char16_t c = static_cast<char16_t>(data[i] | data[i + 1] << 8);
        if (c == 0) break;
        line.push_back(c);
    }
    CCmdLineSwitches switches(line.c_str());
    const SwitchFlags flags = switches.Parse();
    if (flags & ~0x3FFu) std::abort();
    if (!(flags & kSwitchIList) && !switches.IList().empty()) std::abort();
    if (!(flags & kSwitchText1) && switches.HasText1()) std::abort();
    if (!(flags & kSwitchX) && switches.XList().Count() != 0) std::abort();
    if (switches.IList().size() > line.size() + 1) std::abort();
    return 0;
}
