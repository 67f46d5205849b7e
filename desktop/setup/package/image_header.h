// The 512-byte header at the start of every update image (".IMG") and ROM backup file (".RIS"),
// the scramble of its first 36 bytes, and the byte sum that checks a payload against it.
//
// File layout: the header at offset 0, the payload (the flash contents) from offset 512. An
// "ALLIMAGE" payload holds the boot loader (0x40000 bytes for flash address 0x80000000) followed by
// the OS image; a "KERNEL" payload holds the OS image alone; an "EBOOT" payload the boot loader
// alone. The header's regions are offsets and sizes inside the OS image, whose flash address is
// 0x80040000.
//
// Header layout (little-endian; bytes 0-35 stored scrambled, shown here as they read after the
// unscramble):
//   0   4  achMagic        "VESK"
//   4   1                  ' '
//   5   8  achKind         "ALLIMAGE", "KERNEL  " or "EBOOT   "
//   13  2                  "  "
//   15  8  abTableCopy     HeaderScrambleTable as it reads before the scramble
//   23  1                  ' '
//   24  8  achRomVersion   ROM version, zero-padded
//   32  1                  ' '
//   33  2  achLangCode     two letters ("EN"), or two zero bytes
//   35  1  chModelFlag     '@' radio model, ' ' the others
//   36  28                 0
//   64  2  wHeaderVersion  1
//   66  2                  0
//   68  2  wBackupMarker   1 in a backup file, 0 in an update image
//   70  3                  0
//   73  1  bOsGeneration   2 (OS major 3) or 3 (OS major 4)
//   74  2                  0
//   76  4  dwOsBuild
//   80  6  achModelTag     "ZELK62"
//   86  10                 0
//   96  8  achRomName      zero-padded
//   104 4  dwPayloadSize   bytes after the header
//   108 4  dwPayloadSum    ByteSum of the payload from 0
//   112 16 abDeviceId      in a backup: the handheld it was read from
//   128 4                  0
//   132 4  dwRegionCount   0 to 4
//   136 32 aRegions        RomRegion[4]: offset from the OS image base, size
//   168 344                0
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <span>

#include "platform/core/types.h"
#include "shared/device_records.h"

inline constexpr std::size_t kImageHeaderSize = 512;
inline constexpr std::size_t kHeaderIdSize = 36;  // the scrambled part

// The scramble table of every header this system reads or writes.
inline constexpr std::array<BYTE, 8> HeaderScrambleTable = {0x5A, 0xC3, 0x17, 0x8E,
                                                            0x64, 0xB9, 0x2D, 0xF0};

inline constexpr char kHeaderMagic[4] = {'V', 'E', 'S', 'K'};
inline constexpr char kHeaderModelTag[6] = {'Z', 'E', 'L', 'K', '6', '2'};
inline constexpr char kModelFlagRadio = '@';
inline constexpr char kModelFlagPlain = ' ';
inline constexpr WORD kHeaderVersion = 1;

// Where the parts of a payload go in flash.
inline constexpr DWORD kBootLoaderPayloadSize = kBootLoaderSize;  // 0x40000
// The address window of the flash in the cached mapping (0x80000000 up to the uncached mapping at
// 0xA0000000). A region must lie inside it, so a flash address never wraps round into the boot
// loader or beyond the flash.
inline constexpr DWORD kFlashWindowSize = kFlashUncachedBase - kFlashCachedBase;

// Result codes of SumFileBytes.
inline constexpr HRESULT kSumReadFailed = static_cast<HRESULT>(0xA0000001u);
inline constexpr HRESULT kSumNoMemory = static_cast<HRESULT>(0x80002001u);

// The header as it reads after the unscramble. The struct's layout equals the file's (every field
// lies at its natural alignment), but the bytes are moved with EncodeImageHeader and
// DecodeImageHeader, field by field.
struct RomImageHeader {
    char achMagic[4];
    char chSep4;
    char achKind[8];
    char achSep13[2];
    BYTE abTableCopy[8];
    char chSep23;
    char achRomVersion[8];
    char chSep32;
    char achLangCode[2];
    char chModelFlag;
    BYTE abReserved36[28];
    WORD wHeaderVersion;
    WORD wReserved66;
    WORD wBackupMarker;
    WORD wReserved70;
    BYTE bReserved72;
    BYTE bOsGeneration;
    WORD wReserved74;
    DWORD dwOsBuild;
    char achModelTag[6];
    BYTE abReserved86[10];
    char achRomName[8];
    DWORD dwPayloadSize;
    DWORD dwPayloadSum;
    BYTE abDeviceId[16];
    DWORD dwReserved128;
    DWORD dwRegionCount;
    RomRegion aRegions[kMaxRomRegions];
    BYTE abReserved168[344];

