/*
 * Tests the application manager's pieces in the order an install uses them. ParseAppManagerIni
 * gets ini text, IsSafeCabinetPath gets member names, and ReadCabinet gets cabinets built by the
 * build machine's cabinet tool, some of them byte-patched afterwards. InstallFromIni is tested
 * only for the checks it makes before any handheld link. InstallFiles runs against an emulated
 * handheld whose control can cut writes short or drop the link. The cabinet fixture gives each
 * test one temporary folder, with sources under src and cabinets beside it. The install fixture
 * reads back what landed on the device through the handheld's host-side file view.
 */
#include "desktop/kitdrop/appmgr/appmgr.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "emulator/testing/linked_handheld_test.h"
#include "platform/rapi/rapi.h"
#include "platform/testing/temp_folder.h"

namespace fs = std::filesystem;

namespace {

// A one-component ini with CRLF line ends. The install tests below write it beside a cabinet named
// by its CabFiles entry.
const char kSuiteIni[] =
    "[CEAppManager]\r\nVersion = 1.0\r\nComponent = VESK\r\n\r\n[VESK]\r\n"
    "Description = Zelk Self Diagnostic\r\nUninstall = Zelk Self Diagnostic\r\n"
    "CabFiles = V0-9-5.CAB\r\n";

TEST(AppManagerIniTest, ReadsTheSuiteIni) {
    AppManagerIni ini;
    std::string error;
    // ParseAppManagerIni returns false and fills error when it refuses, so the streamed error
    // explains any failure here.
    ASSERT_TRUE(ParseAppManagerIni(kSuiteIni, &ini, &error)) << error;
    EXPECT_EQ(ini.version, "1.0");
    ASSERT_EQ(ini.components.size(), 1u);
    EXPECT_EQ(ini.components[0].name, "VESK");
    EXPECT_EQ(ini.components[0].description, "Zelk Self Diagnostic");
    EXPECT_EQ(ini.components[0].cabFiles, std::vector<std::string>{"V0-9-5.CAB"});
}

TEST(AppManagerIniTest, NamesIgnoreCaseAndListsSplitOnCommas) {
    AppManagerIni ini;
    std::string error;
    // Section and key names come in mixed case, with a ';' comment line and a blank after each
    // comma. The list "A, b" must match the sections [a] and [B], and each list entry loses its
    // leading blank.
    ASSERT_TRUE(
        ParseAppManagerIni("[ceappmanager]\ncomponent = A, b\n; note\n[a]\nCABFILES=x.cab,"
                           " y.cab\n[B]\ncabfiles = z.cab\n",
                           &ini, &error))
        << error;
    ASSERT_EQ(ini.components.size(), 2u);
    // Components keep the order of the Component list, so index 0 is A with its two cabinets.
    EXPECT_EQ(ini.components[0].cabFiles, (std::vector<std::string>{"x.cab", "y.cab"}));
    EXPECT_EQ(ini.components[1].cabFiles, std::vector<std::string>{"z.cab"});
}

struct BadIni {
    const char* label;
    const char* text;
};

class BadIniTest : public ::testing::TestWithParam<BadIni> {};

// Each bad case must both fail and leave a non-empty reason, so no refusal goes unexplained.
TEST_P(BadIniTest, IsRefusedWithAReason) {
    AppManagerIni ini;
    std::string error;
    EXPECT_FALSE(ParseAppManagerIni(GetParam().text, &ini, &error));
    EXPECT_FALSE(error.empty());
}

// The cases cover missing structure: no component, a component without its section, absent or
// empty CabFiles, a key before any section, and an unclosed bracket. They also cover cabinet names
// that leave the folder through a parent part, a leading slash or a drive prefix. Each label
// becomes the test's name suffix, so it must be unique and valid in a test name.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadIniTest,
    ::testing::Values(
        BadIni{"empty", ""}, BadIni{"no_component", "[CEAppManager]\nVersion = 1.0\n"},
        BadIni{"component_without_section", "[CEAppManager]\nComponent = X\n"},
        BadIni{"no_cabfiles", "[CEAppManager]\nComponent = X\n[X]\nA = 1\n"},
        BadIni{"empty_cabfiles", "[CEAppManager]\nComponent = X\n[X]\nCabFiles =\n"},
        BadIni{"cab_path_up", "[CEAppManager]\nComponent = X\n[X]\nCabFiles = ../a.cab\n"},
        BadIni{"cab_absolute", "[CEAppManager]\nComponent = X\n[X]\nCabFiles = /a.cab\n"},
        BadIni{"cab_drive", "[CEAppManager]\nComponent = X\n[X]\nCabFiles = C:a.cab\n"},
        BadIni{"line_before_section", "Component = X\n"},
        BadIni{"unclosed_section", "[CEAppManager\n"}),
    [](const auto& paramInfo) { return std::string(paramInfo.param.label); });

