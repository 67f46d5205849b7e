// The suite reaches the handheld: the packed Kitdrop extracts its members and starts the package
// launcher, which hands "m48.ini" to the application manager registered on this desktop, which
// installs the cabinet's files into the emulated handheld's suite folder.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "emulator/testing/handheld_fixture.h"
#include "platform/testing/child_process.h"
#include "platform/testing/clock_speed.h"
#include "platform/testing/temp_folder.h"

using platform::testing::ProcessResult;
using platform::testing::RunProcess;
using platform::testing::WaitForFile;

namespace fs = std::filesystem;

namespace {

std::string Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return "<missing>";
    return std::string(std::istreambuf_iterator<char>(in), {});
}
void Spill(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

class SuiteInstallTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(root_ / "tmp");
        env_ = {{"TMPDIR", (root_ / "tmp").string()},
                {"PLATFORM_REGISTRY_HIVE", (root_ / "desktop.hive").string()},
                {"PLATFORM_UI_DIR", (root_ / "ui").string()},
                {"PLATFORM_UI", "headless"},
                {"ZELK_APPMGR_REPORT", (root_ / "report").string()}};

        // The suite's files; the cabinet keeps the folder of the second.
        veta_.resize(250000);
        for (std::size_t i = 0; i < veta_.size(); ++i)
            veta_[i] = static_cast<char>(i * 151 + i / 1013);
        Spill(root_ / "suite" / "Veta.exe", veta_);
        Spill(root_ / "suite" / "Data" / "VETACFG", "[VETA]\r\nItems = 7\r\n");
        // gcab stores the names as given: it runs in the suite's folder.
        ASSERT_EQ(RunProcess({"/bin/sh", "-c",
                              "cd \"$0\" && \"$1\" -c ../V0-9-5.CAB Veta.exe Data/VETACFG",
                              (root_ / "suite").string(), GCAB_PROGRAM})
                      .exitCode,
                  0);
    }

    ProcessResult Register() { return RunProcess({APPMGR_PROGRAM, "--register"}, env_); }
    fs::path Pack() {
        fs::path out = root_ / "ZelkDiag";
        ProcessResult r =
            RunProcess({KITPACK_PROGRAM, "-o", out.string(), KITDROP_PROGRAM, LAUNCHER_PROGRAM,
                        SUITE_INI, (root_ / "V0-9-5.CAB").string()});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return out;
    }

    platform::testing::TempFolder temp_{"suite_install"};
    const fs::path root_ = temp_.Path();
    std::map<std::string, std::string> env_;
    std::string veta_;
};

TEST_F(SuiteInstallTest, PackageInstallsTheSuiteOnTheHandheld) {
    emulator::testing::HandheldProcess hh;
    hh.SetProfile("flash_size", "0x100000");
    ASSERT_TRUE(hh.Start(false));
    env_["ZELK_RAPI_SOCKET"] = hh.RapiSocket();
    // The manager's 30 s for a link are 0.6 s of real time at the tests' clock: too short to
    // count on when the handheld is there and the machine busy.
    env_["ZELK_APPMGR_CONNECT_MS"] = platform::testing::PlatformMsFor(std::chrono::seconds(60));
    ASSERT_EQ(Register().exitCode, 0);
    fs::path package = Pack();

    ProcessResult r = RunProcess({package.string()}, env_);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    ASSERT_TRUE(WaitForFile((root_ / "report").string(), 30));
    EXPECT_EQ(Slurp(root_ / "report"), "OK 2\n");
    EXPECT_EQ(Slurp(hh.HostFile("Veta/Veta.exe")), veta_);
    EXPECT_EQ(Slurp(hh.HostFile("Veta/Data/VETACFG")), "[VETA]\r\nItems = 7\r\n");
}

TEST_F(SuiteInstallTest, WithoutAHandheldTheManagerSaysSoAndEnds) {
    env_["ZELK_RAPI_SOCKET"] = (root_ / "no-cradle.sock").string();
    env_["ZELK_APPMGR_CONNECT_MS"] = "3000";
    ASSERT_EQ(Register().exitCode, 0);
    ProcessResult r = RunProcess({Pack().string()}, env_);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    ASSERT_TRUE(WaitForFile((root_ / "report").string(), 30));
    EXPECT_EQ(Slurp(root_ / "report"), "FAIL no handheld is connected\n");
}

TEST_F(SuiteInstallTest, WithoutARegisteredManagerTheLauncherEndsWithoutABox) {
    ProcessResult r = RunProcess({Pack().string()}, env_);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The launcher was extracted and ran; nothing answered for it.
    fs::path folder;
    for (auto& e : fs::directory_iterator(root_ / "tmp")) folder = e.path();
    ASSERT_FALSE(folder.empty());
    ProcessResult launcher = RunProcess({(folder / "zelkdiag.exe").string()}, env_);
    EXPECT_EQ(launcher.exitCode, 1);
    // No box and nothing on stdout; the reason goes to stderr only.
    EXPECT_EQ(launcher.out, "");
    EXPECT_EQ(launcher.err,
              "zelkdiag.exe: no application manager is registered in the desktop registry "
              "(CEAppMgr --register)\n");
    EXPECT_FALSE(fs::exists(root_ / "report"));
}

}  // namespace
