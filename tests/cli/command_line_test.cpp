// The programs a person runs, given bad command lines as a person would type them: each names what
// is wrong and ends with a non-zero status, --help prints help and exits 0, and a program of the
// dialog layer started without a terminal ends at once instead of waiting for an answer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/testing/child_process.h"
#include "platform/testing/temp_folder.h"

namespace fs = std::filesystem;
using platform::testing::ChildProcess;
using platform::testing::ProcessResult;
using platform::testing::WaitForFile;

namespace {

struct Case {
    std::vector<std::string> args;
    int status;
    std::string text;  // in stderr, or in stdout for a status of 0
    std::map<std::string, std::string> env = {};
};

class ToolCommandLine : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(dir_ / "ui");
        fs::permissions(dir_ / "ui", fs::perms::owner_all, fs::perm_options::replace);
        fs::create_directories(dir_ / "tmp");
    }

    // The environment of a person's shell on this machine without a handheld and without a
    // terminal: nothing chosen for the dialogs, no link, no device.
    ChildProcess::Options Env() const {
        ChildProcess::Options o;
        o.env = {{"PLATFORM_UI_DIR", (dir_ / "ui").string()},
                 {"PLATFORM_REGISTRY_HIVE", (dir_ / "desktop.db").string()},
                 {"TMPDIR", (dir_ / "tmp").string()}};
        o.removed = {"PLATFORM_UI", "PLATFORM_UI_SCRIPT", "ZELK_RAPI_SOCKET", "ZELK_HANDHELD_STATE",
                     "ZELK_DEVICE_STATE"};
        o.noInput = true;
        return o;
    }
    static ProcessResult Run(const std::vector<std::string>& argv,
                             const ChildProcess::Options& options, double seconds = 20) {
        ChildProcess p(argv, options);
        return p.Wait(seconds);
    }

    void Check(const std::string& program, const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            std::vector<std::string> argv{program};
            argv.insert(argv.end(), c.args.begin(), c.args.end());
            std::string line;
            for (const auto& a : c.args) line += " " + a;
            auto options = Env();
            for (const auto& [k, v] : c.env) {
                options.env[k] = v;
                std::erase(options.removed, k);
            }
            ProcessResult r = Run(argv, options);
            EXPECT_EQ(r.exitCode, c.status) << program << line << "\n" << r.err;
            const std::string& where = c.status == 0 ? r.out : r.err;
            EXPECT_NE(where.find(c.text), std::string::npos)
                << program << line << ": \"" << c.text << "\" not in:\n"
                << where;
        }
    }

    std::string Bin(const std::string& name) const { return std::string(BIN_DIR) + "/" + name; }

    platform::testing::TempFolder temp_{"command_line"};
    const fs::path dir_ = temp_.Path();
};

TEST_F(ToolCommandLine, Imagemaker) {
    const std::string out = (dir_ / "x.img").string();
    Check(Bin("imagemaker"),
          {{{"--help"}, 0, "usage: imagemaker --out FILE"},
           {{"--bogus"}, 2, "unknown option --bogus"},
           {{"--out", out, "stray"}, 2, "unexpected argument \"stray\""},
           {{"--out"}, 2, "missing value after --out"},
           {{"--kind", "KERNEL"}, 2, "no --out FILE given"},
           {{"--out", out, "--os-major", "7"}, 2, "must be 3 (Windows CE 3.0) or 4"},
           {{"--out", out, "--os-generation", "5"}, 2, "must be 2 (Pocket PC 2002) or 3"},
           {{"--out", out, "--kind", "NK"}, 2, "ALLIMAGE, KERNEL or EBOOT"}});
    EXPECT_FALSE(fs::exists(out));
}

