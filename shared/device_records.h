// Records that cross between the desktop and the handheld, and the handheld's fixed hardware
// formats that more than one program uses.
//
// Every record is a fixed little-endian byte layout. The structs mirror the layouts field by field
// (the static_asserts hold the sizes); Encode/Decode move them to and from bytes one field at a
// time, so neither side depends on the host's struct layout or byte order.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "platform/core/types.h"

// --- The agent export form ------------------------------------------------------------------

struct IRAPIStream;
// Every agent export: input size and block (owned by the export), answer size and block out.
using RapiAgentFunction = HRESULT (*)(DWORD cbInput, BYTE* pInput, DWORD* pcbOutput,
                                      BYTE** ppOutput, IRAPIStream* pStream);

// The wide text "ALL" with its NUL, the input of most calls: cbInput 8, block 16 bytes.
inline constexpr DWORD kAllInputSize = 8;
inline constexpr DWORD kAllBlockSize = 16;

// --- Records --------------------------------------------------------------------------------

struct RomRegion {
    DWORD dwOffset;  // from the OS image base
    DWORD dwSize;
};
static_assert(sizeof(RomRegion) == 8);
inline constexpr DWORD kMaxRomRegions = 4;

struct PdaInfo {
    DWORD dwModelOk;
    DWORD dwACLine;
    DWORD dwBatteryPercent;
    DWORD dwLangId;
    DWORD dwSize;
    DWORD dwPlatformId;
    DWORD dwBoardClass;
    DWORD dwComboFlag;
    DWORD dwOSMajor;
    DWORD dwOSBuild;
    WCHAR szRomName[20];
    WCHAR szRomVersion[20];
    WCHAR szModelName[20];
    BYTE abDeviceId[16];
    BYTE abHardwareId[8];
};
static_assert(sizeof(PdaInfo) == 184);
inline constexpr DWORD kPdaInfoSize = 184;

struct RomInfo {
    DWORD dwSize;
    DWORD dwFlashBase;
    DWORD dwFlashSize;
    DWORD dwBootBase;
    DWORD dwBootSize;
    DWORD dwImageBase;
    DWORD dwImageSize;
    DWORD dwLayoutFlags;
    DWORD dwRegionCount;
    RomRegion regions[kMaxRomRegions];
};
static_assert(sizeof(RomInfo) == 68);
inline constexpr DWORD kRomInfoSize = 68;

struct FlashReadRequest {
    DWORD dwAddress;
    DWORD dwLength;
};
static_assert(sizeof(FlashReadRequest) == 8);

struct BackupProgressRequest {
    DWORD hWnd;  // BackupWindowHandle
    DWORD dwStep;
};
static_assert(sizeof(BackupProgressRequest) == 8);

struct BackupStopRequest {
    DWORD hWnd;
};
static_assert(sizeof(BackupStopRequest) == 4);

// ShowStringRequest: u32 dwFrameBuffer at 0, u32 dwReserved at 4, 8-bit text from 8.
inline constexpr DWORD kShowStringTextOffset = 8;
inline constexpr DWORD kDefaultFrameBuffer = 0xBE042000;

struct TargetInfo {
    WCHAR szOemInfo[50];
    WCHAR szRomName[40];
    BYTE reserved[20];
    DWORD dwPlatformId;
};
static_assert(sizeof(TargetInfo) == 204);
inline constexpr DWORD kTargetInfoSize = 204;

struct BspVersionInfo {
    WCHAR szRomVersion[40];
    WCHAR szRomName[40];
};
static_assert(sizeof(BspVersionInfo) == 160);

// Byte images of the records. Decode reads exactly the record's size from `in` (the caller has
// checked the length); Encode writes exactly that many bytes.
void Encode(const PdaInfo& r, std::span<std::uint8_t, kPdaInfoSize> out);
PdaInfo DecodePdaInfo(std::span<const std::uint8_t, kPdaInfoSize> in);
void Encode(const RomInfo& r, std::span<std::uint8_t, kRomInfoSize> out);
RomInfo DecodeRomInfo(std::span<const std::uint8_t, kRomInfoSize> in);
void Encode(const TargetInfo& r, std::span<std::uint8_t, kTargetInfoSize> out);
TargetInfo DecodeTargetInfo(std::span<const std::uint8_t, kTargetInfoSize> in);
void Encode(const BspVersionInfo& r, std::span<std::uint8_t, 160> out);
BspVersionInfo DecodeBspVersionInfo(std::span<const std::uint8_t, 160> in);

// --- The page shared with the boot loader ---------------------------------------------------

