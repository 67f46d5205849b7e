// The suite package end to end as processes: the packer appends a package to a copy of Kitdrop,
// Kitdrop extracts it into a fresh folder and starts its first member; broken packages give
// their numbered text and start nothing. (A file too short to hold a trailer cannot be a program
// that runs; Kitdrop's own tests run that case in-process.)
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "platform/core/le.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temp_folder.h"
#include "platform/ui/ui.h"

using platform::testing::ChildProcess;
using platform::testing::ProcessResult;
using platform::testing::RunProcess;
using platform::testing::WaitForFile;

namespace fs = std::filesystem;

namespace {

const char kSuiteIni[] =
    "[CEAppManager]\r\nVersion = 1.0\r\nComponent = VESK\r\n\r\n[VESK]\r\n"
    "Description = Zelk Self Diagnostic\r\nUninstall = Zelk Self Diagnostic\r\n"
    "CabFiles = V0-9-5.CAB\r\n";

std::string Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
void Spill(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

class KitdropPackageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        tmp_ = root_ / "tmp";
        src_ = root_ / "src";
        fs::create_directories(tmp_);
        // The programs' windows meet in a folder of this test's own.
        uiDir_ = root_ / "ui";
        setenv("PLATFORM_UI_DIR", uiDir_.c_str(), 1);
        fs::create_directories(src_ / "suite");
        // The first member: a stand-in launcher that leaves a mark beside its folder.
        Spill(src_ / "launch.sh", "#!/bin/sh\necho started > \"$(dirname \"$0\")/../started\"\n");
        fs::permissions(src_ / "launch.sh", fs::perms::owner_all);
        Spill(src_ / "m48.ini", kSuiteIni);
        std::string big(300000, '\0');
        for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 + i / 977);
        Spill(src_ / "suite" / "Veta.exe", big);
        Spill(src_ / "suite" / "VETACFG", "cfg\r\n");
        ASSERT_EQ(RunProcess({GCAB_PROGRAM, "-c", "-n", (src_ / "V0-9-5.CAB").string(),
                              (src_ / "suite" / "Veta.exe").string(),
                              (src_ / "suite" / "VETACFG").string()})
                      .exitCode,
                  0);
        package_ = root_ / "ZelkDiag";
        ProcessResult packed =
            Pack(package_, {"zelkdiag.exe=" + (src_ / "launch.sh").string(),
                            (src_ / "m48.ini").string(), (src_ / "V0-9-5.CAB").string()});
        ASSERT_EQ(packed.exitCode, 0) << packed.err;
    }

    static ProcessResult Pack(const fs::path& out, const std::vector<std::string>& members) {
        std::vector<std::string> argv = {KITPACK_PROGRAM, "-o", out.string(), KITDROP_PROGRAM};
        argv.insert(argv.end(), members.begin(), members.end());
        return RunProcess(argv);
    }
    std::map<std::string, std::string> Env() const {
        return {{"TMPDIR", tmp_.string()},
                {"PLATFORM_UI_DIR", uiDir_.string()},
                {"PLATFORM_UI", "headless"},
                {"PLATFORM_DEBUG_OUTPUT", "1"}};
    }
    // Runs a package that ends by itself.
    ProcessResult Run(const fs::path& program) { return RunProcess({program.string()}, Env()); }
    // Runs a package that shows a message box: waits for the box of that process, closes it as
    // a person would, and collects the outcome.
    ProcessResult RunAndCloseBox(const fs::path& program, bool* boxSeen) {
        ChildProcess p({program.string()}, Env());
        *boxSeen = false;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!p.Ended() && std::chrono::steady_clock::now() < deadline) {
            // The box may be published a moment before it takes messages, and the answer to a
            // post that closed it may be lost as the process ends: post until the process ends.
            if (HWND box = FindWindowW(u"#32770", nullptr)) {
                *boxSeen = true;
                PostMessageW(box, WM_CLOSE, 0, 0);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return p.Wait(10);
    }
    std::vector<fs::path> Folders() const {
        std::vector<fs::path> v;
        for (auto& e : fs::directory_iterator(tmp_))
            if (e.is_directory()) v.push_back(e.path());
        return v;
    }
    static std::vector<std::string> Names(const fs::path& folder) {
        std::vector<std::string> v;
        for (auto& e : fs::directory_iterator(folder)) v.push_back(e.path().filename().string());
        std::sort(v.begin(), v.end());
        return v;
    }

    platform::testing::TempFolder temp_{"kitdrop_e2e"};
    const fs::path root_ = temp_.Path();
    fs::path tmp_, src_, package_, uiDir_;
};