TEST_F(ToolCommandLine, Kitpack) {
    const std::string out = (dir_ / "pkg").string();
    Check(Bin("kitpack"),
          {{{"--help"}, 0, "usage: kitpack -o"},
           {{}, 2, "no -o <output> given"},
           {{"--bogus"}, 2, "unknown option --bogus"},
           {{"-o"}, 2, "missing value after -o"},
           {{"-o", out}, 2, "missing the Kitdrop program"},
           {{"-o", out, Bin("Kitdrop")}, 2, "missing the first member"},
           {{"-o", out, "/bin/sh", "/bin/sh"}, 1, "not a Kitdrop program"},
           {{"-o", out, Bin("Kitdrop"), (dir_ / "none").string()},
            1,
            "cannot read " + (dir_ / "none").string() + ": No such file or directory"}});
    EXPECT_FALSE(fs::exists(out));
}

TEST_F(ToolCommandLine, Kitdrop) {
    Check(Bin("Kitdrop"), {{{"--help"}, 0, "usage: Kitdrop"},
                           {{"--bogus"}, 2, "unknown option --bogus"},
                           {{"stray"}, 2, "unexpected argument \"stray\""},
                           // The plain program carries no package: its numbered text, then no
                           // terminal to show the box on.
                           {{}, 96, "This is a error file..(3)"},
                           {{}, 96, "no terminal to show its windows on"}});
    // Headless named, without the meeting folder where another program could answer its box
    // nor a script: nobody is there, so it says so instead of waiting for ever.
    auto options = Env();
    options.env.erase("PLATFORM_UI_DIR");
    options.removed.push_back("PLATFORM_UI_DIR");
    options.env["PLATFORM_UI"] = "headless";
    std::erase(options.removed, "PLATFORM_UI");
    // Its windows' default meeting folder is made in this test's folder, not in /tmp.
    options.env["XDG_RUNTIME_DIR"] = dir_.string();
    const ProcessResult r = Run({Bin("Kitdrop")}, options);
    EXPECT_EQ(r.exitCode, 96) << r.err;
    EXPECT_NE(r.err.find("PLATFORM_UI=headless, but no script"), std::string::npos) << r.err;
}

TEST_F(ToolCommandLine, Targetcheck) {
    Check(Bin("targetcheck"),
          {{{"--help"}, 0, "usage: targetcheck"},
           {{"--bogus"}, 5, "unknown option --bogus"},
           {{"a.so", "b.so"}, 5, "unexpected argument \"b.so\""},
           {{"/no/such/library.so"}, 5, "cannot load /no/such/library.so"},
           // Without the handheld's link the answer is "no handheld", and it says why.
           {{}, 2, "ZELK_RAPI_SOCKET is not set"}});
}

TEST_F(ToolCommandLine, HandheldAndCtl) {
    const std::string state = (dir_ / "hh").string();
    Check(Bin("handheld"),
          {{{"--help"}, 0, "usage: handheld --state DIR"},
           {{"ctl", "--help"}, 0, "screenshot FILE.png"},
           {{}, 2, "missing --state DIR"},
           {{"--bogus"}, 2, "unknown option --bogus"},
           {{"--state"}, 2, "missing value after --state"},
           {{"--state", state, "extra"}, 2, "unexpected argument \"extra\""},
           {{"ctl"}, 2, "ctl: missing --state DIR"},
           {{"ctl", "--state", state}, 2, "ctl: missing COMMAND"},
           {{"ctl", "--state", state, "screenshot"}, 2, "screenshot: missing FILE.png"},
           {{"ctl", "--state", state, "fail", "CeReadFile"}, 2, "fail: missing COUNT"},
           {{"ctl", "--state", state, "set", "ac_line"}, 2, "set: missing VALUE"},
           {{"ctl", "--state", state, "ac", "1", "2"}, 2, "ac: unexpected argument \"2\""},
           {{"ctl", "--state", state, "format"}, 2, "unknown command: format"},
           {{"ctl", "--state", state, "status"}, 1, "no handheld runs on " + state}});
    // A state folder that is a plain file is named so (not as a folder in use).
    const std::string plain = (dir_ / "plain").string();
    std::ofstream(plain) << "not a folder";
    Check(Bin("handheld"), {{{"--state", plain}, 1, "the state folder " + plain + " is not a folder"}});
    // A usage error names the problem and points to --help, without the long list of commands
    // burying the one line that matters.
    const ProcessResult wrong = Run({Bin("handheld"), "ctl", "--state", state, "fail"}, Env());
    EXPECT_EQ(wrong.exitCode, 2);
    EXPECT_EQ(wrong.err.rfind("handheld: ctl: fail: missing CALL", 0), 0u) << wrong.err;
    EXPECT_NE(wrong.err.find("handheld --help lists them"), std::string::npos) << wrong.err;
    EXPECT_EQ(wrong.err.find("screenshot FILE.png"), std::string::npos) << wrong.err;
    EXPECT_FALSE(fs::exists(state));
}