inline constexpr DWORD kBootSharedPageAddress = 0xA400B000;
inline constexpr DWORD kBootSharedPageSize = 0x1000;
inline constexpr DWORD kBootModeBlockOffset = 0x808;
inline constexpr DWORD kCpuSpeedClassOffset = 0x860;
inline constexpr DWORD kCpuModeCodeOffset = 0x864;
// BootModeBlock: u8 bMode, u8 0, u8 0xA5, u8 0xA5.
inline constexpr BYTE kBootModeCleanColdBoot = 3;
inline constexpr BYTE kBootModeDownload = 5;
inline constexpr BYTE kBootModeValidMark = 0xA5;

// --- Fixed addresses of the handheld --------------------------------------------------------

inline constexpr DWORD kFlashCachedBase = 0x80000000;
inline constexpr DWORD kFlashUncachedBase = 0xA0000000;
// The uncached flash window spans 64 MB: the boot-shared page and the RAM lie behind it, so a
// larger flash is seen whole through the cached window only.
inline constexpr DWORD kFlashUncachedWindow = 0x4000000;
inline constexpr DWORD kBootLoaderSize = 0x40000;
inline constexpr DWORD kOsImageBase = 0x80040000;
inline constexpr DWORD kFrameBufferWidth = 240;
inline constexpr DWORD kFrameBufferHeight = 320;
inline constexpr DWORD kFrameBufferBytes = kFrameBufferWidth * kFrameBufferHeight * 2;

inline constexpr DWORD kRegICMR = 0xACD00004;   // interrupt mask
inline constexpr DWORD kRegGPDR2 = 0xACE00014;  // GPIO direction 2
inline constexpr DWORD kRegGPCR2 = 0xACE0002C;  // GPIO output clear 2
inline constexpr DWORD kRegGEDR0 = 0xACE00048;  // GPIO edge-detect status 0
// GPIO pin levels (read-only): GPLR0 GPIO 0-31, GPLR1 GPIO 32-63, GPLR3 GPIO 96-120.
inline constexpr DWORD kRegGPLR0 = 0xACE00000;
inline constexpr DWORD kRegGPLR1 = 0xACE00004;
inline constexpr DWORD kRegGPLR3 = 0xACE00100;
// GPIO bank 3's direction, output set and output clear registers; GPIO101 is its bit 0x20.
inline constexpr DWORD kRegGPDR3 = 0xACE0010C;
inline constexpr DWORD kRegGPSR3 = 0xACE00118;
inline constexpr DWORD kRegGPCR3 = 0xACE00124;
inline constexpr DWORD kGpio101Bit = 0x20;
// The core clock configuration register: L in bits 0-4, 2N in bits 7-9.
inline constexpr DWORD kRegCCCR = 0xAD300000;
// The flash: banks of 32 MB, each a 32-bit bus of two 16-bit devices that take their commands
// at the bank's first word; in read-identifier mode the word at offset 4 is the devices' code.
inline constexpr DWORD kFlashBankSize = 0x2000000;
inline constexpr DWORD kFlashReadIdentifier = 0x00900090;
inline constexpr DWORD kFlashReadArray = 0x00FF00FF;
inline constexpr DWORD kFlashManufacturerWord = 0x00890089;

// --- KernelIoControl requests ----------------------------------------------------------------

inline constexpr DWORD IOCTL_HAL_GET_DEVICE_INFO = 0x01010004;
inline constexpr DWORD IOCTL_HAL_GET_DEVICEID = 0x01010054;
inline constexpr DWORD IOCTL_HAL_GET_HARDWARE_ID = 0x010100F8;
inline constexpr DWORD IOCTL_HAL_REBOOT = 0x0101003C;
inline constexpr DWORD IOCTL_HAL_ENABLE_WAKE = 0x010100A0;
inline constexpr DWORD IOCTL_HAL_DISABLE_WAKE = 0x010100A4;
inline constexpr DWORD IOCTL_OEM_GET_ROM_INFO = 0x01014010;
inline constexpr DWORD IOCTL_OEM_GET_CPU_MODE = 0x01013EB8;
inline constexpr DWORD IOCTL_OEM_GET_POWER_INFO = 0x01013EA4;
inline constexpr DWORD IOCTL_OEM_GET_WAKE_STATE = 0x01013EBC;

inline constexpr DWORD SPI_GETOEMINFO = 0x102;
inline constexpr DWORD SPI_GETPLATFORMID = 0x1234;
inline constexpr DWORD SPI_GETBSPVERSION = 0x5678;
inline constexpr DWORD ROM_INFO_LANGUAGE = 0xF0;

// --- Model -----------------------------------------------------------------------------------

inline constexpr char16_t kSupportedModelText[] = u"Vesk Zelk K62";
inline constexpr DWORD kComboFlagRadioModel = 0x0C000000;
inline constexpr DWORD kComboFlagPlainModel = 0x80000000;