TEST_F(KitdropPackageTest, PackedPackageExtractsByteIdenticalAndStartsTheLauncher) {
    // The package is the program itself with the members behind it.
    std::string program = Slurp(KITDROP_PROGRAM), package = Slurp(package_);
    ASSERT_GT(package.size(), program.size());
    EXPECT_EQ(package.compare(0, program.size(), program), 0);

    ProcessResult r = Run(package_);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    ASSERT_TRUE(WaitForFile((tmp_ / "started").string(), 10));
    ASSERT_EQ(Folders().size(), 1u);
    fs::path folder = Folders()[0];
    EXPECT_EQ(Names(folder), (std::vector<std::string>{"V0-9-5.CAB", "m48.ini", "zelkdiag.exe"}));
    EXPECT_EQ(Slurp(folder / "zelkdiag.exe"), Slurp(src_ / "launch.sh"));
    EXPECT_EQ(Slurp(folder / "m48.ini"), kSuiteIni);
    EXPECT_EQ(Slurp(folder / "V0-9-5.CAB"), Slurp(src_ / "V0-9-5.CAB"));
}

TEST_F(KitdropPackageTest, PackerRefusesBadMembersAndLeavesNoOutput) {
    fs::path out = root_ / "bad";
    Spill(src_ / "ok", "x");
    EXPECT_NE(Pack(out, {"../evil=" + (src_ / "ok").string()}).exitCode, 0);
    EXPECT_NE(Pack(out, {(src_ / "missing").string()}).exitCode, 0);
    EXPECT_NE(Pack(out, {(src_ / "ok").string(), "ok=" + (src_ / "ok").string()}).exitCode, 0);
    // The first file must be a plain Kitdrop program: not any file, not one already packed.
    const std::string stubs[] = {(src_ / "ok").string(), "/bin/sh", package_.string()};
    const char* reasons[] = {"no executable header", "not a Kitdrop program",
                             "already carries a package"};
    for (std::size_t i = 0; i < std::size(stubs); ++i) {
        ProcessResult r =
            RunProcess({KITPACK_PROGRAM, "-o", out.string(), stubs[i], (src_ / "ok").string()});
        EXPECT_EQ(r.exitCode, 1) << stubs[i];
        EXPECT_NE(r.err.find(reasons[i]), std::string::npos) << r.err;
    }
    // A write that fails names the output and the system's reason.
    ProcessResult unwritable =
        RunProcess({KITPACK_PROGRAM, "-o", (root_ / "no/such/dir/x").string(), KITDROP_PROGRAM,
                    (src_ / "ok").string()});
    EXPECT_EQ(unwritable.exitCode, 1);
    EXPECT_NE(unwritable.err.find("cannot write " + (root_ / "no/such/dir/x").string() +
                                  ": No such file or directory"),
              std::string::npos)
        << unwritable.err;
    EXPECT_FALSE(fs::exists(out));
    EXPECT_TRUE(
        std::none_of(fs::directory_iterator(root_), fs::directory_iterator(), [](const auto& e) {
            return e.path().filename().string().find("bad") != std::string::npos;
        }));
}

// Offsets inside a packed file.
struct Layout {
    std::string& bytes;
    std::size_t Trailer() const { return bytes.size() - 512; }
    std::size_t Table() const {
        return le::Get32(reinterpret_cast<const std::uint8_t*>(bytes.data()) + Trailer() + 76);
    }
    std::size_t Entry(int i) const { return Table() + static_cast<std::size_t>(i) * 656; }
    std::uint32_t Get(std::size_t at) const {
        return le::Get32(reinterpret_cast<const std::uint8_t*>(bytes.data()) + at);
    }
    void Put(std::size_t at, std::uint32_t v) {
        le::Put32(reinterpret_cast<std::uint8_t*>(bytes.data()) + at, v);
    }
    void Name(int i, const std::string& name) {
        std::string slot(512, '\0');
        slot.replace(0, name.size(), name);
        bytes.replace(Entry(i) + 144, 512, slot);
    }
};

struct BrokenCase {
    const char* label;
    std::function<void(Layout&)> damage;
    const char* text;
    std::vector<std::string> written;  // the members left in the extraction folder, if one is made
};

class BrokenPackageProcess : public KitdropPackageTest,
                             public ::testing::WithParamInterface<BrokenCase> {};

