// Any code file's bytes are read without fault, and only their first 36 bytes count: the same
// bytes with anything after them read the same; a written file reads back as its code.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "device/selfdiag/access_gate.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto bytes = std::as_bytes(std::span<const std::uint8_t>(data, size));
    const auto number = ParseAccessFile(bytes);
    if (size >= kAccessFileBytes) {
        std::vector<std::byte> longer(bytes.begin(), bytes.begin() + kAccessFileBytes);
        longer.insert(longer.end(), {std::byte{'9'}, std::byte{0}, std::byte{'9'}, std::byte{0}});
        Check(ParseAccessFile(longer) == number);
    }
    if (size >= 4) {
        const DWORD code =
            static_cast<DWORD>(data[0] | data[1] << 8 | data[2] << 16 | data[3] << 24);
        const std::string written = AccessFileBytes(code);
        Check(written.size() == 22);
        Check(ParseAccessFile(
                  std::as_bytes(std::span<const char>(written.data(), written.size()))) == code);
    }
    return 0;
}
