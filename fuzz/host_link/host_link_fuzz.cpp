// Any byte stream, cut into reads where its first byte says, frames without fault into the same
// messages as in one read, none over the limit; each message reads as a command that stays inside
// it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "device/selfdiag/host_link.h"
#include "device/selfdiag/test_items.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t step = data[0] % 64 + 1;
    const auto bytes = std::as_bytes(std::span<const std::uint8_t>(data + 1, size - 1));

    CHostMessageFramer whole;
    const std::vector<std::string> expected = whole.Feed(bytes);
    CHostMessageFramer pieces;
    std::vector<std::string> got;
    for (std::size_t at = 0; at < bytes.size(); at += step)
        for (std::string& m : pieces.Feed(bytes.subspan(at, std::min(step, bytes.size() - at))))
            got.push_back(std::move(m));
    Check(got == expected);
    Check(pieces.Dropped() == whole.Dropped());
    for (const std::string& message : got) {
        Check(message.size() < kHostMessageLimit);
        Check(message.find('\0') == std::string::npos);
        const auto command = ParseHostCommand(message);
        if (!command) continue;
        Check(command->number <= 9999);
        Check(command->name.size() <= message.size() && command->args.size() <= message.size());
        Check(command->argsAt <= message.size());
        if (command->number == 4) Check(command->row >= -1 && command->row < TestItemCount);
    }
    return 0;
}
