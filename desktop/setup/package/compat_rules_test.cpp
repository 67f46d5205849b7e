/*
 * Checks, with table-driven gtest cases, three parts of the package code: how CompareRomVersion
 * orders 8-character ROM versions, the rules CheckImageCompatibility applies between a handheld's
 * PdaInfo and an image header, and the path helpers GetDriveRoot, GetFileNamePart,
 * GetDirectoryPart and GetAppDirectory. The rule cases start from default Device and Image values
 * that agree on everything but the version. Each case changes only the fields named in its
 * designated initializers, and MakePda and MakeHeader turn the result into the records the check
 * takes. Host-path cases compare against the process's own mount table and executable link under
 * /proc.
 */
#include "desktop/setup/package/compat_rules.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "desktop/setup/package/package_test_util.h"
#include "platform/core/text.h"

namespace {

// --- Version order
// --------------------------------------------------------------------------------

TEST(CompareRomVersionTest, PositionsFourAndFiveWeighMost) {
    // One comparison. Expected is the exact value returned, not only its sign, because the result
    // is the difference of the first deciding character pair.
    struct Case {
        const char* a;
        const char* b;
        int expected;
    };
    // In the last case the deciding characters are at position 0 and are read as signed: 0x80
    // becomes -128, and -128 - 65 gives -193.
    const Case cases[] = {
        {"AB12CD34", "AB12CD33", 1},
        {"AB12CD33", "AB12CD34", -1},
        {"ZZ12CD34", "AB13CD34", 25},  // 4 and 5 agree, then 0 decides before 3
        {"AB12CE00", "ZZ99CD99", 1},   // 5 decides before everything else
        {"AB12CD34", "AB12CD34", 0},
        {"1.10\0\0\0\0", "1.00\0\0\0\0", 1},
        {"1.00\0\0\0\0", "1.00\0\0\0\0", 0},
        {"\x80XXXXXXX", "AXXXXXXX", 0x80 - 0x100 - 'A'},  // signed 8-bit characters
    };
    // Both versions are streamed into the failure message; the strings with embedded NULs print
    // only up to their first NUL.
    for (const Case& c : cases) {
        EXPECT_EQ(CompareRomVersion(c.a, c.b), c.expected) << c.a << " vs " << c.b;
    }
}

// --- The rules ----------------------------------------------------------------------------------

struct Device {
    // The defaults describe a handheld on AC power at 80 percent with OS major 4. Its ROM 1.00 is
    // older than the default image's 1.10, so the base case raises only the version order.
    DWORD langId = 0x0409;
    DWORD comboFlag = kComboFlagRadioModel;
    const char16_t* version = u"1.00";
    // OS major 4 matches image generation 3. The cases show major 3 counting as generation 2 and
    // major 0 as 255.
    DWORD osMajor = 4;
    // The last byte of the 16-byte device id. Bytes 0-14 are always 0 to 14 on both sides, so this
    // byte alone decides whether the ids match.
    BYTE lastIdByte = 0x0F;
    DWORD acLine = 1;
    // Percent charge. The cases show that below 40 is flagged as low, while 40 and the unknown
    // value 255 are not.
    DWORD battery = 80;
};

struct Image {
    // Two bytes are copied as they stand, so a two-zero-byte literal gives a header with no
    // language code.
    const char* lang = "EN";
    // '@' is kModelFlagRadio, which matches the device default kComboFlagRadioModel; ' ' makes a
    // model mismatch.
    char modelFlag = '@';
    const char* version = "1.10";
    // The result field holds image generation minus device generation. For example, image 2
    // against device 3 gives -1.
    BYTE generation = 3;
    BYTE lastIdByte = 0x0F;
};

// Builds a PdaInfo with dwModelOk set and every field a rule reads; value-initialization leaves
// the rest 0.
PdaInfo MakePda(const Device& d) {
    PdaInfo p{};
    p.dwModelOk = 1;
    p.dwLangId = d.langId;
    p.dwComboFlag = d.comboFlag;
    p.dwOSMajor = d.osMajor;
    p.dwACLine = d.acLine;
    p.dwBatteryPercent = d.battery;
    // The version goes into the 20-character wide slot; the check reads only its first 8
    // characters.
    platform::CopyWideToSlot(p.szRomVersion, 20, d.version);
    for (int i = 0; i < 15; ++i) p.abDeviceId[i] = static_cast<BYTE>(i);
    p.abDeviceId[15] = d.lastIdByte;
    return p;
}

// Builds an unscrambled header. Because h starts value-initialized, every field not set here is
// zero.
RomImageHeader MakeHeader(const Image& i) {
    RomImageHeader h{};
    std::memcpy(h.achLangCode, i.lang, 2);
    h.chModelFlag = i.modelFlag;
    // Copies at most 8 characters with no terminator; the "1.10" default leaves bytes 4-7 zero,
    // like a zero-padded real header.
    std::memcpy(h.achRomVersion, i.version, std::min<std::size_t>(std::strlen(i.version), 8));
    h.bOsGeneration = i.generation;
    for (int k = 0; k < 15; ++k) h.abDeviceId[k] = static_cast<BYTE>(k);
    h.abDeviceId[15] = i.lastIdByte;
    return h;
}

// Picks the rule set CheckImageCompatibility applies: kUpdate passes the update switch, kRestore
// the restore switch, and kNeither passes neither.
enum Rules { kUpdate, kRestore, kNeither };

struct RuleCase {
    const char* what;
    Device device;
    Image image;
    Rules rules;
    // Passed as the switch that lets a language mismatch block; with 0 the mismatch flag is still
    // set.
    int languageBlocks;
    CompatResult expected;  // blocked, noAc, low, lang, same, model, gen, order, other, reserved
};

// From the expected rows: under update rules, a language mismatch (switch on), a model mismatch,
// the same ROM, an older version of the same generation and an older generation all block. A newer
// generation blocks nothing, even with an older version. Under restore rules another device's id
// blocks, while a downgrade or the same ROM does not. A model mismatch blocks even with neither
// rule set, and it suppresses the same-ROM flag.
TEST(CheckImageCompatibilityTest, AppliesEachRule) {
    const RuleCase cases[] = {
        {"newer image", {}, {}, kUpdate, 1, {0, 0, 0, 0, 0, 0, 0, 1, 0, 0}},
        {"AC off, battery 39: flagged, never blocking",
         {.acLine = 0, .battery = 39},
         {},
         kUpdate,
         1,
         {0, 1, 1, 0, 0, 0, 0, 1, 0, 0}},
        {"battery 40 is not low", {.battery = 40}, {}, kUpdate, 1, {0, 0, 0, 0, 0, 0, 0, 1, 0, 0}},
        {"battery 255 (unknown) is not low",
         {.battery = 255},
         {},
         kUpdate,
         1,
         {0, 0, 0, 0, 0, 0, 0, 1, 0, 0}},
        {"other language blocks",
         {.langId = 0x040C},
         {},
         kUpdate,
         1,
         {1, 0, 0, 1, 0, 0, 0, 1, 0, 0}},
        {"other language, switch 0: flag only",
         {.langId = 0x040C},
         {},
         kUpdate,
         0,
         {0, 0, 0, 1, 0, 0, 0, 1, 0, 0}},
        {"handheld language without a code",
         {.langId = 0x0C0A},
         {},
         kUpdate,
         1,
         {1, 0, 0, 1, 0, 0, 0, 1, 0, 0}},
        {"no code on either side is still a mismatch",
         {.langId = 0x0C0A},
         {.lang = "\0\0"},
         kUpdate,
         1,
         {1, 0, 0, 1, 0, 0, 0, 1, 0, 0}},
        {"radio handheld, plain image",
         {},
         {.modelFlag = ' '},
         kUpdate,
         1,
         {1, 0, 0, 0, 0, 1, 0, 1, 0, 0}},
        {"plain handheld, radio image",
         {.comboFlag = kComboFlagPlainModel},
         {},
         kNeither,
         1,
         {1, 0, 0, 0, 0, 1, 0, 1, 0, 0}},
        {"same ROM", {.version = u"1.10"}, {}, kUpdate, 1, {1, 0, 0, 0, 1, 0, 0, 0, 0, 0}},
        {"same ROM but model mismatch: no same-ROM flag",
         {.version = u"1.10"},
         {.modelFlag = ' '},
         kUpdate,
         1,
         {1, 0, 0, 0, 0, 1, 0, 0, 0, 0}},
        {"older image, same generation",
         {.version = u"1.20"},
         {},
         kUpdate,
         1,
         {1, 0, 0, 0, 0, 0, 0, -1, 0, 0}},
        {"2002 image on a 2003 handheld",
         {},
         {.generation = 2},
         kUpdate,
         1,
         {1, 0, 0, 0, 0, 0, -1, 1, 0, 0}},
        {"2003 image on a 2002 handheld, older version",
         {.version = u"1.20", .osMajor = 3},
         {},
         kUpdate,
         1,
         {0, 0, 0, 0, 0, 0, 1, -1, 0, 0}},
        {"unsupported record: OS 0 is generation 255",
         {.langId = 0, .osMajor = 0},
         {},
         kUpdate,
         1,
         {1, 0, 0, 1, 0, 0, 3 - 255, 1, 0, 0}},
        {"restore from another handheld",
         {.lastIdByte = 0x10},
         {},
         kRestore,
         1,
         {1, 0, 0, 0, 0, 0, 0, 1, 1, 0}},
        {"restore of its own backup, older and same",
         {.version = u"1.10"},
         {},
         kRestore,
         1,
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"restore: a downgrade does not block",
         {.version = u"1.20"},
         {.generation = 2},
         kRestore,
         1,
         {0, 0, 0, 0, 0, 0, -1, -1, 0, 0}},
        {"update rules ignore the device id",
         {.lastIdByte = 0x10},
         {},
         kUpdate,
         1,
         {0, 0, 0, 0, 0, 0, 0, 1, 0, 0}},
    };
    for (const RuleCase& c : cases) {
        SCOPED_TRACE(c.what);
        const PdaInfo pda = MakePda(c.device);
        const RomImageHeader header = MakeHeader(c.image);
        CompatResult r;
        // The 0xAB fill makes any word the check leaves alone show up as a mismatch, including
        // dwReserved, which must come back 0.
        std::memset(&r, 0xAB, sizeof r);  // every word is set by the check
        // The check returns the same value it stores in dwBlocked, and both are compared.
        const DWORD blocked =
            CheckImageCompatibility(header, pda, &r, c.languageBlocks, c.rules == kUpdate ? 1 : 0,
                                    c.rules == kRestore ? 1 : 0);
        EXPECT_EQ(blocked, c.expected.dwBlocked);
        EXPECT_EQ(r.dwBlocked, c.expected.dwBlocked);
        EXPECT_EQ(r.dwNoAcLine, c.expected.dwNoAcLine);
        EXPECT_EQ(r.dwBatteryLow, c.expected.dwBatteryLow);
        EXPECT_EQ(r.dwLanguageMismatch, c.expected.dwLanguageMismatch);
        EXPECT_EQ(r.dwSameRom, c.expected.dwSameRom);
        EXPECT_EQ(r.dwModelMismatch, c.expected.dwModelMismatch);
        EXPECT_EQ(r.nOsGenerationDiff, c.expected.nOsGenerationDiff);
        // Only the sign of the version order is compared, since its size is a character difference
        // that varies with the versions.
        EXPECT_EQ(r.nVersionOrder > 0, c.expected.nVersionOrder > 0);
        EXPECT_EQ(r.nVersionOrder < 0, c.expected.nVersionOrder < 0);
        EXPECT_EQ(r.dwOtherDevice, c.expected.dwOtherDevice);
        EXPECT_EQ(r.dwReserved, 0u);
    }
}

TEST(CheckImageCompatibilityTest, TheVersionOrderComesFromTheEightCharacters) {
    Device d;
    d.version = u"AB12CD33-extra";  // only the first 8 count
    Image i;
    i.version = "AB12CD34";
    // r is reused for both calls; the second call overwrites each field compared afterwards.
    CompatResult r{};
    CheckImageCompatibility(MakeHeader(i), MakePda(d), &r, 1, 1, 0);
    EXPECT_EQ(r.nVersionOrder, 1);
    // 'Z' - 'A' = 25 reaches nVersionOrder unchanged. A newer image under update rules, with the
    // same 0x0F id byte, blocks nothing.
    d.version = u"AB13CD34";
    i.version = "ZZ12CD34";
    CheckImageCompatibility(MakeHeader(i), MakePda(d), &r, 1, 1, 0);
    EXPECT_EQ(r.nVersionOrder, 25);
    EXPECT_EQ(r.dwBlocked, 0u);
}

// --- Paths --------------------------------------------------------------------------------------

TEST(PathRoutinesTest, SplitWindowsStylePaths) {
    char out[64];
    // A drive-letter path's root is the letter, the colon and a backslash.
    EXPECT_STREQ(GetDriveRoot("D:\\Backups\\rom.RIS", out, sizeof out), "D:\\");
    EXPECT_EQ(GetFileNamePart("D:\\Backups\\rom.RIS", out, sizeof out), 1);
    EXPECT_STREQ(out, "rom.RIS");
    EXPECT_STREQ(GetDirectoryPart("D:\\Backups\\rom.RIS", out, sizeof out), "D:\\Backups\\");
    // With no separator after the colon, the directory part is the drive prefix alone and the name
    // is everything after it.
    EXPECT_STREQ(GetDirectoryPart("D:rom.RIS", out, sizeof out), "D:");
    EXPECT_EQ(GetFileNamePart("D:rom.RIS", out, sizeof out), 1);
    EXPECT_STREQ(out, "rom.RIS");
}

TEST(PathRoutinesTest, SplitHostPaths) {
    struct Case {
        const char* path;
        const char* dir;
        const char* name;
    };
    // Both '/' and '\\' separate, and the last one found splits the path. The directory keeps its
    // trailing separator. A path without a separator has an empty directory, and a path ending in
    // one has an empty name.
    const Case cases[] = {
        {"/home/user/Backups/rom.RIS", "/home/user/Backups/", "rom.RIS"},
        {"rom.RIS", "", "rom.RIS"},
        {"/rom.RIS", "/", "rom.RIS"},
        {"/home/user/", "/home/user/", ""},
        {"images\\mixed/ZK62EN.IMG", "images\\mixed/", "ZK62EN.IMG"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        char out[64];
        EXPECT_STREQ(GetDirectoryPart(c.path, out, sizeof out), c.dir);
        // Success is 1, even when the name is empty.
        EXPECT_EQ(GetFileNamePart(c.path, out, sizeof out), 1);
        EXPECT_STREQ(out, c.name);
    }
}

TEST(PathRoutinesTest, FailuresAndInPlaceUse) {
    // Eight bytes of room: a result needs its length plus one for the NUL.
    char out[8];
    EXPECT_EQ(GetDriveRoot(nullptr, out, sizeof out), nullptr);
    EXPECT_EQ(GetDriveRoot("", out, sizeof out), nullptr);
    EXPECT_EQ(GetFileNamePart(nullptr, out, sizeof out), 0);
    EXPECT_EQ(GetFileNamePart("", out, sizeof out), 0);
    EXPECT_EQ(GetDirectoryPart(static_cast<LPCSTR>(nullptr), out, sizeof out), nullptr);
    // Too small for the text and its NUL: a failure, never a cut text.
    EXPECT_EQ(GetFileNamePart("/a/12345678", out, sizeof out), 0);
    // "/123456/" needs 9 bytes and fails, while "/12345/" needs exactly 8 and fits.
    EXPECT_EQ(GetDirectoryPart("/123456/x", out, sizeof out), nullptr);
    EXPECT_STREQ(GetDirectoryPart("/12345/x", out, sizeof out), "/12345/");
    // The directory may be written over the path's own buffer.
    char path[] = "/var/backups/rom.RIS";
    // On success the output pointer itself is returned.
    EXPECT_EQ(GetDirectoryPart(path, path, sizeof path), path);
    EXPECT_STREQ(path, "/var/backups/");
}

TEST(PathRoutinesTest, WideDirectoryPart) {
    char16_t out[32];
    EXPECT_EQ(std::u16string(GetDirectoryPart(u"D:\\Backups\\rom.RIS", out, 32)), u"D:\\Backups\\");
    EXPECT_EQ(std::u16string(GetDirectoryPart(u"/tmp/x/rom.RIS", out, 32)), u"/tmp/x/");
    // A capacity of 7 is one short of the 7 characters of "/tmp/x/" plus the NUL.
    EXPECT_EQ(GetDirectoryPart(u"/tmp/x/rom.RIS", out, 7), nullptr);
    EXPECT_EQ(GetDirectoryPart(u"", out, 32), nullptr);
}

// The mount point of a path, found independently: the longest mount point of /proc/self/mounts
// that is a prefix of the path.
std::string MountFromTable(const std::string& path) {
    std::ifstream mounts("/proc/self/mounts");
    std::string device, point, rest, best = "/";
    // Each line starts with the device and the mount point; getline drops the rest, so the next
    // read starts on the next entry.
    while (mounts >> device >> point && std::getline(mounts, rest)) {
        // A trailing slash is added so that a mount at /home matches /home/x but not /homework;
        // the root already ends in one.
        const std::string withSlash = point == "/" ? "/" : point + "/";
        // rfind at position 0 is a prefix test, and the longer match wins. best starts at "/", so
        // a path under no other mount gets the root.
        if (path.rfind(withSlash, 0) == 0 && withSlash.size() > best.size()) best = withSlash;
    }
    return best;
}

TEST(PathRoutinesTest, DriveRootOfAHostPathIsItsFileSystemsRoot) {
    package_test::ScratchDir dir;
    // canonical resolves symbolic links, so the path lines up with the mount points as the table
    // lists them.
    const std::string real = std::filesystem::canonical(dir.folder()).string();
    // The trailing slash lets the scratch directory match a mount point that is the directory
    // itself.
    const std::string expected = MountFromTable(real + "/");
    char out[512];
    // An existing file, a file not written yet, and a folder that does not exist yet.
    dir.write("rom.RIS", std::string("x"));
    // A file not yet written and a folder not yet made must give the same mount as the existing
    // file.
    for (const std::string name : {"rom.RIS", "new.RIS", "sub/deeper/new.RIS"}) {
        SCOPED_TRACE(name);
        ASSERT_NE(GetDriveRoot((real + "/" + name).c_str(), out, sizeof out), nullptr);
        EXPECT_EQ(std::string(out), expected);
    }
    EXPECT_STREQ(GetDriveRoot("/", out, sizeof out), "/");
    // /proc is a mount of its own, so a path inside it stops there.
    EXPECT_STREQ(GetDriveRoot("/proc/self/status", out, sizeof out), "/proc/");
    // "/proc/" needs 7 bytes, so a 3-byte buffer gives nullptr rather than a cut root.
    EXPECT_EQ(GetDriveRoot("/proc/self/status", out, 3), nullptr);
}

TEST(PathRoutinesTest, AppDirectoryIsTheProgramsFolder) {
    const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
    // The folder keeps its trailing slash, as GetAppDirectory returns it; needed counts that slash
    // and the NUL.
    const std::string folder = exe.substr(0, exe.rfind('/') + 1);
    const DWORD needed = static_cast<DWORD>(folder.size() + 1);

    DWORD size = 0;
    // A null buffer asks for the size: the needed count is returned and also stored.
    EXPECT_EQ(GetAppDirectory(nullptr, &size), needed);
    EXPECT_EQ(size, needed);

    std::string out(needed, 'x');
    size = needed;  // exactly the folder and its NUL: it fits
    EXPECT_EQ(GetAppDirectory(out.data(), &size), needed);
    EXPECT_STREQ(out.c_str(), folder.c_str());

    size = needed - 1;  // one short: nothing is cut, the size needed comes back
    // When the buffer is too small, the call returns 0, leaves an empty string and reports the
    // needed size through size.
    EXPECT_EQ(GetAppDirectory(out.data(), &size), 0u);
    EXPECT_EQ(out[0], '\0');
    EXPECT_EQ(size, needed);

    // A size of 0 returns 0 without touching the buffer, and a null size pointer also returns 0.
    size = 0;
    out[0] = 'x';
    EXPECT_EQ(GetAppDirectory(out.data(), &size), 0u);
    EXPECT_EQ(out[0], 'x');
    EXPECT_EQ(GetAppDirectory(out.data(), nullptr), 0u);
}

}  // namespace