    // The language code as its 16-bit little-endian value ("EN" is 0x4E45).
    WORD LangCode() const {
        return static_cast<WORD>(static_cast<BYTE>(achLangCode[0]) |
                                 (static_cast<BYTE>(achLangCode[1]) << 8));
    }
    bool IsRadioModel() const { return chModelFlag == kModelFlagRadio; }
};
static_assert(sizeof(RomImageHeader) == kImageHeaderSize);
static_assert(offsetof(RomImageHeader, achLangCode) == 33);
static_assert(offsetof(RomImageHeader, wHeaderVersion) == 64);
static_assert(offsetof(RomImageHeader, bOsGeneration) == 73);
static_assert(offsetof(RomImageHeader, achModelTag) == 80);
static_assert(offsetof(RomImageHeader, achRomName) == 96);
static_assert(offsetof(RomImageHeader, abDeviceId) == 112);
static_assert(offsetof(RomImageHeader, dwRegionCount) == 132);
static_assert(offsetof(RomImageHeader, aRegions) == 136);

// Plain bytes of a header, without the scramble.
void EncodeImageHeader(const RomImageHeader& header, std::span<BYTE, kImageHeaderSize> out);
RomImageHeader DecodeImageHeader(std::span<const BYTE, kImageHeaderSize> in);
// The header as a file stores it: encoded, then bytes 0-35 scrambled.
void StoreImageHeader(const RomImageHeader& header, std::span<BYTE, kImageHeaderSize> out);

// Scrambles or unscrambles bytes 0-35 in place (the same operation both ways). Returns 1; returns
// 0 and changes nothing when the buffer holds fewer than 36 bytes.
int ScrambleHeaderId(std::span<BYTE> buffer);

// --- Kind and regions -----------------------------------------------------------------------

enum class ImageKind { AllImage, Kernel, Eboot, Unknown };
// The kind by the first 8, 6 or 5 characters of achKind.
ImageKind GetImageKind(const RomImageHeader& header);

// One part of a payload on its way to flash: the flash address, the offset inside the payload
// (the file offset after the 512-byte header) and the size.
struct ImagePart {
    DWORD dwFlashAddress;
    DWORD dwPayloadOffset;
    DWORD dwSize;
};
inline constexpr DWORD kMaxImageParts = 4;
struct ImagePlan {
    DWORD dwCount = 0;
    std::array<ImagePart, kMaxImageParts> parts{};
};

// The parts of an image in download order: for "ALLIMAGE" the boot loader, then each region; for
// "KERNEL" each region; for "EBOOT" the boot loader alone. The header comes from a file of
// `fileLength` bytes. Returns false, with an empty plan, when the header cannot be trusted: an
// unknown kind, more regions than the format (4) or the plan (4 parts) holds, a payload size larger
// than the file, or a part that does not lie wholly inside the payload and the flash (`flashSize`
// bytes from 0x80000000).
bool PlanImageParts(const RomImageHeader& header, DWORD fileLength, ImagePlan* plan,
                    DWORD flashSize = kFlashWindowSize);

// --- Readers and writers --------------------------------------------------------------------

// Reads and validates the header of an image or backup file. Returns the file's length when the
// header is valid, else 0. The caller's header receives the 512 bytes, unscrambled, also when they
// prove invalid (but not when fewer than 512 could be read). Valid means: "VESK", "ZELK62",
// version 1, a file shorter than 4 GB, and a layout that PlanImageParts accepts.
DWORD ReadImageHeader(LPCSTR path, RomImageHeader* header);

// Reads the first out.size() bytes of a regular file; a pipe or device in its place is refused
// without blocking. False unless every byte could be read.
bool ReadFileStart(LPCSTR path, std::span<BYTE> out);

// Fills the header of a ROM backup file (scrambled, ready to be written at offset 0) from the
// handheld's PdaInfo and RomInfo and the sum of the payload. At most 4 regions are copied; the
// count stored is the count copied. Returns 1.
int BuildBackupHeader(std::span<BYTE, kImageHeaderSize> out, const PdaInfo& pda, const RomInfo& rom,
                      DWORD payloadSum);

// The byte sum of `length` bytes read from the current position of an open file, in reads of at
// most 32 KB. Returns 0 and stores the sum; kSumReadFailed when a read fails or ends early (the out
// sum is untouched); kSumNoMemory when no buffer can be had.
HRESULT SumFileBytes(int fd, DWORD length, DWORD* sum);
// The same over any reader shaped like ReadFile: fills up to `toRead` bytes, tells how many.
using FileReadFn = std::function<bool(BYTE* buffer, DWORD toRead, DWORD* read)>;
HRESULT SumFileBytes(const FileReadFn& read, DWORD length, DWORD* sum);

// The payload check of a package image, after ReadImageHeader accepted the file: the image must
// not be a backup (wBackupMarker 0), and when dwPayloadSize is not 0 the ByteSum of that many
// bytes from offset 512 must equal dwPayloadSum. TRUE when it passes.
BOOL VerifyImagePayload(LPCSTR path, const RomImageHeader& header);
// The payload check of any image or backup file, whatever its kind: when dwPayloadSize is not 0,
// the ByteSum of that many bytes from offset 512 must equal dwPayloadSum. TRUE when it passes;
// FALSE also when the file cannot be opened or is shorter than its header says.
BOOL VerifyPayloadSum(LPCSTR path, const RomImageHeader& header);
