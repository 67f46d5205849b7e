/*
 * Tests the header-id helpers on 36-byte ids that are built in plain form and then scrambled, as
 * files store them. Further tests cover the folder scan, the file-name tests and the word store.
 * Files go into a ScratchDir, so reads meet real regular files, a pipe and a folder.
 */
#include "desktop/setup/package/image_scan.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cstring>
#include <vector>

#include "desktop/setup/package/package_test_util.h"

namespace {

using package_test::ScratchDir;

// The stored (scrambled) first 36 bytes of a header.
std::vector<BYTE> StoredId(const char* magic, char modelFlag, const char* lang,
                           bool tableCopy = true) {
    // Starts as all spaces, so the separators at bytes 4, 13, 14, 23 and 32 stay spaces. The
    // fields go at 0, 5, 15, 24, 33 and 35.
    std::vector<BYTE> id(kHeaderIdSize, ' ');
    std::memcpy(id.data(), magic, 4);
    std::memcpy(&id[5], "ALLIMAGE", 8);
    if (tableCopy) std::memcpy(&id[15], HeaderScrambleTable.data(), 8);
    std::memcpy(&id[24], "1.10\0\0\0\0", 8);
    std::memcpy(&id[33], lang, 2);
    id[35] = static_cast<BYTE>(modelFlag);
    // Scrambles in place into the stored form.
    ScrambleHeaderId(id);
    return id;
}

BOOL Check(const std::vector<BYTE>& id, BOOL strict) {
    return CheckHeaderId(std::span<const BYTE, kHeaderIdSize>(id.data(), kHeaderIdSize), strict);
}

TEST(HeaderIdTest, ChecksTheMagicAndInStrictFormTheTableAndModel) {
    struct Case {
        const char* what;
        std::vector<BYTE> id;
        BOOL plain, strict;
    };
    // The non-strict check needs only the magic. The strict one also refuses a space model flag or
    // a missing table copy.
    const Case cases[] = {
        {"radio image", StoredId("VESK", '@', "EN"), TRUE, TRUE},
        {"plain-model image", StoredId("VESK", ' ', "EN"), TRUE, FALSE},
        {"no table copy", StoredId("VESK", '@', "EN", false), TRUE, FALSE},
        {"wrong magic", StoredId("VESQ", '@', "EN"), FALSE, FALSE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Check(c.id, FALSE), c.plain);
        EXPECT_EQ(Check(c.id, TRUE), c.strict);
    }
    // Unscrambled bytes are not a header.
    std::vector<BYTE> plain = StoredId("VESK", '@', "EN");
    // Scrambling once more leaves plain bytes, whose magic comes out wrong when the check
    // unscrambles it.
    ScrambleHeaderId(plain);
    EXPECT_FALSE(Check(plain, FALSE));
}

TEST(HeaderIdTest, ReadsOnlyTheFirst36BytesOfAFile) {
    ScratchDir dir;
    const std::string exact = dir.write("exact.img", StoredId("VESK", '@', "EN"));
    BYTE out[kHeaderIdSize] = {};
    EXPECT_TRUE(ReadHeaderId(exact.c_str(), out, TRUE));
    // out holds plain bytes: the magic, a space, then the kind.
    EXPECT_EQ(std::memcmp(out, "VESK ALLIMAGE", 13), 0);
    EXPECT_EQ(out[35], '@');
    std::vector<BYTE> shortId = StoredId("VESK", '@', "EN");
    // 35 bytes is one short of the id.
    shortId.pop_back();
    const std::string cut = dir.write("short.img", shortId);
    EXPECT_FALSE(ReadHeaderId(cut.c_str(), nullptr, FALSE));
    EXPECT_FALSE(ReadHeaderId(dir.file("none.img").c_str(), nullptr, FALSE));
    EXPECT_FALSE(ReadHeaderId(nullptr, nullptr, FALSE));
}

TEST(HeaderIdTest, OnlyARegularFileIsRead) {
    ScratchDir dir;
    // A pipe without a writer would block a plain open for ever; a folder has no bytes to read.
    const std::string pipe = dir.file("pipe.img");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // A fifo returns false instead of blocking the test.
    EXPECT_FALSE(ReadHeaderId(pipe.c_str(), nullptr, FALSE));
    // dir.file("") names the scratch folder itself.
    EXPECT_FALSE(ReadHeaderId(dir.file("").c_str(), nullptr, FALSE));
}

TEST(FolderImageTest, FindsTheFirstMatchingImage) {
    ScratchDir dir;
    // Long enough to read, but it has no magic, so the scan skips it.
    dir.write("a-readme.img", std::string("not an image at all, but long enough to be read"));
    dir.write("b-plain-fr.IMG", StoredId("VESK", ' ', "FR"));
    dir.write("c-radio-fr.img", StoredId("VESK", '@', "FR"));
    dir.write("d-radio-en.Img", StoredId("VESK", '@', "EN"));
    dir.write("e-radio-en.bin", StoredId("VESK", '@', "EN"));  // not "*.img"

    HeaderIdMatch any;
    // With no match fields set, b is the first in name order to pass; the non-strict check allows
    // the space model flag.
    EXPECT_EQ(FindFolderImage(dir.folder(), any), dir.file("b-plain-fr.IMG"));

    HeaderIdMatch radio;
    radio.matchModel = true;
    radio.chModelFlag = '@';
    EXPECT_EQ(FindFolderImage(dir.folder(), radio), dir.file("c-radio-fr.img"));

    HeaderIdMatch radioEnglish = radio;
    radioEnglish.matchLanguage = true;
    radioEnglish.wLangCode = 0x4E45;
    // 0x4E45 is "EN" as a little-endian word, and the mixed-case ".Img" still counts.
    EXPECT_EQ(FindFolderImage(dir.folder(), radioEnglish), dir.file("d-radio-en.Img"));

    HeaderIdMatch plainEnglish = radioEnglish;
    plainEnglish.chModelFlag = ' ';
    // No file has both a space model flag and "EN".
    EXPECT_FALSE(FindFolderImage(dir.folder(), plainEnglish));
    EXPECT_FALSE(FindFolderImage(dir.file("no-such-folder"), any));
}

TEST(FileNameTest, NameTestsTakeTheTwoCasesTheyKnow) {
    struct Case {
        const char* name;
        BOOL eboot, nb0, img;
    };
    // Only "EBOOT" or "eboot" at the start counts, so "Eboot" and "xEBOOT" fail. "Nb0" mixes case
    // and fails, while "IMGS" contains "IMG".
    const Case cases[] = {
        {"EBOOT.nb0", TRUE, TRUE, FALSE},   {"eboot_v2.IMG", TRUE, FALSE, TRUE},
        {"Eboot.img", FALSE, FALSE, TRUE},  {"xEBOOT", FALSE, FALSE, FALSE},
        {"KERNEL.NB0", FALSE, TRUE, FALSE}, {"os.Nb0", FALSE, FALSE, FALSE},
        {"ZK62EN.img", FALSE, FALSE, TRUE}, {"IMGS", FALSE, FALSE, TRUE},
        {"", FALSE, FALSE, FALSE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsEbootFileName(c.name), c.eboot);
        EXPECT_EQ(HasNb0InName(c.name), c.nb0);
        EXPECT_EQ(HasImgInName(c.name), c.img);
    }
    EXPECT_FALSE(IsEbootFileName(nullptr));
    EXPECT_FALSE(HasNb0InName(nullptr));
    EXPECT_FALSE(HasImgInName(nullptr));
}

TEST(StoreByteAsDwordTest, UpperBytesAreZero) {
    std::array<BYTE, 4> out;
    // Filled with 0xFF so the test shows the upper three bytes are written as zero.
    out.fill(0xFF);
    StoreByteAsDword(0xA7, out);
    EXPECT_EQ(out, (std::array<BYTE, 4>{0xA7, 0, 0, 0}));
}

}  // namespace
