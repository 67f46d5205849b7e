/*
 * Writes and checks the 192-byte identity block: magic, size, two 40-unit wide text slots, three
 * u32 values, a zero word and a ByteSum over the first 188 bytes. Encoding fills the span through
 * le::Writer and then sums the bytes it has just written. Decoding checks length, magic, size
 * field and sum before it parses anything.
 */
#include "shared/rom_identity.h"

#include <cstring>

#include "platform/core/le.h"
#include "platform/core/text.h"
#include "shared/byte_sum.h"

namespace {
constexpr char kMagic[8] = {'Z', 'K', 'R', 'O', 'M', 'I', 'D', '1'};
constexpr std::size_t kTextUnits = 40;

void PutText(le::Writer& w, const std::u16string& text) {
    // CopyWideToSlot fills the whole slot. The tests show that a 60-unit name comes back as 39
    // units.
    WCHAR slot[kTextUnits];
    platform::CopyWideToSlot(slot, kTextUnits, text);
    for (WCHAR c : slot) w.u16(c);
}

std::u16string GetText(le::Reader& r) {
    WCHAR slot[kTextUnits];
    for (auto& c : slot) c = r.u16();
    return platform::WideFromSlot(slot, kTextUnits);
}
}  // namespace

void EncodeRomIdentity(const RomIdentity& id, std::span<std::uint8_t, kRomIdentitySize> out) {
    le::Writer w(out);
    w.bytes(kMagic, sizeof kMagic);
    w.u32(kRomIdentitySize);
    PutText(w, id.romName);
    PutText(w, id.romVersion);
    w.u32(id.osMajor);
    w.u32(id.osBuild);
    w.u32(id.langId);
    w.u32(0);
    // The sum reads back bytes 0-187 of out after the writer has filled them, so it must stay the
    // last write.
    w.u32(ByteSum(out.data(), kRomIdentitySize - 4, 0));
}

std::optional<RomIdentity> DecodeRomIdentity(std::span<const std::uint8_t> in) {
    // A longer input is accepted, and only its first 192 bytes are examined.
    if (in.size() < kRomIdentitySize) return std::nullopt;
    if (std::memcmp(in.data(), kMagic, sizeof kMagic) != 0) return std::nullopt;
    if (le::Get32(&in[8]) != kRomIdentitySize) return std::nullopt;
    if (le::Get32(&in[kRomIdentitySize - 4]) != ByteSum(in.data(), kRomIdentitySize - 4, 0))
        return std::nullopt;
    // Parsing starts at 12, past the magic and size, and the reader's span covers the three u32
    // values that follow the two names. The reserved word is not read.
    le::Reader r(in.subspan(12, kRomIdentitySize - 12));
    RomIdentity id;
    id.romName = GetText(r);
    id.romVersion = GetText(r);
    id.osMajor = r.u32();
    id.osBuild = r.u32();
    id.langId = r.u32();
    return id;
}
