// Any file's bytes parse without fault and stay inside the data: every line names a row of the
// table, begins with that row's name, and its command line is what follows the name and one more
// character; a saved list parses back to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "device/selfdiag/test_config.h"
#include "device/selfdiag/test_items.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto bytes = std::as_bytes(std::span<const std::uint8_t>(data, size));
    std::vector<UnmatchedLine> unmatched;
    const auto lines = ParseTestConfig(bytes, &unmatched);
    std::size_t characters = 0;
    std::vector<std::u16string> rows;
    for (const ConfigLine& line : lines) {
        Check(line.tableIndex >= 0 && line.tableIndex < TestItemCount);
        const std::u16string& name = TestItemTable[line.tableIndex].m_strName;
        Check(line.token.starts_with(name));
        Check(line.token.size() == name.size()
                  ? line.cmdLine.empty()
                  : line.cmdLine == line.token.substr(name.size() + 1));
        Check(line.token.find(u'\n') == std::u16string::npos);
        Check(line.token.find(u'\0') == std::u16string::npos);
        characters += line.token.size() + 1;
        rows.push_back(line.token);
    }
    std::size_t before = 0;
    for (const auto& line : unmatched) {
        // Numbered by the lines before it that named a test, in file order.
        Check(line.acceptedBefore >= before && line.acceptedBefore <= lines.size());
        before = line.acceptedBefore;
        characters += line.token.size() + 1;
    }
    Check(characters <= size / 2 + 1);
    // What a save writes of these rows reads back as the same rows.
    const std::string saved = ConfigFileBytes(rows);
    const auto again =
        ParseTestConfig(std::as_bytes(std::span<const char>(saved.data(), saved.size())));
    Check(again.size() == lines.size());
    for (std::size_t i = 0; i < again.size(); ++i) Check(again[i].token == lines[i].token);
    return 0;
}
