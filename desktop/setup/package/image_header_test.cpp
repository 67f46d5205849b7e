/*
 * Tests the image header code from both ends. One side builds a backup header from a handheld
 * record and a ROM record; the other applies the XOR scramble over a header's first 36 bytes,
 * reads and checks header files, plans flash parts from regions, and sums payload bytes. The
 * helpers build a sample handheld and ROM record, an update header with a chosen kind, regions and
 * payload fields, and whole files made of a stored header followed by the payload. Headers are
 * stored with their first 36 bytes scrambled, so tests change bytes in plain form and scramble
 * them again. File tests write into a ScratchDir and go through the real reader.
 */
#include "desktop/setup/package/image_header.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <numeric>
#include <vector>

#include "desktop/setup/package/package_test_util.h"
#include "platform/core/text.h"
#include "shared/byte_sum.h"

namespace {

using package_test::ScratchDir;

// Handheld record shared by the backup tests; MatchesTheExpectedBytes compares against fixed
// bytes, so a change here must be matched in kExpected.
PdaInfo SamplePda() {
    PdaInfo p{};
    p.dwModelOk = 1;
    p.dwACLine = 1;
    p.dwBatteryPercent = 80;
    p.dwLangId = 0x0409;
    p.dwSize = kPdaInfoSize;
    p.dwPlatformId = 0x1020;
    p.dwComboFlag = kComboFlagRadioModel;
    p.dwOSMajor = 4;
    p.dwOSBuild = 14053;
    platform::CopyWideToSlot(p.szRomName, 20, u"ZK62EN");
    platform::CopyWideToSlot(p.szRomVersion, 20, u"1.00");
    platform::CopyWideToSlot(p.szModelName, 20, u"Vesk Zelk K62");
    // Sixteen distinct bytes, 0x10 to 0x1F, so a shifted or cut copy of the device id shows up in
    // the byte comparison.
    for (int i = 0; i < 16; ++i) p.abDeviceId[i] = static_cast<BYTE>(0x10 + i);
    return p;
}

// Two regions in a 0x2000000-byte flash based at 0x80000000; the same pair of regions is used by
// the ALLIMAGE case of the plan test.
RomInfo SampleRom() {
    RomInfo r{};
    r.dwSize = kRomInfoSize;
    r.dwFlashBase = 0x80000000;
    r.dwFlashSize = 0x2000000;
    r.dwRegionCount = 2;
    r.regions[0] = {0, 0x740000};
    r.regions[1] = {0xA40000, 0x1580000};
    return r;
}

// A header of an update image: kind padded to 8, the given regions and payload.
RomImageHeader UpdateHeader(const char* kind, std::vector<RomRegion> regions, DWORD payloadSize,
                            DWORD payloadSum = 0) {
    // Value-initialised, so every field not set below is zero and decoded headers hold known
    // values.
    RomImageHeader h{};
    std::memcpy(h.achMagic, "VESK", 4);
    // Text fields are separated by spaces; FieldsFollowTheHandheld checks that byte 23 stays a
    // space in backup headers too.
    h.chSep4 = h.achSep13[0] = h.achSep13[1] = h.chSep23 = h.chSep32 = ' ';
    std::memset(h.achKind, ' ', 8);
    // Only strlen(kind) bytes are copied, so a shorter kind keeps the space padding and no
    // terminator is stored.
    std::memcpy(h.achKind, kind, std::strlen(kind));
    // The first 8 scramble table bytes go into the table copy; the reader accepts a changed copy,
    // but the strict id check in image_scan requires this one.
    std::memcpy(h.abTableCopy, HeaderScrambleTable.data(), 8);
    std::memcpy(h.achRomVersion, "1.10", 4);
    std::memcpy(h.achLangCode, "EN", 2);
    h.chModelFlag = '@';
    h.wHeaderVersion = 1;
    h.bOsGeneration = 3;
    // The reader refuses any other tag, as the "wrong model tag" case and the ZELK63 header show.
    std::memcpy(h.achModelTag, "ZELK62", 6);
    std::memcpy(h.achRomName, "ZK62EN", 6);
    // A payload size of 0 makes the planner take the payload as the rest of the file ("payload
    // size 0 means the file").
    h.dwPayloadSize = payloadSize;
    h.dwPayloadSum = payloadSum;
    // The count keeps the full vector size, while at most four entries are copied into aRegions.
    h.dwRegionCount = static_cast<DWORD>(regions.size());
    for (std::size_t i = 0; i < regions.size() && i < 4; ++i) h.aRegions[i] = regions[i];
    return h;
}

// A whole image file: the header is stored in scrambled form into the first 512 bytes, and the
// payload follows unchanged.
std::vector<BYTE> FileBytes(const RomImageHeader& h, const std::vector<BYTE>& payload) {
    std::vector<BYTE> file(kImageHeaderSize);
    StoreImageHeader(h, std::span<BYTE, kImageHeaderSize>(file.data(), kImageHeaderSize));
    file.insert(file.end(), payload.begin(), payload.end());
    return file;
}

// Deterministic filler. (i*131 + seed*17) mod 256 repeats every 256 bytes, and the XOR with i>>9
// changes it every 512 bytes, so distant blocks differ. For example, i=0 with seed 7 gives 119
// (0x77).
std::vector<BYTE> Pattern(std::size_t n, unsigned seed = 7) {
    std::vector<BYTE> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<BYTE>((i * 131 + seed * 17) ^ (i >> 9));
    return v;
}

// --- The backup header, byte for byte -----------------------------------------------------------

TEST(BackupHeaderTest, MatchesTheExpectedBytes) {
    // Built by hand: the plain bytes 0-35 XOR the table at i mod 8, then the fields at their
    // offsets.
    static const BYTE kExpected[160] = {
        0x0C, 0x86, 0x44, 0xC5, 0x44, 0xF8, 0x61, 0xBC, 0x13, 0x8E, 0x56, 0xC9, 0x21, 0x99, 0x0D,
        0xAA, 0x99, 0xD4, 0x99, 0xEA, 0xDD, 0x94, 0xDD, 0xD0, 0x6B, 0xED, 0x27, 0xBE, 0x64, 0xB9,
        0x2D, 0xF0, 0x7A, 0x86, 0x59, 0xCE, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00,
        0x00, 0xE5, 0x36, 0x00, 0x00, 0x5A, 0x45, 0x4C, 0x4B, 0x36, 0x32, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x5A, 0x4B, 0x36, 0x32, 0x45, 0x4E, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x02, 0x78, 0x56, 0x34, 0x12, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,
        0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x74, 0x00, 0x00, 0x00, 0xA4, 0x00, 0x00, 0x00,
        0x58, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    // Filled with 0xEE first, so a byte the builder leaves unwritten cannot pass as a zero.
    std::array<BYTE, kImageHeaderSize> out;
    out.fill(0xEE);
    // The builder returns 1. The last argument is the payload sum, as the backup test in
    // VerifyImagePayloadTest shows through VerifyPayloadSum.
    EXPECT_EQ(BuildBackupHeader(out, SamplePda(), SampleRom(), 0x12345678), 1);
    for (std::size_t i = 0; i < kImageHeaderSize; ++i) {
        // Bytes past the 160 listed ones, up to 512, must all be zero.
        const BYTE want = i < sizeof kExpected ? kExpected[i] : 0;
        ASSERT_EQ(out[i], want) << "byte " << i;
    }
}

TEST(BackupHeaderTest, FieldsFollowTheHandheld) {
    struct Case {
        const char* what;
        DWORD osMajor;
        std::u16string romName;
        DWORD langId;
        DWORD comboFlag;
        BYTE generation;
        const char* name8;  // the 8 bytes of achRomName
        char lang0, lang1, modelFlag;
    };
    // Across the cases, OS major 4 gives generation 3 and any other value, 0 included, gives 2.
    // The ROM name is cut to 8 bytes or zero-padded. The radio combo flag gives '@' and the plain
    // one gives a space. The language letters follow langId, and 0x0C0A yields two zero bytes.
    const Case cases[] = {
        {"PPC 2002", 3, u"ZK62EN", 0x0409, kComboFlagRadioModel, 2, "ZK62EN\0\0", 'E', 'N', '@'},
        {"PPC 2003", 4, u"ZK62EN", 0x0409, kComboFlagRadioModel, 3, "ZK62EN\0\0", 'E', 'N', '@'},
        {"other OS", 5, u"ZK62EN", 0x0409, kComboFlagRadioModel, 2, "ZK62EN\0\0", 'E', 'N', '@'},
        {"no OS", 0, u"ZK62EN", 0x0409, kComboFlagRadioModel, 2, "ZK62EN\0\0", 'E', 'N', '@'},
        {"long name", 4, u"ABCDEFGHIJKL", 0x0407, kComboFlagPlainModel, 3, "ABCDEFGH", 'G', 'E',
         ' '},
        {"short name", 4, u"ABC", 0x0C0A, kComboFlagPlainModel, 3, "ABC\0\0\0\0\0", 0, 0, ' '},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PdaInfo pda = SamplePda();
        pda.dwOSMajor = c.osMajor;
        pda.dwLangId = c.langId;
        pda.dwComboFlag = c.comboFlag;
        platform::CopyWideToSlot(pda.szRomName, 20, c.romName);
        std::array<BYTE, kImageHeaderSize> out{};
        // Bytes 72, 73 and 96 lie past the scrambled first 36 bytes, so they are checked straight
        // from the builder's output.
        BuildBackupHeader(out, pda, SampleRom(), 0);
        EXPECT_EQ(out[73], c.generation);
        EXPECT_EQ(out[72], 0);
        EXPECT_EQ(std::memcmp(&out[96], c.name8, 8), 0);
        // Unscrambles in place so the language letters and model flag at bytes 33 to 35 read as
        // plain bytes.
        ScrambleHeaderId(out);
        EXPECT_EQ(out[33], static_cast<BYTE>(c.lang0));
        EXPECT_EQ(out[34], static_cast<BYTE>(c.lang1));
        EXPECT_EQ(out[35], static_cast<BYTE>(c.modelFlag));
        EXPECT_EQ(out[23], ' ');  // the separator after the table copy stays a space
    }
}

TEST(BackupHeaderTest, AnOversizedRegionCountFromTheHandheldIsBounded) {
    RomInfo rom = SampleRom();
    // The handheld's count is not taken as given: 0x7FFFFFFF must come out as the four slots the
    // header holds.
    rom.dwRegionCount = 0x7FFFFFFF;
    for (DWORD i = 0; i < 4; ++i) rom.regions[i] = {i * 0x1000, 0x1000};
    std::array<BYTE, kImageHeaderSize> out{};
    BuildBackupHeader(out, SamplePda(), rom, 0);
    ScrambleHeaderId(out);
    const RomImageHeader h = DecodeImageHeader(out);
    // Four entries survive, and the fourth is the region set at offset 0x3000.
    EXPECT_EQ(h.dwRegionCount, 4u);
    EXPECT_EQ(h.aRegions[3].dwOffset, 0x3000u);
    // Nothing past byte 168 is written, so the cap keeps the builder from spilling regions over
    // the rest of the header.
    for (std::size_t i = 168; i < kImageHeaderSize; ++i) ASSERT_EQ(out[i], 0) << i;
}

// --- Scramble
// -------------------------------------------------------------------------------------

TEST(ScrambleTest, TwiceRestoresAndOnlyTheFirst36BytesChange) {
    // A full 512-byte buffer, so bytes 36 onward can be shown to be untouched.
    std::vector<BYTE> original = Pattern(kImageHeaderSize);
    std::vector<BYTE> bytes = original;
    // Returns 1 when the buffer holds at least the 36 id bytes.
    EXPECT_EQ(ScrambleHeaderId(bytes), 1);
    for (std::size_t i = 0; i < kHeaderIdSize; ++i)
        EXPECT_EQ(bytes[i], original[i] ^ HeaderScrambleTable[i % 8]) << i;
    EXPECT_TRUE(std::equal(bytes.begin() + 36, bytes.end(), original.begin() + 36));
    // XOR with the same table is its own inverse, so the second call restores every byte.
    EXPECT_EQ(ScrambleHeaderId(bytes), 1);
    EXPECT_EQ(bytes, original);
}

TEST(ScrambleTest, AShortBufferIsLeftAlone) {
    // 35 bytes is one short of the id, so the call returns 0 and changes nothing.
    std::vector<BYTE> bytes = Pattern(35);
    const std::vector<BYTE> original = bytes;
    EXPECT_EQ(ScrambleHeaderId(bytes), 0);
    EXPECT_EQ(bytes, original);
}

// --- The reader --------------------------------------------------------------------------------

TEST(ReadImageHeaderTest, RefusesBadFilesAndAcceptsAValidOne) {
    ScratchDir dir;
    // A KERNEL header with no regions and payload size 0 is a valid file of exactly 512 bytes.
    const RomImageHeader good = UpdateHeader("KERNEL", {}, 0);
    std::vector<BYTE> valid = FileBytes(good, {});
    ASSERT_EQ(valid.size(), 512u);

    struct Case {
        const char* what;
        std::size_t at;  // byte to change after the scramble is undone (SIZE_MAX: none)
        BYTE value;
        std::size_t length;
        DWORD expected;
    };
    // Byte 65 set to 1 makes the little-endian version word at 64 read 0x101, so the high byte is
    // checked as well as the low one.
    const Case cases[] = {
        {"valid", SIZE_MAX, 0, 512, 512},
        {"511 bytes", SIZE_MAX, 0, 511, 0},
        {"wrong magic", 3, 'Q', 512, 0},
        {"wrong model tag", 85, '3', 512, 0},
        {"version 2", 64, 2, 512, 0},
        {"version 0x101", 65, 1, 512, 0},
        // Not tested by the reader: the backup marker, the table copy and the language.
        {"backup marker", 68, 1, 512, 512},
        {"table copy", 15, 0, 512, 512},
        {"language", 33, 'X', 512, 512},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<BYTE> bytes = valid;
        // Unscramble, change one plain byte, and scramble again, so only the chosen field differs
        // from a valid file.
        ScrambleHeaderId(bytes);
        if (c.at != SIZE_MAX) bytes[c.at] = c.value;
        ScrambleHeaderId(bytes);
        // 511 bytes is less than a whole header, so the file must be refused.
        bytes.resize(c.length);
        const std::string path = dir.write("case.img", bytes);
        RomImageHeader h{};
        // The reader returns the file length on success and 0 on any refusal.
        EXPECT_EQ(ReadImageHeader(path.c_str(), &h), c.expected);
    }
    RomImageHeader h{};
    EXPECT_EQ(ReadImageHeader(dir.file("missing.img").c_str(), &h), 0u);
    EXPECT_EQ(ReadImageHeader(dir.folder().c_str(), &h), 0u);  // a folder is no image
    // A null path returns 0.
    EXPECT_EQ(ReadImageHeader(nullptr, &h), 0u);
}

TEST(ReadImageHeaderTest, TheCallersCopyIsUnscrambledEvenWhenInvalid) {
    ScratchDir dir;
    // The ZELK63 tag makes the reader refuse this header, yet it still fills h.
    RomImageHeader bad = UpdateHeader("ALLIMAGE", {}, 0);
    std::memcpy(bad.achModelTag, "ZELK63", 6);
    const std::string path = dir.write("bad.img", FileBytes(bad, {}));
    RomImageHeader h{};
    EXPECT_EQ(ReadImageHeader(path.c_str(), &h), 0u);
    EXPECT_EQ(std::memcmp(h.achMagic, "VESK", 4), 0);
    EXPECT_EQ(std::memcmp(h.achKind, "ALLIMAGE", 8), 0);
    EXPECT_EQ(std::memcmp(h.achModelTag, "ZELK63", 6), 0);
    // "EN" read as a little-endian word: 'E' (0x45) is the low byte and 'N' (0x4E) the high byte,
    // giving 0x4E45.
    EXPECT_EQ(h.LangCode(), 0x4E45);
    EXPECT_TRUE(h.IsRadioModel());
}

TEST(ReadImageHeaderTest, ReturnsTheWholeFileLength) {
    ScratchDir dir;
    // The header's sum is the byte sum of exactly these 0x50000 payload bytes.
    const std::vector<BYTE> payload = Pattern(0x50000);
    const RomImageHeader h0 = UpdateHeader("ALLIMAGE", {{0, 0x10000}}, 0x50000,
                                           ByteSum(payload.data(), payload.size(), 0));
    const std::string path = dir.write("ok.img", FileBytes(h0, payload));
    RomImageHeader h{};
    // 512 + 0x50000 = 0x50200, the header and the payload together.
    EXPECT_EQ(ReadImageHeader(path.c_str(), &h), 512u + 0x50000u);
    EXPECT_EQ(h.dwRegionCount, 1u);
    EXPECT_TRUE(VerifyImagePayload(path.c_str(), h));
}

// --- Regions
// ---------------------------------------------------------------------------------------

TEST(PlanImagePartsTest, PlansEachKindFromItsRegions) {
    ImagePlan plan;
    // A backup with two regions, as the boot loader gets it.
    const DWORD allPayload = 0x40000 + 0xA40000 + 0x1580000;
    ASSERT_TRUE(
        PlanImageParts(UpdateHeader("ALLIMAGE", {{0, 0x740000}, {0xA40000, 0x1580000}}, allPayload),
                       512 + allPayload, &plan));
    // ALLIMAGE yields one boot loader part plus one part per region.
    ASSERT_EQ(plan.dwCount, 3u);
    // The boot loader part takes the first 0x40000 payload bytes to the flash base 0x80000000.
    EXPECT_EQ(plan.parts[0].dwFlashAddress, 0x80000000u);
    EXPECT_EQ(plan.parts[0].dwPayloadOffset, 0u);
    EXPECT_EQ(plan.parts[0].dwSize, 0x40000u);
    // Each region part goes to flash 0x80040000 + dwOffset from payload offset 0x40000 + dwOffset.
    // For example, the second region goes to 0x80A80000 and is read from payload offset 0xA80000.
    EXPECT_EQ(plan.parts[1].dwFlashAddress, 0x80040000u);
    EXPECT_EQ(plan.parts[1].dwPayloadOffset, 0x40000u);
    EXPECT_EQ(plan.parts[1].dwSize, 0x740000u);
    EXPECT_EQ(plan.parts[2].dwFlashAddress, 0x80040000u + 0xA40000u);
    EXPECT_EQ(plan.parts[2].dwPayloadOffset, 0x40000u + 0xA40000u);
    EXPECT_EQ(plan.parts[2].dwSize, 0x1580000u);

    // KERNEL has no boot loader part: a region's offset counts from the payload start, and its
    // flash address from 0x80040000.
    ASSERT_TRUE(PlanImageParts(UpdateHeader("KERNEL", {{0, 0x1FC0000}}, 0x1FC0000), 512 + 0x1FC0000,
                               &plan));
    ASSERT_EQ(plan.dwCount, 1u);
    EXPECT_EQ(plan.parts[0].dwFlashAddress, 0x80040000u);
    EXPECT_EQ(plan.parts[0].dwPayloadOffset, 0u);
    EXPECT_EQ(plan.parts[0].dwSize, 0x1FC0000u);

    // EBOOT with no regions gives a single 0x40000 part at the flash base.
    ASSERT_TRUE(PlanImageParts(UpdateHeader("EBOOT", {}, 0x40000), 512 + 0x40000, &plan));
    ASSERT_EQ(plan.dwCount, 1u);
    EXPECT_EQ(plan.parts[0].dwFlashAddress, 0x80000000u);
    EXPECT_EQ(plan.parts[0].dwSize, 0x40000u);
}

TEST(PlanImagePartsTest, RefusesHeadersThatCannotBeTrusted) {
    const DWORD big = 0x1000000;
    struct Case {
        const char* what;
        RomImageHeader header;
        DWORD fileLength;
        DWORD flashSize;
        bool ok;
    };
    RomImageHeader fiveRegions = UpdateHeader("KERNEL", {{0, 0x100}}, big);
    // A count of 5 is more than the four region slots, even though only one region is set.
    fiveRegions.dwRegionCount = 5;
    RomImageHeader hugeCount = UpdateHeader("KERNEL", {{0, 0x100}}, big);
    hugeCount.dwRegionCount = 0xFFFFFFFF;
    const std::vector<RomRegion> four = {{0, 0x100}, {0x100, 0x100}, {0x200, 0x100}, {0x300, 1}};
    const std::vector<RomRegion> three = {{0, 0x100}, {0x100, 0x100}, {0x200, 0x100}};
    // The limits these cases show: at most four parts, so ALLIMAGE takes at most three regions. A
    // region may end exactly at the payload end, and ALLIMAGE regions sit 0x40000 further in.
    // ALLIMAGE and EBOOT need at least 0x40000 payload bytes. A part's flash end must stay within
    // base + flashSize; for example, 0x1F00000 + 0xC0000 + 0x40000 reaches exactly 0x2000000 and
    // passes.
    const Case cases[] = {
        {"kernel, four regions", UpdateHeader("KERNEL", four, big), 512 + big, kFlashWindowSize,
         true},
        {"all, three regions", UpdateHeader("ALLIMAGE", three, big), 512 + big, kFlashWindowSize,
         true},
        {"all, four regions: five parts", UpdateHeader("ALLIMAGE", four, big), 512 + big,
         kFlashWindowSize, false},
        {"five regions", fiveRegions, 512 + big, kFlashWindowSize, false},
        {"count 0xFFFFFFFF", hugeCount, 512 + big, kFlashWindowSize, false},
        {"unknown kind", UpdateHeader("NK", {{0, 0x100}}, big), 512 + big, kFlashWindowSize, false},
        {"region ends at the payload end", UpdateHeader("KERNEL", {{big - 0x100, 0x100}}, big),
         512 + big, kFlashWindowSize, true},
        {"region one byte past the payload", UpdateHeader("KERNEL", {{big - 0x100, 0x101}}, big),
         512 + big, kFlashWindowSize, false},
        {"all: region past the payload", UpdateHeader("ALLIMAGE", {{big - 0x40000, 1}}, big),
         512 + big, kFlashWindowSize, false},
        {"payload larger than the file", UpdateHeader("KERNEL", {{0, 0x100}}, big), 512 + big - 1,
         kFlashWindowSize, false},
        {"all: no room for the boot loader", UpdateHeader("ALLIMAGE", {}, 0x3FFFF), 512 + 0x3FFFF,
         kFlashWindowSize, false},
        {"eboot: no room for the boot loader", UpdateHeader("EBOOT", {}, 0), 512 + 0x100,
         kFlashWindowSize, false},
        // 0x80040000 + 0xFFFF0000 wraps to 0x80030000, inside the boot loader.
        {"flash address wraps", UpdateHeader("KERNEL", {{0xFFFF0000, 0x100}}, 0), 0xFFFFFFFF,
         kFlashWindowSize, false},
        {"past a 32 MB flash", UpdateHeader("KERNEL", {{0x1FC0000, 0x1}}, big * 2), 512 + big * 2,
         0x2000000, false},
        // A flash said to be larger than its window: 0x80040000 + 0x7FFD0000 would run past
        // 0xFFFFFFFF and wrap into the boot loader.
        {"flash larger than its window", UpdateHeader("KERNEL", {{0x7FFC0000, 0x100}}, 0),
         0xFFFFFFFF, 0xC0000000, false},
        {"up to the end of a 32 MB flash", UpdateHeader("KERNEL", {{0x1F00000, 0xC0000}}, big * 2),
         512 + big * 2, 0x2000000, true},
        {"payload size 0 means the file", UpdateHeader("KERNEL", {{0, 0x100}}, 0), 512 + 0x100,
         kFlashWindowSize, true},
        {"shorter than a header", UpdateHeader("KERNEL", {}, 0), 511, kFlashWindowSize, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ImagePlan plan;
        // Set to 99 first, so a refusal is seen to reset the count to 0.
        plan.dwCount = 99;
        // This call passes the flash size explicitly; the three-argument calls above use the
        // default.
        EXPECT_EQ(PlanImageParts(c.header, c.fileLength, &plan, c.flashSize), c.ok);
        if (!c.ok) {
            EXPECT_EQ(plan.dwCount, 0u);
        }
    }
}

TEST(ReadImageHeaderTest, RefusesAFileWhoseRegionsLieOutsideIt) {
    ScratchDir dir;
    const std::vector<BYTE> payload = Pattern(0x1000);
    // The header claims a region of 64 KB in a file that holds 4 KB.
    const std::string path =
        dir.write("short.img", FileBytes(UpdateHeader("KERNEL", {{0, 0x10000}}, 0), payload));
    RomImageHeader h{};
    // The reader refuses a region that runs past the file, as the planner does.
    EXPECT_EQ(ReadImageHeader(path.c_str(), &h), 0u);
    // Cut short after it was made: the payload size no longer fits the file.
    const std::string cut =
        dir.write("cut.img", FileBytes(UpdateHeader("KERNEL", {{0, 0x1000}}, 0x1000),
                                       std::vector<BYTE>(payload.begin(), payload.end() - 1)));
    // 0x1000 payload bytes are declared but only 0xFFF follow the header.
    EXPECT_EQ(ReadImageHeader(cut.c_str(), &h), 0u);
}

// --- The payload sum
// ------------------------------------------------------------------------------

TEST(SumFileBytesTest, ReadsIn32KbStepsAndSumsEveryByte) {
    // 100000 bytes take three full reads of 32768 and a last read of 100000 - 98304 = 1696.
    const std::vector<BYTE> data = Pattern(100000);
    std::size_t pos = 0;
    std::vector<DWORD> asked;
    // Fake reader that serves the data from pos and records each size it is asked for.
    auto reader = [&](BYTE* buffer, DWORD toRead, DWORD* got) {
        asked.push_back(toRead);
        const std::size_t n = std::min<std::size_t>(toRead, data.size() - pos);
        std::memcpy(buffer, data.data() + pos, n);
        pos += n;
        *got = static_cast<DWORD>(n);
        return true;
    };
    DWORD sum = 0;
    EXPECT_EQ(SumFileBytes(reader, 100000, &sum), S_OK);
    EXPECT_EQ(asked, (std::vector<DWORD>{32768, 32768, 32768, 1696}));
    // The result is the plain unsigned sum of every byte.
    EXPECT_EQ(sum, std::accumulate(data.begin(), data.end(), 0u));
}

TEST(SumFileBytesTest, AShortOrFailedReadLeavesTheSumUntouched) {
    const std::vector<BYTE> data = Pattern(1000);
    std::size_t pos = 0;
    auto shortSource = [&](BYTE* buffer, DWORD toRead, DWORD* got) {
        const std::size_t n = std::min<std::size_t>(toRead, data.size() - pos);
        std::memcpy(buffer, data.data() + pos, n);
        pos += n;
        *got = static_cast<DWORD>(n);
        return true;
    };
    // The sentinel shows that the output is written only on success.
    DWORD sum = 0xDEADBEEF;
    // 1000 bytes exist but 1001 are asked for, so the last read comes back short and the call
    // fails.
    EXPECT_EQ(SumFileBytes(shortSource, 1001, &sum), kSumReadFailed);
    EXPECT_EQ(sum, 0xDEADBEEFu);
    auto failing = [](BYTE*, DWORD, DWORD*) { return false; };
    EXPECT_EQ(SumFileBytes(failing, 10, &sum), kSumReadFailed);
    EXPECT_EQ(sum, 0xDEADBEEFu);
    // A reader that claims more than it was asked for is not believed.
    auto lying = [](BYTE*, DWORD toRead, DWORD* got) {
        *got = toRead + 1;
        return true;
    };
    // A count larger than toRead is treated as a failed read.
    EXPECT_EQ(SumFileBytes(lying, 10, &sum), kSumReadFailed);
    EXPECT_EQ(sum, 0xDEADBEEFu);
}

TEST(SumFileBytesTest, ZeroLengthSumsToZeroWithoutReading) {
    int reads = 0;
    auto reader = [&](BYTE*, DWORD, DWORD*) {
        ++reads;
        return false;
    };
    DWORD sum = 0xDEADBEEF;
    // With length 0 the reader is never called and the sum is 0.
    EXPECT_EQ(SumFileBytes(reader, 0, &sum), S_OK);
    EXPECT_EQ(sum, 0u);
    EXPECT_EQ(reads, 0);
}

TEST(SumFileBytesTest, ReadsAnOpenFileFromItsPosition) {
    ScratchDir dir;
    const std::vector<BYTE> data = Pattern(100000);
    const std::string path = dir.write("data.bin", data);
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // Seeks past 512 bytes to show that the sum starts at the current file position.
    ASSERT_EQ(::lseek(fd, 512, SEEK_SET), 512);
    DWORD sum = 0;
    EXPECT_EQ(SumFileBytes(fd, 100000 - 512, &sum), S_OK);
    EXPECT_EQ(sum, ByteSum(data.data() + 512, data.size() - 512, 0));
    DWORD untouched = 7;
    // At the end of the file the read gets 0 of 1 bytes, so the call fails and leaves the output
    // alone.
    EXPECT_EQ(SumFileBytes(fd, 1, &untouched), kSumReadFailed);  // at the end of the file
    EXPECT_EQ(untouched, 7u);
    ::close(fd);
    EXPECT_EQ(SumFileBytes(-1, 1, &untouched), kSumReadFailed);
}

// --- The payload check ---------------------------------------------------------------------------

TEST(VerifyImagePayloadTest, PassesAGoodImageAndFailsADamagedOne) {
    ScratchDir dir;
    // ALLIMAGE with one 0x8000 region at offset 0: 0x40000 + 0x8000 = 0x48000, the whole payload.
    const std::vector<BYTE> payload = Pattern(0x48000);
    const RomImageHeader h0 = UpdateHeader("ALLIMAGE", {{0, 0x8000}}, 0x48000,
                                           ByteSum(payload.data(), payload.size(), 0));
    std::vector<BYTE> file = FileBytes(h0, payload);
    const std::string good = dir.write("good.img", file);
    RomImageHeader h{};
    ASSERT_NE(ReadImageHeader(good.c_str(), &h), 0u);
    EXPECT_TRUE(VerifyImagePayload(good.c_str(), h));

    // Flips the first payload byte, the first byte after the boot loader part, and the last byte.
    // A one-bit flip moves the byte sum by 1, so each flip is caught.
    for (std::size_t at : {std::size_t{512}, std::size_t{512 + 0x40000}, file.size() - 1}) {
        std::vector<BYTE> flipped = file;
        flipped[at] ^= 0x01;
        const std::string bad = dir.write("flipped.img", flipped);
        // The header still reads, because only payload bytes changed.
        ASSERT_NE(ReadImageHeader(bad.c_str(), &h), 0u);
        EXPECT_FALSE(VerifyImagePayload(bad.c_str(), h)) << "flipped byte " << at;
    }
}

TEST(VerifyImagePayloadTest, ABackupFileIsNoUpdateImage) {
    ScratchDir dir;
    // The flash size 0x80000 matches the Pattern below, which becomes the backup's payload.
    RomInfo rom{};
    rom.dwFlashSize = 0x80000;
    rom.dwRegionCount = 1;
    rom.regions[0] = {0, 0x40000};
    const std::vector<BYTE> flash = Pattern(0x80000);
    std::vector<BYTE> file(kImageHeaderSize);
    BuildBackupHeader(std::span<BYTE, kImageHeaderSize>(file.data(), kImageHeaderSize), SamplePda(),
                      rom, ByteSum(flash.data(), flash.size(), 0));
    file.insert(file.end(), flash.begin(), flash.end());
    const std::string path = dir.write("backup.ris", file);
    RomImageHeader h{};
    EXPECT_EQ(ReadImageHeader(path.c_str(), &h), file.size());
    EXPECT_EQ(h.wBackupMarker, 1);
    // VerifyImagePayload fails this backup even though its sum is right, as VerifyPayloadSum shows
    // next.
    EXPECT_FALSE(VerifyImagePayload(path.c_str(), h));
    // As a backup it passes its own payload check, and fails it with one byte flipped.
    EXPECT_TRUE(VerifyPayloadSum(path.c_str(), h));
    for (std::size_t at : {kImageHeaderSize, file.size() - 1}) {
        std::vector<BYTE> flipped = file;
        // XOR 0x80 moves the byte sum by 0x80, so the flipped sum no longer matches.
        flipped[at] ^= 0x80;
        const std::string bad = dir.write("flipped.ris", flipped);
        RomImageHeader hb{};
        ASSERT_EQ(ReadImageHeader(bad.c_str(), &hb), file.size());
        EXPECT_FALSE(VerifyPayloadSum(bad.c_str(), hb)) << "flipped byte " << at;
    }
    // A file cut short of its payload fails too.
    std::vector<BYTE> cut(file.begin(), file.end() - 1);
    const std::string shortFile = dir.write("short.ris", cut);
    EXPECT_FALSE(VerifyPayloadSum(shortFile.c_str(), h));
}

TEST(VerifyImagePayloadTest, APayloadSizeOfZeroSkipsTheSum) {
    ScratchDir dir;
    // The sum in the header is wrong, but with size 0 nothing is summed (the file is not even
    // read).
    const RomImageHeader h = UpdateHeader("KERNEL", {}, 0, 0x1234);
    // With size 0 the check passes even though the file does not exist.
    EXPECT_TRUE(VerifyImagePayload(dir.file("not-there.img").c_str(), h));
    const RomImageHeader sized = UpdateHeader("KERNEL", {}, 16, 0);
    // With size 16 the missing file has to be read, so the check fails.
    EXPECT_FALSE(VerifyImagePayload(dir.file("not-there.img").c_str(), sized));
}

}  // namespace
