/*
 * Checks the image maker end to end: each spec is turned into bytes with MakeImage or into a file
 * with WriteImageFile, then read back through the header reader, payload check, compatibility
 * check and identity decoder from the desktop setup package. Every test writes into its own
 * ScratchDir, so the folder-emptiness checks see only what that test made. The command-line tests
 * go through RunCommandLine in-process, and once through the built program at IMAGEMAKER_PATH. The
 * last test reads the sample package the build lays out under ZELK_PACKAGE_DIR.
 */
#include "tools/imagemaker/image_maker.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "desktop/setup/package/compat_rules.h"
#include "desktop/setup/package/image_header.h"
#include "desktop/setup/package/package_test_util.h"
#include "desktop/setup/package/setup_ini.h"
#include "platform/core/text.h"
#include "shared/rom_identity.h"

namespace {

using imagemaker::ImageSpec;
using package_test::ScratchDir;

// The identity block sits at the OS image's start, after the 512-byte header; for ALLIMAGE that is
// 512 + 0x40000 = 0x40200 into the file. A file too short to hold the block gives nullopt, so a
// truncated image fails the ASSERT instead of decoding past the end.
std::optional<RomIdentity> IdentityAt(const std::vector<BYTE>& file, DWORD payloadOffset) {
    if (file.size() < kImageHeaderSize + payloadOffset + kRomIdentitySize) return std::nullopt;
    return DecodeRomIdentity(
        std::span<const BYTE>(file).subspan(kImageHeaderSize + payloadOffset, kRomIdentitySize));
}

TEST(ImageMakerTest, EveryKindPassesTheReaderAndThePayloadCheck) {
    ScratchDir dir;
    struct Case {
        const char* kind;
        std::vector<RomRegion> regions;
        DWORD osSize;
        std::size_t fileSize;
        DWORD identityAt;  // payload offset of the identity block (none for EBOOT)
    };
    // Sizes are header + boot loader area + OS image: ALLIMAGE 512 + 0x40000 + 0x20000, KERNEL 512
    // + 0x8000 with no boot loader, EBOOT only 512 + 0x40000. The region lists use the most each
    // kind allows (3 and 4) and start at 0, so the identity block is flashed.
    const Case cases[] = {
        {"ALLIMAGE", {}, 0x20000, 512 + 0x40000 + 0x20000, 0x40000},
        {"ALLIMAGE",
         {{0, 0x1000}, {0x8000, 0x8000}, {0x18000, 0x8000}},
         0x20000,
         512 + 0x40000 + 0x20000,
         0x40000},
        {"KERNEL",
         {{0, 0x1000}, {0x1000, 0x1000}, {0x4000, 0x100}, {0x5000, 0x100}},
         0x8000,
         512 + 0x8000,
         0},
        {"EBOOT", {}, 0, 512 + 0x40000, 0xFFFFFFFF},
    };
    for (const Case& c : cases) {
        // Two cases share the kind ALLIMAGE, so the region count tells them apart in failure
        // output.
        SCOPED_TRACE(std::string(c.kind) + " with " + std::to_string(c.regions.size()));
        ImageSpec spec;
        spec.kind = c.kind;
        spec.regions = c.regions;
        spec.osImageSize = c.osSize;
        spec.romVersion = "1.10";
        // German, a plain model and OS 3 all differ from the defaults, so the header checks below
        // prove the spec reached the file. osGeneration is left unset, so it defaults to 2 for OS
        // major 3.
        spec.langId = 0x0407;
        spec.radioModel = false;
        spec.osMajor = 3;
        spec.osBuild = 12345;
        // Every case writes the same path, so each write replaces the previous case's file.
        const std::string path = dir.file("image.img");
        std::string why;
        ASSERT_TRUE(imagemaker::WriteImageFile(path, spec, &why)) << why;
        ASSERT_EQ(std::filesystem::file_size(path), c.fileSize);

        RomImageHeader h{};
        // ReadImageHeader returns the file's size here, which ties the header to the file actually
        // written.
        ASSERT_EQ(ReadImageHeader(path.c_str(), &h), c.fileSize);
        EXPECT_TRUE(VerifyImagePayload(path.c_str(), h));
        // The kind is padded with spaces to 8 bytes ("KERNEL" becomes "KERNEL  "), while the name
        // and version below are padded with NULs.
        EXPECT_EQ(std::string(h.achKind, 8), (std::string(c.kind) + "        ").substr(0, 8));
        EXPECT_EQ(std::string(h.achRomVersion, 8), std::string("1.10\0\0\0\0", 8));
        EXPECT_EQ(std::string(h.achRomName, 8), std::string("ZK62EN\0\0", 8));
        EXPECT_EQ(h.LangCode(), 0x4547);  // "GE"
        EXPECT_EQ(h.chModelFlag, ' ');
        EXPECT_EQ(h.bOsGeneration, 2);
        EXPECT_EQ(h.dwOsBuild, 12345u);
        EXPECT_EQ(h.wBackupMarker, 0);
        EXPECT_EQ(h.dwPayloadSize, c.fileSize - 512);
        // Expected region count: none for EBOOT, one covering the whole OS image when no list was
        // given, otherwise the list as given.
        const std::size_t regions = std::string(c.kind) == "EBOOT" ? 0
                                    : c.regions.empty()            ? 1
                                                                   : c.regions.size();
        EXPECT_EQ(h.dwRegionCount, regions);

        std::ifstream in(path, std::ios::binary);
        const std::vector<BYTE> file((std::istreambuf_iterator<char>(in)), {});
        // 0xFFFFFFFF marks a kind with no OS image and so no identity block.
        if (c.identityAt != 0xFFFFFFFF) {
            const auto id = IdentityAt(file, c.identityAt);
            ASSERT_TRUE(id);
            EXPECT_EQ(id->romName, u"ZK62EN");
            EXPECT_EQ(id->romVersion, u"1.10");
            EXPECT_EQ(id->osMajor, 3u);
            EXPECT_EQ(id->osBuild, 12345u);
            EXPECT_EQ(id->langId, 0x0407u);
        }
    }
}

TEST(ImageMakerTest, AFlippedPayloadByteFailsThePayloadCheck) {
    ScratchDir dir;
    ImageSpec spec;
    spec.osImageSize = 0x10000;
    std::vector<BYTE> file = imagemaker::MakeImage(spec);
    // Flips one bit at the first payload byte, 100 bytes into the OS image and the last byte. All
    // three must fail, so the check covers the whole payload, not just its ends.
    for (std::size_t at : {std::size_t{512}, std::size_t{512 + 0x40000 + 100}, file.size() - 1}) {
        std::vector<BYTE> bad = file;
        bad[at] ^= 0x80;
        const std::string path = dir.write("bad.img", bad);
        RomImageHeader h{};
        ASSERT_NE(ReadImageHeader(path.c_str(), &h), 0u);
        EXPECT_FALSE(VerifyImagePayload(path.c_str(), h)) << "byte " << at;
    }
}

TEST(ImageMakerTest, TheFillFollowsTheSeed) {
    ImageSpec a;
    a.osImageSize = 0x1000;
    ImageSpec b = a;
    // The fill depends only on the spec: equal specs give equal bytes, and changing just the seed
    // changes them.
    EXPECT_EQ(imagemaker::MakeImage(a), imagemaker::MakeImage(b));
    b.seed = 2;
    EXPECT_NE(imagemaker::MakeImage(a), imagemaker::MakeImage(b));
}

TEST(ImageMakerTest, RefusesSpecsThatWouldMakeAnUnsoundImage) {
    struct Case {
        const char* what;
        ImageSpec spec;
        const char* reason;  // a part of the message
    };
    // Starts from a spec that is otherwise sound, so each case breaks exactly one rule and the
    // expected reason is the one reported.
    auto with = [](auto change) {
        ImageSpec s;
        s.osImageSize = 0x10000;
        change(s);
        return s;
    };
    const Case cases[] = {
        {"kind", with([](ImageSpec& s) { s.kind = "NK"; }), "kind"},
        {"long name", with([](ImageSpec& s) { s.romName = "ABCDEFGHI"; }), "ROM name"},
        {"empty version", with([](ImageSpec& s) { s.romVersion = ""; }), "ROM version"},
        {"control character", with([](ImageSpec& s) { s.romVersion = "1.1\n"; }), "ROM version"},
        {"generation", with([](ImageSpec& s) { s.osGeneration = 4; }), "generation"},
        {"four regions in ALLIMAGE", with([](ImageSpec& s) {
             // Four regions in ALLIMAGE, one more than its limit of 3; KERNEL allows 4.
             s.regions = {{0, 0x100}, {0x100, 1}, {0x200, 1}, {0x300, 1}};
         }),
         "at most 3"},
        {"five regions in KERNEL", with([](ImageSpec& s) {
             s.kind = "KERNEL";
             s.regions = {{0, 0x100}, {0x100, 1}, {0x200, 1}, {0x300, 1}, {0x400, 1}};
         }),
         "at most 4"},
        {"region past the OS image", with([](ImageSpec& s) {
             // The region ends at 0x10001, one byte past the 0x10000-byte OS image.
             s.regions = {{0, 0x10001}};
         }),
         "outside"},
        {"identity not flashed", with([](ImageSpec& s) {
             // A region that does not start at 0 leaves the identity block at the OS image's start
             // unflashed.
             s.regions = {{0x100, 0x100}};
         }),
         "identity"},
        {"OS image too small", with([](ImageSpec& s) { s.osImageSize = 100; }), "identity"},
        {"bigger than the flash", with([](ImageSpec& s) { s.osImageSize = 0x2000000; }), "flash"},
        {"EBOOT with regions", with([](ImageSpec& s) {
             // EBOOT has no OS image, so any region at all is refused.
             s.kind = "EBOOT";
             s.regions = {{0, 0x100}};
         }),
         "EBOOT"},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // All three entry points must refuse, and WriteImageFile must report CheckSpec's exact
        // reason.
        const auto why = imagemaker::CheckSpec(c.spec);
        ASSERT_TRUE(why);
        EXPECT_NE(why->find(c.reason), std::string::npos) << *why;
        EXPECT_THROW(imagemaker::MakeImage(c.spec), std::invalid_argument);
        std::string error;
        EXPECT_FALSE(imagemaker::WriteImageFile(dir.file("x.img"), c.spec, &error));
        EXPECT_EQ(error, *why);
    }
    // A refused write leaves no file behind, not even a temporary one.
    EXPECT_TRUE(std::filesystem::is_empty(dir.folder()));  // nothing left behind
}

TEST(ImageMakerTest, BackupFilesCarryTheDeviceAndAreNoUpdate) {
    ScratchDir dir;
    ImageSpec spec;
    spec.osImageSize = 0x10000;
    spec.backup = true;
    // Bytes 0xC0 to 0xCF, all distinct, so a change to any one of them is detectable.
    for (int i = 0; i < 16; ++i) spec.deviceId[i] = static_cast<BYTE>(0xC0 + i);
    const std::string path = dir.file("backup.ris");
    // Passes nullptr for the reason, which this successful write never needs.
    ASSERT_TRUE(imagemaker::WriteImageFile(path, spec, nullptr));
    RomImageHeader h{};
    ASSERT_NE(ReadImageHeader(path.c_str(), &h), 0u);
    EXPECT_EQ(h.wBackupMarker, 1);
    // The backup marker alone makes the payload check fail, so a backup is never accepted as an
    // update.
    EXPECT_FALSE(VerifyImagePayload(path.c_str(), h));

    // The handheld matches the spec's defaults (English, radio model, OS 4), so only the device id
    // can differ.
    PdaInfo pda{};
    pda.dwLangId = 0x0409;
    pda.dwComboFlag = kComboFlagRadioModel;
    pda.dwOSMajor = 4;
    std::copy(spec.deviceId.begin(), spec.deviceId.end(), pda.abDeviceId);
    CompatResult r{};
    CheckImageCompatibility(h, pda, &r, 1, 0, 1);
    EXPECT_EQ(r.dwOtherDevice, 0u);
    // Flipping one bit of the last id byte turns the same backup into one from another device.
    pda.abDeviceId[15] ^= 1;
    CheckImageCompatibility(h, pda, &r, 1, 0, 1);
    EXPECT_EQ(r.dwOtherDevice, 1u);
}

TEST(ImageMakerTest, WritingNeverLeavesAHalfFile) {
    ScratchDir dir;
    ImageSpec spec;
    spec.osImageSize = 0x1000;
    std::string why;
    // A write into a missing folder fails, and the reason names the path.
    EXPECT_FALSE(imagemaker::WriteImageFile(dir.file("no/such/folder/x.img"), spec, &why));
    EXPECT_NE(why.find("no/such/folder"), std::string::npos);
    // A good write leaves exactly the one file.
    ASSERT_TRUE(imagemaker::WriteImageFile(dir.file("x.img"), spec, &why));
    // After a good write only x.img is present, with no temporary file left beside it.
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.folder())) {
        EXPECT_EQ(e.path().filename(), "x.img");
        ++files;
    }
    EXPECT_EQ(files, 1);
}