// The commands a running handheld refuses: a value out of range, a picture it cannot write, a
// value the flash carries.
TEST_F(ToolCommandLine, RunningHandheldRefusesWhatItCannotDo) {
    const std::string state = (dir_ / "hh").string();
    ChildProcess handheld({Bin("handheld"), "--state", state}, Env());
    ASSERT_TRUE(WaitForFile(state + "/control.sock", 20));
    // A relative picture path is named as typed, with the system's reason.
    const std::string ctl = Bin("handheld");
    Check(ctl,
          {{{"ctl", "--state", state, "ac", "2"}, 1, "ac: 0 or 1, not 2"},
           {{"ctl", "--state", state, "battery", "101"}, 1, "0-100 or 255"},
           {{"ctl", "--state", state, "set", "cpu_speed_class", "256"}, 1, "a number from 0 to 255"},
           {{"ctl", "--state", state, "screenshot", "no/such/dir/shot.png"},
            1,
            "cannot write no/such/dir/shot.png: No such file or directory"},
           {{"ctl", "--state", state, "set", "rom_name", "ZK62XX"},
            1,
            "rom_name cannot change while the flash holds a ROM"},
           {{"ctl", "--state", state, "set", "flash_size", "0x1000000"},
            1,
            "flash_size cannot change while the flash exists"},
           {{"ctl", "--state", state, "set", "battery_percent", "50"}, 0, "ok"}});
    EXPECT_EQ(Run({ctl, "ctl", "--state", state, "stop"}, Env()).exitCode, 0);
    EXPECT_EQ(handheld.Wait(20).exitCode, 0);
}

TEST_F(ToolCommandLine, DesktopStandIns) {
    Check(Bin("CEAppMgr"), {{{"--help"}, 0, "usage: CEAppMgr <ini file>"},
                            {{}, 2, "missing the ini file"},
                            {{"--bogus"}, 2, "unknown option --bogus"},
                            {{"a.ini", "b.ini"}, 2, "unexpected argument \"b.ini\""}});
    Check(Bin("syncsetup"), {{{"--help"}, 0, "usage: syncsetup BIN_FOLDER"},
                             {{}, 2, "missing BIN_FOLDER"},
                             {{"--bogus"}, 2, "unknown option --bogus"},
                             {{BIN_DIR, "more"}, 2, "unexpected argument \"more\""},
                             {{(dir_ / "none").string()}, 1, "is not a folder"}});
    for (const char* name : {"wcescomm.exe", "wcesmgr.exe"})
        Check(Bin(name), {{{"--help"}, 0, "/QUIT"},
                          {{"--bogus"}, 2, "unknown option --bogus"},
                          {{"stray"}, 2, "unexpected argument \"stray\""}});
    Check(Bin("zelkdiag.exe"), {{{"--help"}, 0, "usage: zelkdiag.exe"},
                                {{"x"}, 2, "unexpected argument \"x\""},
                                {{}, 1, "no application manager is registered"}});
}

