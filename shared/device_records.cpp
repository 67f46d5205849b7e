/*
 * Converts each shared record to and from its fixed little-endian byte image, one field at a time
 * in declaration order, through le::Writer and le::Reader over a span whose length the record
 * fixes at compile time. Wide-text arrays go out as one 16-bit unit per array element, including
 * the units after the terminator, so encoding and then decoding gives back every byte of the
 * struct. Each decoder starts from a value-initialized record, so no field of the result is left
 * indeterminate.
 */
#include "shared/device_records.h"

#include "platform/core/le.h"

namespace {

// Writes all N units whatever the position of the terminator: a WCHAR[20] always takes 40 bytes.
// GetWide below reads exactly N units in the same way.
template <std::size_t N>
void PutWide(le::Writer& w, const WCHAR (&text)[N]) {
    for (WCHAR c : text) w.u16(c);
}
template <std::size_t N>
void GetWide(le::Reader& r, WCHAR (&text)[N]) {
    for (auto& c : text) c = r.u16();
}

}  // namespace

void Encode(const PdaInfo& p, std::span<std::uint8_t, kPdaInfoSize> out) {
    le::Writer w(out);
    // This list is the wire order and must match the list in DecodePdaInfo. The ten u32 values
    // fill offsets 0-39, so the three name slots start at 40, 80 and 120.
    for (DWORD v : {p.dwModelOk, p.dwACLine, p.dwBatteryPercent, p.dwLangId, p.dwSize,
                    p.dwPlatformId, p.dwBoardClass, p.dwComboFlag, p.dwOSMajor, p.dwOSBuild})
        w.u32(v);
    PutWide(w, p.szRomName);
    PutWide(w, p.szRomVersion);
    PutWide(w, p.szModelName);
    w.bytes(p.abDeviceId, sizeof p.abDeviceId);
    w.bytes(p.abHardwareId, sizeof p.abHardwareId);
}

PdaInfo DecodePdaInfo(std::span<const std::uint8_t, kPdaInfoSize> in) {
    le::Reader r(in);
    PdaInfo p{};
    for (DWORD* v : {&p.dwModelOk, &p.dwACLine, &p.dwBatteryPercent, &p.dwLangId, &p.dwSize,
                     &p.dwPlatformId, &p.dwBoardClass, &p.dwComboFlag, &p.dwOSMajor, &p.dwOSBuild})
        *v = r.u32();
    GetWide(r, p.szRomName);
    GetWide(r, p.szRomVersion);
    GetWide(r, p.szModelName);
    r.bytes(p.abDeviceId, sizeof p.abDeviceId);
    r.bytes(p.abHardwareId, sizeof p.abHardwareId);
    return p;
}

void Encode(const RomInfo& i, std::span<std::uint8_t, kRomInfoSize> out) {
    le::Writer w(out);
    for (DWORD v : {i.dwSize, i.dwFlashBase, i.dwFlashSize, i.dwBootBase, i.dwBootSize,
                    i.dwImageBase, i.dwImageSize, i.dwLayoutFlags, i.dwRegionCount})
        w.u32(v);
    // Every one of the kMaxRomRegions entries is written whatever dwRegionCount says. This keeps
    // the image at 36 + 4 * 8 = 68 bytes.
    for (const RomRegion& reg : i.regions) {
        w.u32(reg.dwOffset);
        w.u32(reg.dwSize);
    }
}

RomInfo DecodeRomInfo(std::span<const std::uint8_t, kRomInfoSize> in) {
    le::Reader r(in);
    RomInfo i{};
    for (DWORD* v : {&i.dwSize, &i.dwFlashBase, &i.dwFlashSize, &i.dwBootBase, &i.dwBootSize,
                     &i.dwImageBase, &i.dwImageSize, &i.dwLayoutFlags, &i.dwRegionCount})
        *v = r.u32();
    // All four regions are read back, and dwRegionCount is taken as it is without checking it
    // against them.
    for (RomRegion& reg : i.regions) {
        reg.dwOffset = r.u32();
        reg.dwSize = r.u32();
    }
    return i;
}

void Encode(const TargetInfo& t, std::span<std::uint8_t, kTargetInfoSize> out) {
    le::Writer w(out);
    PutWide(w, t.szOemInfo);
    PutWide(w, t.szRomName);
    // szOemInfo (100 bytes) and szRomName (80 bytes) put the reserved bytes at 180, which leaves
    // dwPlatformId at 200.
    w.bytes(t.reserved, sizeof t.reserved);
    w.u32(t.dwPlatformId);
}

TargetInfo DecodeTargetInfo(std::span<const std::uint8_t, kTargetInfoSize> in) {
    le::Reader r(in);
    TargetInfo t{};
    GetWide(r, t.szOemInfo);
    GetWide(r, t.szRomName);
    r.bytes(t.reserved, sizeof t.reserved);
    t.dwPlatformId = r.u32();
    return t;
}

// 160 is two WCHAR[40] slots of 80 bytes each. The header gives no named size constant for this
// record.
void Encode(const BspVersionInfo& b, std::span<std::uint8_t, 160> out) {
    le::Writer w(out);
    PutWide(w, b.szRomVersion);
    PutWide(w, b.szRomName);
}

BspVersionInfo DecodeBspVersionInfo(std::span<const std::uint8_t, 160> in) {
    le::Reader r(in);
    BspVersionInfo b{};
    GetWide(r, b.szRomVersion);
    GetWide(r, b.szRomName);
    return b;
}