TEST(ImageMakerTest, Languages) {
    // Codes are case-insensitive ("sc"), and numbers may be hex or decimal. 0x0C0A has no
    // two-letter code but is still accepted. A value over 32 bits and an empty string are refused.
    EXPECT_EQ(imagemaker::ParseLanguage("EN"), 0x0409u);
    EXPECT_EQ(imagemaker::ParseLanguage("sc"), 0x0804u);
    EXPECT_EQ(imagemaker::ParseLanguage("0x0C0A"), 0x0C0Au);  // no code, still a language
    EXPECT_EQ(imagemaker::ParseLanguage("1033"), 0x0409u);
    EXPECT_FALSE(imagemaker::ParseLanguage("XX"));
    EXPECT_FALSE(imagemaker::ParseLanguage("0x1FFFFFFFF"));
    EXPECT_FALSE(imagemaker::ParseLanguage(""));
}

TEST(ImageMakerCommandTest, OptionsReachTheImage) {
    ScratchDir dir;
    const std::string path = dir.file("k.img");
    std::string out, err;
    // 64K is 0x10000 and 0x2A is 42. The second region is offset 0x8000, size 32K = 0x8000. KERNEL
    // has no boot loader, so the file is 512 + 0x10000 bytes.
    ASSERT_EQ(imagemaker::RunCommandLine(
                  {"--out",         path,       "--kind",     "KERNEL",     "--rom-name", "ZK62FR",
                   "--rom-version", "2.00",     "--language", "FR",         "--model",    "plain",
                   "--os-major",    "3",        "--os-build", "0x2A",       "--os-size",  "64K",
                   "--region",      "0:0x8000", "--region",   "0x8000:32K", "--seed",     "5"},
                  &out, &err),
              0)
        << err;
    EXPECT_NE(out.find("wrote"), std::string::npos);
    RomImageHeader h{};
    ASSERT_EQ(ReadImageHeader(path.c_str(), &h), 512u + 0x10000u);
    EXPECT_EQ(std::string(h.achRomName, 6), "ZK62FR");
    EXPECT_EQ(h.LangCode(), 0x5246);
    EXPECT_EQ(h.bOsGeneration, 2);
    EXPECT_EQ(h.dwOsBuild, 42u);
    ASSERT_EQ(h.dwRegionCount, 2u);
    EXPECT_EQ(h.aRegions[1].dwOffset, 0x8000u);
    EXPECT_EQ(h.aRegions[1].dwSize, 0x8000u);
}