TEST_F(ToolCommandLine, HandheldProgramsOutsideAHandheldSaySo) {
    Check(Bin("zelkshell"), {{{"--help"}, 0, "usage: zelkshell"},
                             {{"--bogus"}, 2, "unknown option --bogus"},
                             {{}, 2, "ZELK_DEVICE_STATE is not set"}});
    // The suite's programs take their own switches ("/S", "uninstall"), but no "--" option.
    for (const char* name : {"Veta", "Button", "Autorun"})
        Check(Bin(name), {{{"--help"}, 0, std::string("usage: ") + name},
                          {{"--bogus"}, 2, "unknown option --bogus"},
                          {{"/S"}, 2, "ZELK_DEVICE_STATE is not set"},
                          {{},
                           2,
                           "no handheld runs on " + (dir_ / "none").string(),
                           {{"ZELK_DEVICE_STATE", (dir_ / "none").string()}}}});
    Check(Bin("Flashgate"), {{{"--help"}, 0, "usage: Flashgate"},
                             {{}, 2, "ZELK_DEVICE_STATE is not set"},
                             {{},
                              2,
                              "no handheld runs on " + (dir_ / "none").string(),
                              {{"ZELK_DEVICE_STATE", (dir_ / "none").string()}}}});
}

TEST_F(ToolCommandLine, DialogProgramsWithoutATerminalEndAtOnce) {
    const std::string setup = std::string(PACKAGE_DIR) + "/Setup";
    Check(setup, {{{"--help"}, 0, "usage: Setup [/FORCE]"},
                  {{"--bogus"}, 2, "unknown option \"--bogus\""},
                  {{"/force", "stray"}, 2, "unknown option \"stray\""}});
    Check(Bin("ui_demo"),
          {{{"--help"}, 0, "usage: ui_demo"}, {{"--bogus"}, 2, "unknown option --bogus"}});
    // Standard input and output are no terminal and no script answers: a message and status 96,
    // without waiting for the handheld's connection first.
    for (const std::string& program : {setup, Bin("ui_demo")}) {
        auto start = std::chrono::steady_clock::now();
        ProcessResult r = Run({program}, Env());
        auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(r.exitCode, 96) << program;
        EXPECT_NE(r.err.find("no terminal to show its windows on"), std::string::npos) << r.err;
        EXPECT_LT(took, std::chrono::seconds(3)) << program;
    }
}

// The rest of build/bin: a benchmark, a demo and the handheld's radio tool name a word they do not
// take before they do anything (the benchmark ran whole, the demo wrote a file named "--bogus",
// the radio tool switched the WLAN); the programs only tests start sit beside the tests.
TEST_F(ToolCommandLine, TheRestOfBinNamesWhatItDoesNotTake) {
    Check(Bin("backup_bench"), {{{"--help"}, 0, "usage: backup_bench [RUNS]"},
                                {{"--bogus"}, 2, "unknown option --bogus"},
                                {{"2", "3"}, 2, "unexpected argument 3"},
                                {{"0"}, 2, "RUNS must be a number of at least 1"}});
    const fs::path cwd = dir_ / "cwd";
    fs::create_directories(cwd);
    auto in = [&](std::vector<std::string> args, int status, std::string text) {
        return Case{std::move(args), status, std::move(text)};
    };
    Check(Bin("ui_sheet_demo"), {in({"--help"}, 0, "usage: ui_sheet_demo [RESULT_FILE]"),
                                 in({"--bogus"}, 2, "unknown option --bogus"),
                                 in({"a", "b"}, 2, "unexpected argument \"b\"")});
    EXPECT_FALSE(fs::exists("--bogus"));
    Check(Bin("Flashgate"), {{{"--bogus"}, 2, "Flashgate: unknown option --bogus"}});
    Check(Bin("wlanswitch"), {{{"--help"}, 0, "usage: Wlanswitch"},
                              {{"--bogus"}, 2, "Wlanswitch: unknown option --bogus"},
                              {{"on"}, 2, "Wlanswitch: unexpected argument \"on\""}});
    for (const char* helper :
         {"ce_test_program", "pid_sleeper", "result_writer", "zlk62_loader", "key_recorder",
          "libce_test_module_A.so", "libzelk_test_agent.so", "libzlk62_fake_agent_full.so"})
        EXPECT_FALSE(fs::exists(Bin(helper))) << helper << " is a test helper in build/bin";
}

}  // namespace
