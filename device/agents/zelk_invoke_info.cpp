// The information exports: the device record PdaInfo and the ROM layout RomInfo.

#include <cstring>

#include "device/agents/zelk_invoke.h"
#include "platform/ce/ce.h"
#include "platform/core/le.h"
#include "platform/core/memory.h"
#include "platform/core/text.h"

namespace zelk {
namespace {

// The answer block is allocated at this size, but only kPdaInfoSize bytes are encoded into it and
// reported as the answer's length.
constexpr DWORD kRecordBlockSize = 188;  // PdaInfo's block: the record and 4 spare bytes
// FnGetRomInfo allocates this many bytes and encodes and reports only kRomInfoSize of them, so
// kRomInfoSize must not exceed 72.
constexpr DWORD kRomInfoBlockSize = 72;

// Sends the SPI code as a 4-byte little-endian input and reports only whether the request
// succeeded; the byte count is dropped, so callers zero their buffers and a failed request leaves
// zeros.
BOOL DeviceInfo(DWORD spi, void* out, DWORD outSize) {
    std::uint8_t in[4];
    le::Put32(in, spi);
    DWORD returned = 0;
    return KernelIoControl(IOCTL_HAL_GET_DEVICE_INFO, in, sizeof in, out, outSize, &returned);
}

// One row of the built-in layout table.
struct Layout {
    DWORD flashSize;
    DWORD imageSize;
    DWORD regionCount;
    // Only the first regionCount entries count; the second entry is {0, 0} in every one-region
    // row.
    RomRegion regions[2];
};

// None marks a language with no built-in layout, which makes FillRomInfo return 0.
enum class LangGroup { German, Western, Japanese, KoreanChinese, None };

// For example, 0x0816 gives Western; any ID not listed, 0x0C0A included, gives None.
LangGroup GroupOf(LANGID lang) {
    switch (lang) {
        case 0x0407:
            return LangGroup::German;
        case 0x0409:
        case 0x040A:
        case 0x040C:
        case 0x0410:
        case 0x0416:
        case 0x0816:
            return LangGroup::Western;
        case 0x0411:
            return LangGroup::Japanese;
        case 0x0412:
        case 0x0804:
            return LangGroup::KoreanChinese;
        default:
            return LangGroup::None;
    }
}

// Called only with class 0x20 or 0x40. In class 0x20 the first region's size depends on the group;
// in class 0x40 only Japanese gets the larger flash, so Korean and Chinese take the common row
// (Korean in class 0x40: flash 0x2000000, one region of 0x1FC0000).
Layout LayoutOf(LangGroup group, DWORD layoutClass) {
    if (layoutClass == 0x20) {
        switch (group) {
            case LangGroup::German:
                return {0x2000000, 0x1FC0000, 2, {{0, 0x780000}, {0xA40000, 0x1580000}}};
            case LangGroup::Western:
                return {0x2000000, 0x1FC0000, 2, {{0, 0x740000}, {0xA40000, 0x1580000}}};
            default:  // Japanese, Korean and Chinese
                return {0x2000000, 0x1FC0000, 2, {{0, 0xCC0000}, {0xE00000, 0x11C0000}}};
        }
    }
    if (group == LangGroup::Japanese) return {0x21C0000, 0x2170000, 1, {{0, 0x2180000}, {0, 0}}};
    return {0x2000000, 0x1FC0000, 1, {{0, 0x1FC0000}, {0, 0}}};
}

}  // namespace

// Supported only when the OEM text equals kSupportedModelText exactly and the OEM ROM record
// carries no layout flags. A failed text request leaves oem zeroed, so the comparison fails. A
// failed ROM-record request still counts as supported.
BOOL IsSupportedModel() {
    WCHAR oem[50] = {};
    DeviceInfo(SPI_GETOEMINFO, oem, sizeof oem);
    // The text as the handheld gave it, never past its 50 units.
    if (platform::WideFromSlot(oem, 50) != std::u16string_view(kSupportedModelText)) return FALSE;

    std::uint8_t record[kRomInfoSize] = {};
    DWORD returned = 0;
    if (!KernelIoControl(IOCTL_OEM_GET_ROM_INFO, nullptr, 0, record, sizeof record, &returned))
        return TRUE;
    return DecodeRomInfo(record).dwLayoutFlags == 0 ? TRUE : FALSE;
}

// The OEM layer's language is the second 4-byte word of its answer and is taken as it is (0x0C0A
// stays 0x0C0A); only the system-default fallback maps 0x0C0A to 0x040A, which lands in the
// Western group.
LANGID GetDeviceLangId() {
    std::uint8_t in[4];
    le::Put32(in, ROM_INFO_LANGUAGE);
    std::uint8_t out[8] = {};
    DWORD returned = 0;
    if (KernelIoControl(IOCTL_OEM_GET_ROM_INFO, in, sizeof in, out, sizeof out, &returned))
        return static_cast<LANGID>(le::Get32(out + 4));
    LANGID lang = GetSystemDefaultLangID();
    return lang == 0x0C0A ? static_cast<LANGID>(0x040A) : lang;
}

void ReadPowerStatus(DWORD* acLine, DWORD* batteryPercent) {
    SYSTEM_POWER_STATUS_EX2 status{};
    GetSystemPowerStatusEx2(&status, sizeof status, TRUE);
    *acLine = status.ACLineStatus == AC_LINE_ONLINE ? 1 : 0;
    *batteryPercent = status.BatteryLifePercent;
}

// Returns 0 when the request fails, which FillRomInfo then reads as layout class 0.
DWORD GetPlatformId() {
    std::uint8_t out[4] = {};
    if (!DeviceInfo(SPI_GETPLATFORMID, out, sizeof out)) return 0;
    return le::Get32(out);
}

// On a failed request bsp stays zeroed and both slots get empty text. Each field is read up to 40
// units and cut to fit its 20-unit slot, so a 25-character name keeps 19 characters and a NUL.
void GetRomStrings(WCHAR* romName, WCHAR* romVersion) {
    std::uint8_t bytes[160] = {};
    BspVersionInfo bsp{};
    if (DeviceInfo(SPI_GETBSPVERSION, bytes, sizeof bytes))
        bsp = DecodeBspVersionInfo(std::span<const std::uint8_t, 160>(bytes, 160));
    platform::CopyWideToSlot(romName, 20, platform::WideFromSlot(bsp.szRomName, 40));
    platform::CopyWideToSlot(romVersion, 20, platform::WideFromSlot(bsp.szRomVersion, 40));
}

// The local buffer is copied only on success, so a failed request leaves deviceId as the caller
// had it (zero in FnZELKInfo); GetHardwareId follows the same rule with 8 bytes.
void GetDeviceUuid(BYTE* deviceId) {
    BYTE id[16];
    DWORD returned = 0;
    if (KernelIoControl(IOCTL_HAL_GET_DEVICEID, nullptr, 0, id, sizeof id, &returned))
        std::memcpy(deviceId, id, sizeof id);
}

void GetHardwareId(BYTE* hardwareId) {
    BYTE id[8];
    DWORD returned = 0;
    if (KernelIoControl(IOCTL_HAL_GET_HARDWARE_ID, nullptr, 0, id, sizeof id, &returned))
        std::memcpy(hardwareId, id, sizeof id);
}

// Returns 1 with the OEM record verbatim when that request succeeds. Otherwise it builds the
// record from the language and bits 4 to 7 of the platform ID (0x1020 & 0xF0 = 0x20). A class
// other than 0x20 or 0x40 gets only the fixed fields, with dwFlashSize left 0. dwSize stays 0 on
// this path.
int FillRomInfo(RomInfo* info) {
    *info = RomInfo{};
    std::uint8_t record[kRomInfoSize] = {};
    DWORD returned = 0;
    if (KernelIoControl(IOCTL_OEM_GET_ROM_INFO, nullptr, 0, record, sizeof record, &returned)) {
        *info = DecodeRomInfo(record);  // as the OEM layer wrote it, its size included
        return 1;
    }
    const LANGID lang = GetDeviceLangId();
    const DWORD layoutClass = GetPlatformId() & 0xF0;
    info->dwFlashBase = kFlashCachedBase;
    info->dwBootBase = kFlashCachedBase;
    info->dwBootSize = kBootLoaderSize;
    info->dwImageBase = kOsImageBase;
    if (layoutClass == 0x20 || layoutClass == 0x40) info->dwFlashSize = 0x2000000;
    const LangGroup group = GroupOf(lang);
    // This check comes before the class test, so a language with no group fails in every class.
    if (group == LangGroup::None) return 0;
    if (layoutClass != 0x20 && layoutClass != 0x40) return 1;  // the fixed fields only
    const Layout l = LayoutOf(group, layoutClass);
    info->dwFlashSize = l.flashSize;
    info->dwImageSize = l.imageSize;
    info->dwRegionCount = l.regionCount;
    // Entries past regionCount stay zero from the reset at the top.
    for (DWORD i = 0; i < l.regionCount; ++i) info->regions[i] = l.regions[i];
    return 1;
}

}  // namespace zelk