// Parts are separated by forward slashes only. The refused list shows that a part may not be
// empty, "." or "..", and that a backslash, drive colon or tab is refused anywhere, while a blank
// inside a name passes.
TEST(CabinetPathTest, OnlyRelativePlainPartsPass) {
    for (const char* ok : {"Veta.exe", "data/VETACFG", "a/b/c.txt", "with blank.txt"})
        EXPECT_TRUE(IsSafeCabinetPath(ok)) << ok;
    for (const char* bad :
         {"", "/abs", "../x", "a/../b", "a/./b", "a//b", "a/", "C:x", "a\\b", "..", ".", "a\tb"})
        EXPECT_FALSE(IsSafeCabinetPath(bad)) << bad;
}

// Cabinets made by gcab, the cabinet tool of the build machine.
class CabinetTest : public ::testing::Test {
  protected:
    // src/data exists from the start, so Put can write into the data subfolder without creating
    // it.
    void SetUp() override { fs::create_directories(dir_ / "src" / "data"); }

    void Put(const std::string& rel, const std::string& content) {
        std::ofstream(dir_ / "src" / rel, std::ios::binary) << content;
    }
    fs::path Make(const std::string& name, const std::vector<std::string>& files) {
        // The tool runs from inside src, so the stored names are exactly the relative paths passed
        // in. Every path is single-quoted for the shell, so none may contain a quote.
        std::string cmd = "cd '" + (dir_ / "src").string() + "' && '" GCAB_PROGRAM "' -c '" +
                          (dir_ / name).string() + "'";
        for (const auto& f : files) cmd += " '" + f + "'";
        // EXPECT rather than ASSERT because this helper returns a value. After a failed build it
        // still returns the path, and the later read fails.
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        return dir_ / name;
    }
    static std::string Bytes(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Replaces a file name inside the cabinet's file table by another of the same length.
    static void Rename(const fs::path& cab, const std::string& from, const std::string& to) {
        // Equal length is required because the bytes are replaced in place; a longer name would
        // shift every later offset in the cabinet.
        ASSERT_EQ(from.size(), to.size());
        std::string bytes = Bytes(cab);
        // find locates only the first occurrence of the name anywhere in the cabinet's bytes, and
        // only that occurrence is replaced.
        auto at = bytes.find(from);
        ASSERT_NE(at, std::string::npos);
        bytes.replace(at, from.size(), to);
        std::ofstream(cab, std::ios::binary | std::ios::trunc) << bytes;
    }

    platform::testing::TempFolder dir_{"appmgr_test"};
};

TEST_F(CabinetTest, ReadsEveryFileWithItsFolder) {
    std::string big(200000, '\0');
    // 200000 bytes, zeros included, so the reader must join at least seven of the format's 32 KiB
    // data blocks. For example, i = 251 gives 251*7 + 1 = 1758, stored as 1758 mod 256 = 222.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 251);
    Put("Veta.exe", big);
    Put("data/VETACFG", "cfg\r\n");
    // A zero-length member checks a file entry that has no data bytes.
    Put("empty", "");
    auto cab = Make("s.cab", {"Veta.exe", "data/VETACFG", "empty"});
    std::vector<CabinetFile> files;
    std::string error;
    ASSERT_TRUE(ReadCabinet(cab.string(), &files, &error)) << error;
    ASSERT_EQ(files.size(), 3u);
    // The test does not fix ReadCabinet's output order, so the files are sorted by path before
    // comparing.
    std::sort(files.begin(), files.end(), [](auto& a, auto& b) { return a.path < b.path; });
    EXPECT_EQ(files[0].path, "Veta.exe");
    EXPECT_EQ(std::string(files[0].data.begin(), files[0].data.end()), big);
    EXPECT_EQ(files[1].path, "data/VETACFG");
    EXPECT_EQ(std::string(files[1].data.begin(), files[1].data.end()), "cfg\r\n");
    EXPECT_EQ(files[2].path, "empty");
    EXPECT_TRUE(files[2].data.empty());
}

struct HostileCabName {
    const char* label;
    const char* name;  // same length as "abcdefgh.txt"
};

class HostileCabinet : public CabinetTest, public ::testing::WithParamInterface<HostileCabName> {};

TEST_P(HostileCabinet, IsRefused) {
    Put("abcdefgh.txt", "x");
    auto cab = Make("h.cab", {"abcdefgh.txt"});
    // The cabinet is built with a harmless 12-character name, then patched to a hostile name of
    // the same length. The hostile names use backslashes as their separators.
    Rename(cab, "abcdefgh.txt", GetParam().name);
    std::vector<CabinetFile> files;
    std::string error;
    EXPECT_FALSE(ReadCabinet(cab.string(), &files, &error));
    // The reason must contain "not allowed", which sets a refused name apart from a damaged
    // cabinet, and a refusal must return no files.
    EXPECT_NE(error.find("not allowed"), std::string::npos) << error;
    EXPECT_TRUE(files.empty());
}

INSTANTIATE_TEST_SUITE_P(Names, HostileCabinet,
                         ::testing::Values(HostileCabName{"up", "..\\..\\gh.txt"},
                                           HostileCabName{"absolute", "\\etc\\fgh.txt"},
                                           HostileCabName{"drive", "C:\\defgh.txt"},
                                           HostileCabName{"dot_part", "a\\.\\efgh.txt"}),
                         [](const auto& paramInfo) { return std::string(paramInfo.param.label); });

TEST_F(CabinetTest, NamesDifferingOnlyInCaseAreRefused) {
    Put("abc.txt", "1");
    Put("ABD.txt", "2");
    auto cab = Make("c.cab", {"abc.txt", "ABD.txt"});
    // After the patch, the cabinet stores abc.txt and ABC.txt, two names equal apart from case.
    Rename(cab, "ABD.txt", "ABC.txt");
    std::vector<CabinetFile> files;
    std::string error;
    EXPECT_FALSE(ReadCabinet(cab.string(), &files, &error));
}

TEST_F(CabinetTest, DamagedOrForeignFilesAreRefused) {
    Put("a.txt", std::string(5000, 'a'));
    auto cab = Make("d.cab", {"a.txt"});
    std::string bytes = Bytes(cab);
    std::vector<CabinetFile> files;
    std::string error;

    // Dropping the last 1000 bytes cuts into the stored data of the 5000-byte member.
    std::ofstream(dir_ / "cut.cab", std::ios::binary) << bytes.substr(0, bytes.size() - 1000);
    EXPECT_FALSE(ReadCabinet((dir_ / "cut.cab").string(), &files, &error));

    // Plain ini text under a .cab name must be refused as not being a cabinet.
    std::ofstream(dir_ / "text.cab", std::ios::binary) << "[CEAppManager]\r\n";
    EXPECT_FALSE(ReadCabinet((dir_ / "text.cab").string(), &files, &error));

    EXPECT_FALSE(ReadCabinet((dir_ / "missing.cab").string(), &files, &error));
    // files is checked only after all three refusals, so none of them may leave entries behind.
    EXPECT_TRUE(files.empty());
}

// The ini's cabinet exists but is not a cabinet. The -1 result and the cabinet's name in the error
// show that cabinets are checked before any handheld is sought.
TEST_F(CabinetTest, InstallRefusesBeforeConnectingWhenACabinetIsBad) {
    std::ofstream(dir_ / "m48.ini", std::ios::binary) << kSuiteIni;
    std::ofstream(dir_ / "V0-9-5.CAB", std::ios::binary) << "not a cabinet";
    std::string error;
    // A wait of 0: had it tried to connect it would say "no handheld".
    EXPECT_EQ(InstallFromIni((dir_ / "m48.ini").string(), 0, &error), -1);
    EXPECT_NE(error.find("V0-9-5.CAB"), std::string::npos) << error;
}

TEST_F(CabinetTest, InstallWithoutAHandheldsLinkNamedSaysSoAtOnce) {
    Put("data/a.txt", "a");
    ASSERT_FALSE(Make("V0-9-5.CAB", {"data/a.txt"}).empty());
    std::ofstream(dir_ / "m48.ini", std::ios::binary) << kSuiteIni;
    const char* before = std::getenv("ZELK_RAPI_SOCKET");
    const std::string saved = before ? before : "";
    ::unsetenv("ZELK_RAPI_SOCKET");
    std::string error;
    // The wait given is a long one: nothing of it is spent.
    const auto start = std::chrono::steady_clock::now();
    // 3600000 ms is an hour, so returning within 30 seconds shows the wait was never entered.
    EXPECT_EQ(InstallFromIni((dir_ / "m48.ini").string(), 3600000, &error), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_NE(error.find("no handheld is connected (ZELK_RAPI_SOCKET"), std::string::npos) << error;
    if (before) ::setenv("ZELK_RAPI_SOCKET", saved.c_str(), 1);
}

// The install onto an emulated handheld.
class InstallTest : public emulator::testing::LinkedHandheldTest {
  protected:
    // Reads a file of the emulated handheld through its host-side path. "<missing>" tells an
    // absent file apart from an empty one.
    std::string Device(const std::string& rel) {
        std::ifstream in(hh_.HostFile(rel), std::ios::binary);
        if (!in) return "<missing>";
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static CabinetFile File(const std::string& path, const std::string& bytes) {
        return CabinetFile{path, std::vector<std::uint8_t>(bytes.begin(), bytes.end())};
    }
};

TEST_F(InstallTest, WritesFilesAndSubFoldersAndReplacesOldFiles) {
    std::string big(40000, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 29 + i / 700);
    std::string error;
    // The first install writes a 70000-byte Veta.exe and the second a 40000-byte one. Any old
    // trailing bytes kept by the overwrite would therefore fail the comparison below.
    ASSERT_TRUE(InstallFiles({File("Veta.exe", std::string(70000, 'o'))}, kSuiteFolder, &error))
        << error;
    ASSERT_TRUE(
        InstallFiles({File("Veta.exe", big), File("Data/Deep/VETACFG", "c"), File("empty", "")},
                     kSuiteFolder, &error))
        << error;
    EXPECT_EQ(Device("Veta/Veta.exe"), big);
    EXPECT_EQ(Device("Veta/Data/Deep/VETACFG"), "c");
    EXPECT_EQ(Device("Veta/empty"), "");
}

TEST_F(InstallTest, AFileWrittenOnlyInPartIsRemovedAndTheInstallFails) {
    // The control makes the device's writes come up short. The partly written Veta.exe must then
    // be removed and named in the error.
    ASSERT_TRUE(hh_.Control().ShortWrites(1));
    std::string error;
    EXPECT_FALSE(InstallFiles({File("Veta.exe", std::string(40000, 'v'))}, kSuiteFolder, &error));
    EXPECT_NE(error.find("Veta.exe"), std::string::npos) << error;
    EXPECT_EQ(Device("Veta/Veta.exe"), "<missing>");
}

TEST_F(InstallTest, AFileInTheWayOfTheSuiteFolderFailsTheInstall) {
    std::string error;
    // A file named Data is installed first. A later install that needs Data as a folder must fail
    // and leave that file's content as it was.
    ASSERT_TRUE(InstallFiles({File("Data", "a file, not a folder")}, kSuiteFolder, &error));
    EXPECT_FALSE(InstallFiles({File("Data/VETACFG", "c")}, kSuiteFolder, &error));
    EXPECT_EQ(Device("Veta/Data"), "a file, not a folder");
}

TEST_F(InstallTest, LostLinkFailsTheInstall) {
    // The link is unplugged before the call, so InstallFiles must report failure.
    ASSERT_TRUE(hh_.Control().Unplug());
    std::string error;
    EXPECT_FALSE(InstallFiles({File("Veta.exe", "x")}, kSuiteFolder, &error));
}

}  // namespace
