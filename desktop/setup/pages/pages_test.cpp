// The pages' own routines without a handheld: the texts of the two information columns, the
// checks every image and backup file passes before a page offers it, and the agreement text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "desktop/setup/package/package_test_util.h"
#include "desktop/setup/pages/image_checks.h"
#include "desktop/setup/pages/page_texts.h"
#include "desktop/setup/pages/unshown_pages.h"
#include "desktop/setup/wizard/setup_globals.h"
#include "platform/core/text.h"
#include "tools/imagemaker/image_maker.h"

namespace {

using package_test::ScratchDir;

// Builds a handheld record with only the ROM name and version filled in, each in a 20-wide slot.
PdaInfo Pda(std::u16string_view rom, std::u16string_view version) {
    PdaInfo p{};
    platform::CopyWideToSlot(p.szRomName, 20, rom);
    platform::CopyWideToSlot(p.szRomVersion, 20, version);
    return p;
}

// Checks the device column texts as the information pages show them, including OS major 0, which a
// failed version query passes.
TEST(SystemColumns, DeviceTexts) {
    EXPECT_EQ(ModelText(true), "Vesk Zelk K62 (802.11b && Bluetooth)");
    EXPECT_EQ(ModelText(false), "Vesk Zelk K62 ");
    PdaInfo radio{};
    // Only this exact flag value counts as the radio model; the other value tested, 0x80000000,
    // does not.
    radio.dwComboFlag = 0x0C000000;
    EXPECT_TRUE(IsRadioDevice(radio));
    radio.dwComboFlag = 0x80000000;
    EXPECT_FALSE(IsRadioDevice(radio));
    EXPECT_EQ(DeviceRomVersionText(Pda(u"ZK62EN", u"1.00")), "ZK62EN (1.00)");
    struct {
        DWORD major;
        const char* text;
    } os[] = {{3, "Microsoft POCKET PC 2002"},
              {4, "Microsoft POCKET PC 2003"},
              {5, "Microsoft POCKET PC "},
              {0, "Microsoft POCKET PC "}};
    for (const auto& c : os) EXPECT_EQ(OsNameText(c.major), c.text) << c.major;
    EXPECT_EQ(LanguageNameText(0x0404), "Traditional Chinese");
    EXPECT_EQ(LanguageNameText(0x0409), "English");
    EXPECT_EQ(LanguageNameText(0x0C0A), "");
}

// Copies at most 8 bytes of name and version into the zeroed header, so an 8-character field has
// no terminator; the two-letter language code is copied byte by byte.
RomImageHeader Header(const char* name, const char* version, const char lang[2]) {
    RomImageHeader h{};
    std::memcpy(h.achRomName, name, std::min<std::size_t>(std::strlen(name), 8));
    std::memcpy(h.achRomVersion, version, std::min<std::size_t>(std::strlen(version), 8));
    h.achLangCode[0] = lang[0];
    h.achLangCode[1] = lang[1];
    return h;
}

// Checks the image column texts, including names and versions that fill all 8 bytes.
TEST(SystemColumns, ImageTexts) {
    EXPECT_EQ(ImageRomVersionText(Header("ZK62EN", "1.10", "EN")), "ZK62EN (1.10)");
    // The image's ROM reads as the handheld's own does, side by side.
    EXPECT_EQ(ImageRomVersionText(Header("ZK62EN", "1.00", "EN")),
              DeviceRomVersionText(Pda(u"ZK62EN", u"1.00")));
    // All eight characters of a name and a version without their ending zero.
    EXPECT_EQ(ImageRomVersionText(Header("ABCDEFGH", "12345678", "JP")), "ABCDEFGH (12345678)");
    // A code outside the table has no language name.
    EXPECT_EQ(ImageRomVersionText(Header("ZK62XX", "1.10", "XX")), "ZK62XX (1.10)");
    // An empty name and version leave those fields zeroed; only the language code matters here.
    EXPECT_EQ(LanguageNameTextForCode(Header("", "", "XX").LangCode()), "");
    EXPECT_EQ(LanguageNameTextForCode(Header("", "", "SC").LangCode()), "Simple Chinese");
    struct {
        BYTE generation;
        const char* text;
    } os[] = {{0, "Microsoft POCKET PC 2002"},
              {2, "Microsoft POCKET PC 2002"},
              {3, "Microsoft POCKET PC 2003"},
              {4, "Microsoft POCKET PC "}};
    for (const auto& c : os) EXPECT_EQ(OsNameTextForGeneration(c.generation), c.text);
}

TEST(SystemColumns, ABackupNameWithWFourthIsCutBeforeIt) {
    RomImageHeader w = Header("ZK6WEN", "1.00", "EN");
    CutBackupRomName(&w);
    EXPECT_EQ(ImageRomVersionText(w), "ZK6 (1.00)");
    RomImageHeader plain = Header("ZK62EN", "1.00", "EN");
    CutBackupRomName(&plain);
    EXPECT_EQ(ImageRomVersionText(plain), "ZK62EN (1.00)");
    // A 'W' elsewhere is no cut.
    RomImageHeader other = Header("WK62EW", "1.00", "EN");
    CutBackupRomName(&other);
    EXPECT_EQ(ImageRomVersionText(other), "WK62EW (1.00)");
}

std::string Write(const ScratchDir& dir, const std::string& name, const std::vector<BYTE>& bytes) {
    return dir.write(name, bytes);
}

// Small sizes for scratch files. The image and the backup use the same spec and differ only in the
// backup flag.
imagemaker::ImageSpec SmallSpec(bool backup) {
    imagemaker::ImageSpec spec;
    spec.osImageSize = 0x10000;
    spec.flashSize = 0x100000;
    spec.backup = backup;
    spec.deviceId[0] = 0x42;
    return spec;
}

// The files are made by imagemaker, written to a scratch folder, and then damaged one byte at a
// time.
TEST(ImageChecks, EveryImageAndBackupHasItsPayloadSumChecked) {
    ScratchDir dir;
    const std::vector<BYTE> image = imagemaker::MakeImage(SmallSpec(false));
    const std::vector<BYTE> backup = imagemaker::MakeImage(SmallSpec(true));
    RomImageHeader h{};
    const std::string goodImage = Write(dir, "good.img", image);
    const std::string goodBackup = Write(dir, "good.ris", backup);
    EXPECT_TRUE(CheckUpdateImage(goodImage, &h));
    // The header that the check reads shows the marker: 0 for an update image, 1 for a backup.
    EXPECT_EQ(h.wBackupMarker, 0);
    EXPECT_TRUE(CheckRestoreFile(goodBackup, &h));
    EXPECT_EQ(h.wBackupMarker, 1);
    // A backup is no update image; an update image may be restored (its rules refuse it later).
    EXPECT_FALSE(CheckUpdateImage(goodBackup, &h));
    EXPECT_TRUE(CheckRestoreFile(goodImage, &h));

    // The low bit is flipped at offset 512, in the middle and in the last byte. Each file must
    // fail while its header still reads, so every flip lands in the checked payload.
    for (std::size_t at : {std::size_t{512}, image.size() / 2, image.size() - 1}) {
        std::vector<BYTE> bad = image;
        bad[at] ^= 0x01;
        EXPECT_FALSE(CheckUpdateImage(Write(dir, "bad.img", bad), &h)) << at;
        std::vector<BYTE> badBackup = backup;
        badBackup[at] ^= 0x01;
        bool headerRead = false;
        EXPECT_FALSE(CheckRestoreFile(Write(dir, "bad.ris", badBackup), &h, &headerRead)) << at;
        EXPECT_TRUE(headerRead) << at;
    }
    // A header that does not read, and no file at all.
    std::vector<BYTE> badHeader = image;
    badHeader[0] ^= 0xFF;
    EXPECT_FALSE(CheckUpdateImage(Write(dir, "header.img", badHeader), &h));
    bool headerRead = true;
    // headerRead starts true, so the test shows that CheckRestoreFile clears it when the file does
    // not exist.
    EXPECT_FALSE(CheckRestoreFile(dir.file("none.ris"), &h, &headerRead));
    EXPECT_FALSE(headerRead);
}

TEST(ImageChecks, PackageImagePathFromSetupIni) {
    ScratchDir dir;
    std::string folder = dir.folder();
    // FindPackageImagePath searches under g_pszAppDir, so the pointer aims at the scratch folder
    // until it is reset at the end.
    g_pszAppDir = folder.data();
    PdaInfo pda{};
    pda.dwComboFlag = 0x0C000000;
    pda.dwLangId = 0x0409;
    std::string path;
    // The only image key names an image for the radio model in English; the image file itself does
    // not exist yet.
    dir.write("setup.ini", std::string("[Image]\nLOADDEFAULT=1\nCOMBOMODEL_EN=ZK62EN.IMG\n"));
    // A name with no file behind it gives Missing, not NoMemory.
    EXPECT_EQ(FindPackageImagePath(pda, &path), ImageCheck::Missing);
    Write(dir, "ZK62EN.IMG", imagemaker::MakeImage(SmallSpec(false)));
    ASSERT_EQ(FindPackageImagePath(pda, &path), ImageCheck::Ok);
    // The path is the folder text followed by the name, so the folder as given ends in its
    // separator.
    EXPECT_EQ(path, folder + "ZK62EN.IMG");
    pda.dwComboFlag = 0x80000000;  // the model without the radio has no image here
    EXPECT_EQ(FindPackageImagePath(pda, &path), ImageCheck::Missing);
    // Reset so that no later code reads the pointer into this test's folder string.
    g_pszAppDir = nullptr;
}

TEST(LicenseText, IsCutToTheBufferAndMissingIsNothing) {
    ScratchDir dir;
    // 20000 characters, well past what ReadLicenseText keeps.
    std::string big(20000, 'a');
    const std::string path = dir.write("License.txt", big);
    auto text = ReadLicenseText(path.c_str());
    ASSERT_TRUE(text);
    EXPECT_EQ(text->size(), 10239u);
    // A missing file gives nullopt, not an empty string.
    EXPECT_EQ(ReadLicenseText(dir.file("none.txt").c_str()), std::nullopt);
    const std::string small = dir.write("small.txt", std::string("Terms."));
    EXPECT_EQ(ReadLicenseText(small.c_str()), "Terms.");
}

}  // namespace