// The input is checked and then released before anything can fail. The answer block is allocated
// before the model check, so an allocation failure gives E_FAIL and no answer.
extern "C" HRESULT FnZELKInfo(DWORD cbInput, BYTE* pInput, DWORD* pcbOutput, BYTE** ppOutput,
                              IRAPIStream*) {
    const bool all = zelk::IsAllInput(cbInput, pInput);
    zelk::ReleaseInput(cbInput, pInput);
    if (!all) return E_FAIL;
    auto* block = static_cast<BYTE*>(LocalAlloc(LPTR, zelk::kRecordBlockSize));
    if (!block) return E_FAIL;

    PdaInfo info{};
    info.dwSize = kPdaInfoSize;
    // The reduced record has battery 0xFFFFFFFF and both names set to "UnKnown"; every other field
    // except dwSize stays zero.
    if (!zelk::IsSupportedModel()) {
        info.dwModelOk = 0;
        info.dwACLine = 0;
        info.dwBatteryPercent = 0xFFFFFFFF;
        info.dwPlatformId = 0;
        platform::CopyWideToSlot(info.szRomName, 20, u"UnKnown");
        platform::CopyWideToSlot(info.szModelName, 20, u"UnKnown");
    } else {
        info.dwModelOk = 1;
        platform::CopyWideToSlot(info.szModelName, 20, kSupportedModelText);
        // Each trace line is written before its step; GetBSP and GetROMVersion both come before
        // the single GetRomStrings call.
        OutputDebugStringA("GetSystemDefaultLangID\r\n");
        info.dwLangId = zelk::GetDeviceLangId();
        OutputDebugStringA("BatteryInfo\r\n");
        zelk::ReadPowerStatus(&info.dwACLine, &info.dwBatteryPercent);
        OutputDebugStringA("GetPlatFormID\r\n");
        info.dwPlatformId = zelk::GetPlatformId();
        OutputDebugStringA("GetBSP\r\n");
        OutputDebugStringA("GetROMVersion\r\n");
        zelk::GetRomStrings(info.szRomName, info.szRomVersion);
        OutputDebugStringA("GetUUID\r\n");
        zelk::GetDeviceUuid(info.abDeviceId);
        zelk::GetHardwareId(info.abHardwareId);
        OSVERSIONINFO version{};
        version.dwOSVersionInfoSize = sizeof version;
        // If the call fails, the OS fields stay 0.
        if (GetVersionEx(&version)) {
            info.dwOSMajor = version.dwMajorVersion;
            info.dwOSBuild = version.dwBuildNumber;
        }
    }
    Encode(info, std::span<std::uint8_t, kPdaInfoSize>(block, kPdaInfoSize));
    *ppOutput = block;
    *pcbOutput = kPdaInfoSize;
    return S_OK;
}

extern "C" HRESULT FnGetRomInfo(DWORD cbInput, BYTE* pInput, DWORD* pcbOutput, BYTE** ppOutput,
                                IRAPIStream*) {
    const bool all = zelk::IsAllInput(cbInput, pInput);
    zelk::ReleaseInput(cbInput, pInput);
    if (!all) return E_FAIL;
    auto* block = static_cast<BYTE*>(LocalAlloc(LPTR, zelk::kRomInfoBlockSize));
    if (!block) return E_FAIL;
    RomInfo info{};
    // FillRomInfo returns 0 for a language with no group; the block is freed so a failure returns
    // no answer.
    if (zelk::FillRomInfo(&info) != 1) {
        LocalFree(block);
        return E_FAIL;
    }
    Encode(info, std::span<std::uint8_t, kRomInfoSize>(block, kRomInfoSize));
    *ppOutput = block;
    *pcbOutput = kRomInfoSize;
    return S_OK;
}