TEST(ImageMakerCommandTest, BadCommandLinesSayWhy) {
    ScratchDir dir;
    const std::string path = dir.file("x.img");
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    const Case cases[] = {
        {{"--kind", "KERNEL"}, "no --out"},
        {{"--out", path, "--language", "XX"}, "unknown language"},
        {{"--out", path, "--model", "big"}, "radio or plain"},
        {{"--out", path, "--os-size", "lots"}, "not a number"},
        {{"--out", path, "--os-size", "-1"}, "not a number"},
        {{"--out", path, "--region", "12"}, "OFFSET:SIZE"},
        {{"--out", path, "--device-id", "1234"}, "32 hexadecimal"},
        {{"--out", path, "--frobnicate", "1"}, "unknown option"},
        {{"--out"}, "missing value"},
        {{"--out", path, "--rom-name", "WAYTOOLONG"}, "ROM name"},
        {{"--out", path, "--bogus"}, "unknown option --bogus"},
        {{"--out", path, "stray"}, "unexpected argument \"stray\""},
        {{"--out", path, "--os-major", "7"}, "must be 3 (Windows CE 3.0) or 4"},
    };
    for (const Case& c : cases) {
        std::string out, err;
        // Every bad line exits with 2 and explains why on the error stream.
        EXPECT_EQ(imagemaker::RunCommandLine(c.args, &out, &err), 2);
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
    }
    // None of the bad command lines left a file at the output path.
    EXPECT_FALSE(std::filesystem::exists(path));
    std::string out, err;
    EXPECT_EQ(imagemaker::RunCommandLine({"--help"}, &out, &err), 0);
    EXPECT_NE(out.find("usage: imagemaker"), std::string::npos);
}

