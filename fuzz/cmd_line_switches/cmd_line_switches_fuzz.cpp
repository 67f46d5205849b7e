// Any command line, read as UTF-16 code units, parses without fault, the same way twice, and leaves
// only values that its flags account for.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "device/tests/common/cmd_line_switches.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::u16string line;
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        const char16_t c = static_cast<char16_t>(data[i] | data[i + 1] << 8);
        if (c == 0) break;
        line.push_back(c);
    }
    CCmdLineSwitches switches(line.c_str());
    const SwitchFlags flags = switches.Parse();
    Check((flags & ~0x3FFu) == 0);

    // A value is left only by the switch whose flag says so.
    Check(switches.TValue() == 0 || (flags & kSwitchT));
    Check(switches.OValue() == 0 || (flags & kSwitchO));
    Check(switches.INumber() == 0 || (flags & kSwitchINumber));
    // A list that was begun is always stored (the line's end closes it), and only after "/I:n".
    Check(switches.IList().empty() == !(flags & kSwitchIList));
    Check(!(flags & kSwitchIList) || (flags & kSwitchINumber));
    Check(switches.IList().size() <= line.size() + 1);
    Check(switches.HasText1() == ((flags & kSwitchText1) != 0));
    Check(switches.Text1().size() <= line.size());
    const auto quotes = static_cast<std::size_t>(std::count(line.begin(), line.end(), u'"'));
    Check(switches.XList().Count() == 0 || (flags & kSwitchX));
    Check(switches.XList().Count() <= quotes);
    Check(switches.XList().Items().size() == switches.XList().Count());
    if (line.find(u'/') == std::u16string::npos) Check(flags == 0);

    // Parsing is a function of the line alone.
    CCmdLineSwitches again(line.c_str());
    Check(again.Parse() == flags);
    Check(again.TValue() == switches.TValue() && again.OValue() == switches.OValue());
    Check(again.INumber() == switches.INumber() && again.IList() == switches.IList());
    Check(again.Text1() == switches.Text1() && again.XList().Items() == switches.XList().Items());

    // "/M" in front stops everything behind it.
    const std::u16string stopped = u"/M" + line;
    CCmdLineSwitches none(stopped.c_str());
    Check(none.Parse() == 0);
    return 0;
}
