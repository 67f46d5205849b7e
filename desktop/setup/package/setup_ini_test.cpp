/*
 * Tests the profile parser and the package lookups against real files. Each test writes
 * "setup.ini", and the image or module files it names, into a ScratchDir, calls the lookup with
 * that folder, and compares the values or full paths returned. Table-driven cases carry
 * SCOPED_TRACE, so a failure names its input. ScopedEnv sets and restores the locale variables
 * around the language tests, which read the environment directly.
 */
#include "desktop/setup/package/setup_ini.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <string>

#include "desktop/setup/package/package_test_util.h"
#include "platform/core/text.h"

namespace {

using package_test::ScratchDir;

// --- Profile semantics ------------------------------------------------------------------------

TEST(ProfileTest, SectionsAndKeysIgnoreCaseAndValuesAreTrimmed) {
    // One text covers the parser's rules. The key before any section is lost, CRLF and a bare LF
    // both end lines, and "[IMAGE]" reopens the first Image section, so "late" is found while
    // "dup=third" loses to "dup=first".
    const profile::ProfileText p(
        "orphan=before any section\r\n"
        "; a comment\r\n"
        "[Image]\r\n"
        "  LoadDefault =  1  \r\n"
        "COMBOMODEL_EN=\"ZK62EN.IMG\"\r\n"
        "quoted='  kept  '\r\n"
        "half=\"open\r\n"
        "bare\r\n"
        "eq=a=b\r\n"
        "dup=first\r\n"
        "DUP=second\r\n"
        "[ 0409 ]\n"
        "RESMODULE=res0409.so\n"
        "[IMAGE]\n"
        "late=ignored? no: merged into the first Image section\n"
        "dup=third\n"
        "[Empty]\n");
    struct Case {
        const char* section;
        const char* key;
        const char* value;  // null: absent
    };
    // "half" keeps its quote, since only a matching pair is removed. "bare" has no '=' and so an
    // empty value, "eq" splits at the first '=', and "; a comment" is no key.
    const Case cases[] = {
        {"image", "LOADDEFAULT", "1"},
        {"IMAGE", "combomodel_en", "ZK62EN.IMG"},
        {"Image", "quoted", "  kept  "},
        {"Image", "half", "\"open"},
        {"Image", "bare", ""},
        {"Image", "eq", "a=b"},
        {"Image", "dup", "first"},
        {"Image", "late", "ignored? no: merged into the first Image section"},
        {"0409", "resmodule", "res0409.so"},
        {"Image", "orphan", nullptr},
        {"Empty", "x", nullptr},
        {"Missing", "LOADDEFAULT", nullptr},
        {"Image", "; a comment", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key);
        const auto v = p.Get(c.section, c.key);
        if (c.value == nullptr) {
            EXPECT_FALSE(v.has_value());
        } else {
            ASSERT_TRUE(v.has_value());
            EXPECT_EQ(*v, c.value);
        }
    }
}

TEST(ProfileTest, ANulByteEndsItsLine) {
    // The explicit length keeps the bytes after the embedded NUL in the string. A's value stops at
    // the NUL, and C on a later line is still read.
    const std::string text("[Image]\nA=one\0B=hidden\nC=three\n", 32);
    const profile::ProfileText p(text);
    EXPECT_EQ(p.Get("Image", "A").value_or("?"), "one");
    EXPECT_EQ(p.Get("Image", "C").value_or("?"), "three");
}

TEST(ProfileTest, StringCallCopiesDefaultsAndCutsAt511) {
    ScratchDir dir;
    const std::string longValue(600, 'v');
    // 600 characters, more than the 512-character buffer below can take.
    const std::string ini = dir.write("setup.ini", "[Image]\nLONG=" + longValue + "\nX=abc\n");
    char out[kProfileValueChars];
    // 511 = sizeof out - 1; the rest is cut, and the NUL takes the last byte.
    EXPECT_EQ(profile::GetPrivateProfileStringA("Image", "LONG", "", out, sizeof out, ini.c_str()),
              511u);
    EXPECT_EQ(std::string(out), longValue.substr(0, 511));
    // Size 3 leaves room for 2 characters, so "abc" becomes "ab".
    EXPECT_EQ(profile::GetPrivateProfileStringA("image", "x", "d", out, 3, ini.c_str()), 2u);
    EXPECT_STREQ(out, "ab");
    EXPECT_EQ(
        profile::GetPrivateProfileStringA("Image", "none", " dflt ", out, sizeof out, ini.c_str()),
        4u);
    EXPECT_STREQ(out, "dflt");
    EXPECT_EQ(
        profile::GetPrivateProfileStringA("Image", "none", nullptr, out, sizeof out, ini.c_str()),
        0u);
    EXPECT_STREQ(out, "");
    const std::string missing = dir.file("none.ini");
    EXPECT_EQ(
        profile::GetPrivateProfileStringA("Image", "X", "d", out, sizeof out, missing.c_str()), 1u);
    EXPECT_STREQ(out, "d");
    EXPECT_EQ(profile::GetPrivateProfileStringA("Image", "X", "d", out, 0, ini.c_str()), 0u);
}

TEST(ProfileTest, IntCallReadsTheLeadingNumber) {
    ScratchDir dir;
    const std::string ini = dir.write(
        "setup.ini", "[Image]\none=1\nzero=0\ntail=  42abc\nhex=0x1F\nneg=-1\nword=yes\nempty=\n");
    struct Case {
        const char* key;
        UINT expected;
    };
    // tail: leading blanks are trimmed and the digits before 'a' give 42. hex: 0x1F = 31. neg: 0u
    // - 1 wraps to 0xFFFFFFFF. word: no digits gives 0, not the default. empty and missing give
    // the default 77.
    const Case cases[] = {{"one", 1},           {"zero", 0}, {"tail", 42},  {"hex", 31},
                          {"neg", 0xFFFFFFFFu}, {"word", 0}, {"empty", 77}, {"missing", 77}};
    for (const Case& c : cases) {
        EXPECT_EQ(profile::GetPrivateProfileIntA("Image", c.key, 77, ini.c_str()), c.expected)
            << c.key;
    }
}

// --- The package lookups ------------------------------------------------------------------------

PdaInfo Handheld(DWORD langId, bool radio) {
    // Zero-initialised, then given the language and model flag that choose the image key.
    PdaInfo p{};
    p.dwModelOk = 1;
    p.dwLangId = langId;
    p.dwComboFlag = radio ? kComboFlagRadioModel : kComboFlagPlainModel;
    return p;
}

std::string FindImage(const ScratchDir& dir, const PdaInfo& pda) {
    char out[1024];
    DWORD size = sizeof out;
    if (!FindPackageImage(dir.folder().c_str(), pda, out, &size)) return "<none>";
    EXPECT_EQ(size, std::strlen(out));
    return out;
}

TEST(PackageImageTest, LanguageKeyFirstThenTheModelKey) {
    ScratchDir dir;
    dir.write("en.img", std::string("E"));
    dir.write("any.img", std::string("A"));
    dir.write("plain.img", std::string("P"));
    dir.write("plain-nocode.img", std::string("N"));
    dir.write("setup.ini",
              "[Image]\nCOMBOMODEL_EN=en.img\nCOMBOMODEL=any.img\nNONCOMBOMODEL=plain.img\n");
    EXPECT_EQ(FindImage(dir, Handheld(0x0409, true)), dir.file("en.img"));
    // 0x040C asks for COMBOMODEL_FR, which is absent, so COMBOMODEL is used.
    EXPECT_EQ(FindImage(dir, Handheld(0x040C, true)), dir.file("any.img"));
    // 0x0C0A is not in the language table; NONCOMBOMODEL_ is absent from this file, so
    // NONCOMBOMODEL answers.
    EXPECT_EQ(FindImage(dir, Handheld(0x0C0A, false)), dir.file("plain.img"));
    // A language outside the table looks up "NONCOMBOMODEL_" first.
    dir.write("setup.ini", "[Image]\nNONCOMBOMODEL_=plain-nocode.img\nNONCOMBOMODEL=plain.img\n");
    EXPECT_EQ(FindImage(dir, Handheld(0x0C0A, false)), dir.file("plain-nocode.img"));
    // NONCOMBOMODEL_EN is absent, so NONCOMBOMODEL follows.
    EXPECT_EQ(FindImage(dir, Handheld(0x0409, false)), dir.file("plain.img"));
    // This file has no COMBOMODEL key of any kind, so there is no image.
    EXPECT_EQ(FindImage(dir, Handheld(0x0409, true)), "<none>");
    EXPECT_TRUE(HasPackageImage(dir.folder().c_str(), Handheld(0x0409, false)));
    EXPECT_FALSE(HasPackageImage(dir.folder().c_str(), Handheld(0x0409, true)));
}

TEST(PackageImageTest, AMissingNamedFileIsNotReplacedByTheFallback) {
    ScratchDir dir;
    dir.write("any.img", std::string("A"));
    dir.write("setup.ini", "[Image]\nCOMBOMODEL_EN=gone.img\nCOMBOMODEL=any.img\n");
    // COMBOMODEL_EN names a missing file; the lookup fails instead of moving on to COMBOMODEL.
    EXPECT_EQ(FindImage(dir, Handheld(0x0409, true)), "<none>");
    // A folder of that name is no image file either.
    dir.write("gone.img/inside", std::string("x"));
    // gone.img now exists as a folder, and the regular-file check refuses it.
    EXPECT_EQ(FindImage(dir, Handheld(0x0409, true)), "<none>");
}

TEST(PackageImageTest, NamesAreResolvedInsideThePackageOnly) {
    ScratchDir dir;
    dir.write("images/ZK62EN.IMG", std::string("I"));
    dir.write("outside.img", std::string("O"));
    struct Case {
        const char* value;
        std::string expected;
    };
    // Backslashes become slashes. The second case finds "images/ZK62EN.IMG" through the directory
    // scan that ignores case, and "." is skipped. Any "..", an absolute name (including one
    // starting with '\') and a drive letter are refused.
    const Case cases[] = {
        {"images\\ZK62EN.IMG", dir.file("images/ZK62EN.IMG")},
        {"Images/zk62en.img", dir.file("images/ZK62EN.IMG")},  // found without regard to case
        {".\\images\\ZK62EN.IMG", dir.file("images/ZK62EN.IMG")},
        {"images\\..\\outside.img", "<none>"},
        {"..\\outside.img", "<none>"},
        {"/etc/hostname", "<none>"},
        {"\\etc\\hostname", "<none>"},
        {"C:\\images\\ZK62EN.IMG", "<none>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        dir.write("setup.ini", std::string("[Image]\nCOMBOMODEL=") + c.value + "\n");
        EXPECT_EQ(FindImage(dir, Handheld(0x0409, true)), c.expected);
    }
}

TEST(PackageImageTest, APathThatDoesNotFitIsAnErrorNotACut) {
    ScratchDir dir;
    dir.write("ZK62EN.IMG", std::string("I"));
    dir.write("setup.ini", "[Image]\nCOMBOMODEL=ZK62EN.IMG\n");
    const std::string full = dir.file("ZK62EN.IMG");
    const PdaInfo pda = Handheld(0x0409, true);

    std::string out(full.size() + 1, 'x');
    DWORD size = static_cast<DWORD>(full.size() + 1);  // exactly enough
    EXPECT_TRUE(FindPackageImage(dir.folder().c_str(), pda, out.data(), &size));
    // On success, size becomes the length without the NUL.
    EXPECT_EQ(size, full.size());
    EXPECT_STREQ(out.c_str(), full.c_str());

    size = static_cast<DWORD>(full.size());  // one short
    EXPECT_FALSE(FindPackageImage(dir.folder().c_str(), pda, out.data(), &size));
    // On failure, the buffer is emptied and size reports the full.size() + 1 bytes needed.
    EXPECT_EQ(out[0], '\0');
    EXPECT_EQ(size, full.size() + 1);

    // A value past the 511 characters a value can hold is refused, not read cut.
    const std::string longName =
        std::string(200, 'a') + "/" + std::string(200, 'b') + "/" + std::string(120, 'c') + ".img";
    // 200 + 1 + 200 + 1 + 120 + 4 = 526 characters, past the 511 a value may hold.
    // ResolvePackagePath refuses the name even though the file exists and the buffer is large
    // enough.
    dir.write(longName, std::string("L"));
    dir.write("setup.ini", "[Image]\nCOMBOMODEL=" + longName + "\n");
    char big[2048];
    DWORD bigSize = sizeof big;
    EXPECT_FALSE(FindPackageImage(dir.folder().c_str(), pda, big, &bigSize));
}

TEST(PackageImageTest, LoadDefault) {
    ScratchDir dir;
    EXPECT_FALSE(IsLoadDefault(dir.folder().c_str()));  // no setup.ini at all
    // The section and key compare without regard to case.
    dir.write("setup.ini", "[image]\nloaddefault=1\n");
    EXPECT_TRUE(IsLoadDefault(dir.folder().c_str()));
    dir.write("setup.ini", "[Image]\nLOADDEFAULT=0\n");
    EXPECT_FALSE(IsLoadDefault(dir.folder().c_str()));
    // The key counts only in section Image.
    dir.write("setup.ini", "[Other]\nLOADDEFAULT=1\n");
    EXPECT_FALSE(IsLoadDefault(dir.folder().c_str()));
}

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
  public:
    // The old value is copied before setenv, because a pointer from getenv may not stay valid
    // after setenv. A null value unsets the variable.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

  private:
    // Kept as given, so the name must outlive the ScopedEnv; the tests pass literals.
    const char* name_;
    std::optional<std::string> old_;
};

TEST(ResourceModuleTest, ReadsTheLanguagesSection) {
    ScratchDir dir;
    dir.write(
        "setup.ini",
        "[0409]\nRESMODULE=lang\\setup0409.so\n[040c]\nRESMODULE=\n[0407]\nRESMODULE=de.so\n");
    char out[512];
    DWORD size = sizeof out;
    // The backslash in "lang\setup0409.so" becomes '/'.
    EXPECT_TRUE(GetResourceModulePath(dir.folder().c_str(), out, &size, 0x0409));
    EXPECT_EQ(std::string(out), dir.folder() + "lang/setup0409.so");
    EXPECT_EQ(size, std::strlen(out));
    size = sizeof out;
    EXPECT_FALSE(GetResourceModulePath(dir.folder().c_str(), out, &size, 0x040C));  // empty
    size = sizeof out;
    EXPECT_FALSE(GetResourceModulePath(dir.folder().c_str(), out, &size, 0x0411));  // absent
    // 0 is the desktop's own language.
    ScopedEnv all("LC_ALL", nullptr);
    ScopedEnv messages("LC_MESSAGES", nullptr);
    // With LC_ALL and LC_MESSAGES unset, LANG "de_DE.UTF-8" makes language 0 resolve to 0x0407 and
    // so to section "0407".
    ScopedEnv lang("LANG", "de_DE.UTF-8");
    size = sizeof out;
    EXPECT_TRUE(GetResourceModulePath(dir.folder().c_str(), out, &size, 0));
    EXPECT_EQ(std::string(out), dir.folder() + "de.so");
    size = 4;
    EXPECT_FALSE(GetResourceModulePath(dir.folder().c_str(), out, &size, 0x0407));
    // Size 4 is too small. The size needed is the folder, "de.so" (5 characters) and the NUL,
    // which is the folder's size + 6.
    EXPECT_EQ(size, dir.folder().size() + 6);
}

TEST(DesktopLanguageTest, FollowsTheLocale) {
    struct Case {
        const char* lcAll;
        const char* lang;
        LANGID expected;
    };
    // LC_ALL "ja_JP.UTF-8" beats LANG "fr_FR". "dee_XX" is not "de", because a letter follows the
    // prefix. "C", "nl_NL" and no locale at all give English, 0x0409.
    const Case cases[] = {
        {nullptr, "fr_FR.UTF-8", 0x040C}, {"ja_JP.UTF-8", "fr_FR", 0x0411},
        {nullptr, "zh_TW.Big5", 0x0404},  {nullptr, "zh_CN.UTF-8", 0x0804},
        {nullptr, "pt_BR", 0x0416},       {nullptr, "C", 0x0409},
        {nullptr, nullptr, 0x0409},       {nullptr, "nl_NL", 0x0409},
        {nullptr, "ko", 0x0412},          {nullptr, "de", 0x0407},
        {nullptr, "dee_XX", 0x0409},
    };
    // LC_MESSAGES stays unset for every case, so only LC_ALL and LANG decide.
    ScopedEnv messages("LC_MESSAGES", nullptr);
    for (const Case& c : cases) {
        ScopedEnv all("LC_ALL", c.lcAll);
        ScopedEnv lang("LANG", c.lang);
        EXPECT_EQ(DesktopDefaultLangId(), c.expected) << (c.lang ? c.lang : "(none)");
    }
}

std::string Help(const ScratchDir& dir, LANGID id, BOOL* found) {
    char out[1024];
    DWORD size = sizeof out;
    *found = GetHelpLocation(dir.folder().c_str(), out, &size, id);
    // This holds on failure too: the default address is copied together with its length.
    EXPECT_EQ(size, std::strlen(out));
    return out;
}

TEST(HelpLocationTest, WebAddressesAsTheyAreFilesInThePackage) {
    ScratchDir dir;
    dir.write("setup.ini",
              "[0409]\nHelp=HTTPS://support.example/zk62?lang=en\n"
              "[0407]\nHelp=help\\de\\index.htm\n"
              "[040c]\nHelp=..\\..\\etc\\passwd\n"
              "[Help]\nHelp=http://support.example/\n");
    BOOL found = FALSE;
    EXPECT_EQ(Help(dir, 0x0409, &found), "HTTPS://support.example/zk62?lang=en");
    EXPECT_TRUE(found);
    // "help\de\index.htm" resolves inside the folder, with slashes.
    EXPECT_EQ(Help(dir, 0x0407, &found), dir.folder() + "help/de/index.htm");
    EXPECT_TRUE(found);
    // A name that leaves the package is not used; the general entry is.
    EXPECT_EQ(Help(dir, 0x040C, &found), "http://support.example/");
    EXPECT_TRUE(found);
    // 0x0411 has no section, so section Help answers.
    EXPECT_EQ(Help(dir, 0x0411, &found), "http://support.example/");
    EXPECT_TRUE(found);

    dir.write("setup.ini", "[0409]\nHelp=\n[Help]\nHelp=manual.htm\n");
    // An empty Help in the language's section falls back to section Help, whose file name is
    // resolved.
    EXPECT_EQ(Help(dir, 0x0409, &found), dir.folder() + "manual.htm");
    EXPECT_TRUE(found);
    dir.write("setup.ini", "[0409]\nRESMODULE=x\n");
    // No Help anywhere gives the built-in address and FALSE.
    EXPECT_EQ(Help(dir, 0x0409, &found), kDefaultHelpAddress);
    EXPECT_FALSE(found);

    // A location that does not fit the caller's buffer gives the built-in address instead.
    dir.write("setup.ini", "[0409]\nHelp=http://support.example/" + std::string(60, 'p') + "\n");
    // The address is 23 + 60 = 83 characters and needs 84 bytes, more than 64. The fallback
    // section is not tried; the default is written instead.
    char small[64];
    DWORD size = sizeof small;
    EXPECT_FALSE(GetHelpLocation(dir.folder().c_str(), small, &size, 0x0409));
    EXPECT_STREQ(small, kDefaultHelpAddress);
}

TEST(HelpLocationTest, WebAddressTest) {
    struct Case {
        const char* text;
        bool web;
    };
    const Case cases[] = {
        {"http://a", true},         {"https://a.example/x", true}, {"HtTp://host:8080/", true},
        {"http://", false},         {"https:///path", false},      {"ftp://host/", false},
        {"www.example.com", false}, {"help\\index.htm", false},    {"http:/host", false},
        {"http://a b/", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsWebAddress(c.text), c.web) << c.text;
}

}  // namespace