TEST(ImageMakerCommandTest, TheProgramWritesAnImage) {
    ScratchDir dir;
    const std::string path = dir.file("e.img");
    // Runs the real program built at IMAGEMAKER_PATH, so argument passing and the exit code are
    // checked outside RunCommandLine too.
    const std::string command =
        std::string(IMAGEMAKER_PATH) + " --out " + path + " --kind EBOOT >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    RomImageHeader h{};
    EXPECT_EQ(ReadImageHeader(path.c_str(), &h), 512u + 0x40000u);
    const std::string bad = std::string(IMAGEMAKER_PATH) + " --kind NK 2>/dev/null";
    // std::system returns a wait status, so the exit code 2 is read with WIFEXITED and
    // WEXITSTATUS.
    const int status = std::system(bad.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2);
}

// The package folder the build lays out: its setup.ini names the sample image for the emulated
// handheld's default profile, and the image is an upgrade of the ROM that handheld starts with.
TEST(SamplePackageTest, NamesAnUpgradeForTheDefaultHandheld) {
    // The trailing slash lets the expected path below be formed as folder + "ZK62EN.IMG".
    const std::string folder = std::string(ZELK_PACKAGE_DIR) + "/";
    EXPECT_TRUE(IsLoadDefault(folder.c_str()));
    PdaInfo pda{};
    pda.dwModelOk = 1;
    pda.dwACLine = 1;
    pda.dwBatteryPercent = 100;
    pda.dwLangId = 0x0409;
    pda.dwPlatformId = 0x1020;
    pda.dwComboFlag = kComboFlagRadioModel;
    pda.dwOSMajor = 4;
    pda.dwOSBuild = 14053;
    platform::CopyWideToSlot(pda.szRomName, 20, u"ZK62EN");
    // The handheld runs ROM 1.00 and the sample carries 1.10, so the version order must come out
    // positive.
    platform::CopyWideToSlot(pda.szRomVersion, 20, u"1.00");
    char path[1024];
    DWORD size = sizeof path;
    ASSERT_TRUE(FindPackageImage(folder.c_str(), pda, path, &size));
    EXPECT_EQ(std::string(path), folder + "ZK62EN.IMG");
    RomImageHeader h{};
    ASSERT_NE(ReadImageHeader(path, &h), 0u);
    EXPECT_TRUE(VerifyImagePayload(path, h));
    CompatResult r{};
    EXPECT_EQ(CheckImageCompatibility(h, pda, &r, 1, 1, 0), 0u);
    EXPECT_GT(r.nVersionOrder, 0);
    EXPECT_EQ(r.nOsGenerationDiff, 0);

    std::ifstream in(path, std::ios::binary);
    const std::vector<BYTE> file((std::istreambuf_iterator<char>(in)), {});
    // The identity is read at 0x40000, the ALLIMAGE offset of the OS image.
    const auto id = IdentityAt(file, 0x40000);
    ASSERT_TRUE(id);
    EXPECT_EQ(id->romName, u"ZK62EN");
    EXPECT_EQ(id->romVersion, u"1.10");
    EXPECT_EQ(id->langId, 0x0409u);
    EXPECT_EQ(id->osMajor, 4u);
}

}  // namespace