TEST_P(BrokenPackageProcess, ShowsItsTextAndStartsNothing) {
    std::string bytes = Slurp(package_);
    Layout layout{bytes};
    GetParam().damage(layout);
    fs::path broken = root_ / "Broken";
    Spill(broken, bytes);
    fs::permissions(broken, fs::perms::owner_all);

    bool boxSeen = false;
    ProcessResult r = RunAndCloseBox(broken, &boxSeen);
    EXPECT_TRUE(boxSeen);
    // The exit status is the number the text shows.
    const std::string text = GetParam().text;
    const std::size_t open = text.rfind('(');
    EXPECT_EQ(r.exitCode, std::stoi(text.substr(open + 1)));
    EXPECT_EQ(r.err, std::string("Kitdrop: ") + GetParam().text + "\n");
    auto folders = Folders();
    if (GetParam().written.empty()) {
        EXPECT_TRUE(folders.empty());
    } else {
        ASSERT_EQ(folders.size(), 1u);
        EXPECT_EQ(Names(folders[0]), GetParam().written);
    }
    // Where the launcher was written, had it been started it would leave its mark within moments;
    // give it the time to. Elsewhere there is nothing that could have been started.
    bool launcherWritten =
        std::count(GetParam().written.begin(), GetParam().written.end(), "zelkdiag.exe") > 0;
    EXPECT_FALSE(WaitForFile((tmp_ / "started").string(), launcherWritten ? 0.3 : 0.0));
}

INSTANTIATE_TEST_SUITE_P(
    Table, BrokenPackageProcess,
    ::testing::Values(BrokenCase{"plain_program",
                                 [](Layout& l) { l.bytes = Slurp(KITDROP_PROGRAM); },
                                 "This is a error file..(3) ",
                                 {}},
                      BrokenCase{"truncated_trailer",
                                 [](Layout& l) { l.bytes.resize(l.bytes.size() - 200); },
                                 "This is a error file..(3) ",
                                 {}},
                      BrokenCase{"wrong_marker",
                                 [](Layout& l) { l.bytes[l.Trailer()] = 'C'; },
                                 "This is a error file..(3) ",
                                 {}},
                      BrokenCase{"wrong_version",
                                 [](Layout& l) { l.Put(l.Trailer() + 64, 0x00020001); },
                                 "This is a error file..(4) ",
                                 {}},
                      BrokenCase{"short_table",
                                 [](Layout& l) {
                                     // One entry more than the file could hold in front of
                                     // its trailer, whatever the program's size.
                                     l.Put(l.Trailer() + 68,
                                           static_cast<std::uint32_t>(l.Trailer() / 656 + 1));
                                 },
                                 "This is a error file..(5) ",
                                 {}},
                      BrokenCase{"huge_count",
                                 [](Layout& l) { l.Put(l.Trailer() + 68, 0xFFFFFFFF); },
                                 "This is a error file..(5) ",
                                 {}},
                      BrokenCase{"huge_size",
                                 [](Layout& l) { l.Put(l.Entry(2), 0xFFFFFFF0); },
                                 "check sum failed.. (9)",
                                 {}},
                      BrokenCase{"offset_past_end",
                                 [](Layout& l) { l.Put(l.Entry(1) + 4, 0xFFFFFF00); },
                                 "check sum failed.. (9)",
                                 {}},
                      BrokenCase{"flipped_byte_in_cabinet",
                                 [](Layout& l) { l.bytes[l.Get(l.Entry(2) + 4) + 1000] ^= 0x10; },
                                 "check sum failed.. (9)",
                                 {"m48.ini", "zelkdiag.exe"}},
                      BrokenCase{"flipped_byte_in_ini",
                                 [](Layout& l) { l.bytes[l.Get(l.Entry(1) + 4) + 3] ^= 0x01; },
                                 "check sum failed.. (9)",
                                 {"zelkdiag.exe"}},
                      BrokenCase{"name_climbs_out",
                                 [](Layout& l) { l.Name(2, "../../started"); },
                                 "Create file failed..(10) ",
                                 {}},
                      BrokenCase{"absolute_name",
                                 [](Layout& l) { l.Name(1, "/tmp/m48.ini"); },
                                 "Create file failed..(10) ",
                                 {}},
                      BrokenCase{"drive_name",
                                 [](Layout& l) { l.Name(1, "C:m48.ini"); },
                                 "Create file failed..(10) ",
                                 {}},
                      BrokenCase{"unterminated_name",
                                 [](Layout& l) { l.Name(0, std::string(512, 'z')); },
                                 "Create file failed..(10) ",
                                 {}}),
    [](const auto& paramInfo) { return std::string(paramInfo.param.label); });

}  // namespace
