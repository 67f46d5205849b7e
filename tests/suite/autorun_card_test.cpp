// Autorun end to end: a host folder goes into the running handheld's CF slot ("handheld ctl card
// insert cf DIR"), the handheld's shell starts the card's "2577\Autorun.exe", which records the
// suite's "Main" values, runs the card's "Skipintro.exe", copies the card folder into "\Veta"
// behind its progress dialog and starts "\Veta\Veta.exe". The card carries the real Autorun and,
// as its "VETA.exe", the real Veta (or the stand-in test program where only its start matters).
//
// A named pipe in "\Veta" in the place of a card file's target holds the copy worker there (its
// look at the target waits for a writer), so the test can act while the copy is under way.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "platform/testing/pipe_gate.h"
#include "platform/testing/temp_folder.h"
#include "platform/ui/crossproc.h"
#include "platform/ui/ui.h"
#include "tests/screen_text/screen_text.h"
#include "tests/suite/suite_handheld.h"

namespace fs = std::filesystem;
using suite_e2e::ReadWholeFile;

namespace {

constexpr std::uintmax_t kSkipMinimumBytes = 51200;
constexpr std::uintmax_t kMegabyte = 1u << 20;
const std::string kAutorun = "\\CF Card\\2577\\Autorun.exe|";

using platform::testing::PipeGate;

class AutorunFromTheCard : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(Card());
        Put(AUTORUN_PROGRAM, "Autorun.exe");
        ASSERT_TRUE(hh_.Start());
        fs::create_directories(Suite());
        // The test finds the handheld programs' windows as they find each other's.
        ::setenv("PLATFORM_UI_DIR", (hh_.StateDir() / "run" / "ui").c_str(), 1);
    }
    void TearDown() override { hh_.Stop(); }

    fs::path Card() const { return card_ / "2577"; }
    fs::path Suite() const { return hh_.HostFile("Veta"); }
    void Put(const fs::path& program, const std::string& name) const {
        fs::copy_file(program, Card() / name, fs::copy_options::overwrite_existing);
    }
    static void MakeFile(const fs::path& path, std::uintmax_t size, char fill = 'c') {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << std::string(size, fill);
    }
    // A card file whose target in "\Veta" holds the copy worker until released.
    std::unique_ptr<PipeGate> GateAt(const std::string& name) const {
        MakeFile(Card() / name, kSkipMinimumBytes);
        return std::make_unique<PipeGate>(Suite() / name);
    }
    std::uintmax_t CardBytes() const {
        std::uintmax_t total = 0;
        for (const auto& e : fs::directory_iterator(Card())) total += fs::file_size(e.path());
        return total;
    }

    // The process id of the card's Autorun, as `ps` lists it (after the "*" of the program in
    // front).
    std::optional<pid_t> AutorunPid() const {
        const std::string listing = hh_.Control().Command("ps");
        const std::size_t at = listing.find(" " + kAutorun);
        if (at == std::string::npos) return std::nullopt;
        const std::size_t start = listing.rfind('\t', at);
        if (start == std::string::npos) return std::nullopt;
        const std::size_t digits = listing.find_first_not_of("\t*", start);
        return static_cast<pid_t>(std::strtol(listing.c_str() + digits, nullptr, 10));
    }
    bool Insert() const { return hh_.Control().Ok("card insert cf " + card_.String()); }
    // Autorun, started by the shell, has ended.
    bool AutorunEnded() const {
        return hh_.WaitFor([&] { return hh_.LacksProgram(kAutorun); });
    }
    bool AutorunShows(const std::string& currentFile) const {
        return hh_.WaitFor([&] {
            return screen_text::FindText(hh_.Screenshot(), currentFile, {0, 0, 0}, {255, 255, 255})
                .has_value();
        });
    }
    bool HasExactly(const std::string& program) const {
        const auto programs = hh_.Programs();
        return programs &&
               std::find(programs->begin(), programs->end(), program) != programs->end();
    }
    std::string Log() const { return ReadWholeFile(hh_.HostFile("Temp/result_writer.log")); }

    platform::testing::TempFolder card_{"autorun_card"};
    suite_e2e::SuiteHandheld hh_;
};

TEST_F(AutorunFromTheCard, InstallsTheSuiteBySizeAndTimeAndStartsVetaAfterSkipintro) {
    Put(VETA_PROGRAM, "VETA.exe");
    Put(LINKPROBE_LIBRARY, "Linkprobe.dll");  // Veta imports it from its folder
    Put(RESULT_WRITER, "Skipintro.exe");
    MakeFile(Card() / "a_small.bin", kSkipMinimumBytes - 1);
    MakeFile(Card() / "b_same.bin", kSkipMinimumBytes);
    // Their targets were copied before, in the second the card files were written.
    for (const char* name : {"a_small.bin", "b_same.bin"}) {
        MakeFile(Suite() / name, fs::file_size(Card() / name), 't');
        fs::last_write_time(Suite() / name, fs::last_write_time(Card() / name));
    }

    ASSERT_TRUE(Insert());
    ASSERT_TRUE(hh_.WaitFor([&] { return HasExactly("\\Veta\\Veta.exe|QOX Skipintro "); }))
        << hh_.Control().Command("ps");
    ASSERT_TRUE(AutorunEnded());
    EXPECT_EQ(Log(), "\\CF Card\\2577\\Skipintro.exe|\n");

    EXPECT_EQ(hh_.MainValue(u"VersionString"), u"1.03.11");
    EXPECT_EQ(hh_.MainValue(u"ReleaseDate"), u"12/06/2002");
    EXPECT_EQ(hh_.MainValue(u"AutoRunDirectory"), u"\\CF Card\\2577\\");
    EXPECT_EQ(hh_.MainValue(u"WorkDirectory"), u"\\Veta\\");
    EXPECT_EQ(ReadWholeFile(Suite() / "a_small.bin"), std::string(kSkipMinimumBytes - 1, 'c'));
    EXPECT_EQ(ReadWholeFile(Suite() / "b_same.bin"), std::string(kSkipMinimumBytes, 't'));
    EXPECT_EQ(fs::file_size(Suite() / "VETA.exe"), fs::file_size(VETA_PROGRAM));

    // Taking the card out runs it with "uninstall": it ends at once and writes nothing.
    HKEY suite = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Kambrel\\VETA", 0, 0, &suite),
              ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteKeyW(suite, u"Main"), ERROR_SUCCESS);
    RegCloseKey(suite);
    ASSERT_TRUE(hh_.Control().Ok("card remove"));
    ASSERT_TRUE(AutorunEnded());
    EXPECT_EQ(hh_.MainValue(u"VersionString"), std::nullopt);

    // With Veta running (its window up), a card put in again starts Autorun, which ends at once as
    // well.
    ASSERT_TRUE(hh_.WaitFor([&] {
        return ReadWholeFile(hh_.HostFile("Veta/VetaLog.txt")).ends_with("Veta started.\r\n");
    }));
    MakeFile(Card() / "c_new.bin", 10);
    ASSERT_TRUE(Insert());
    ASSERT_TRUE(AutorunEnded());
    EXPECT_EQ(hh_.MainValue(u"VersionString"), std::nullopt);
    EXPECT_FALSE(fs::exists(Suite() / "c_new.bin"));
    EXPECT_TRUE(HasExactly("\\Veta\\Veta.exe|QOX Skipintro "));
}

TEST_F(AutorunFromTheCard, AbortStopsTheCopyAndStartsNothing) {
    Put(VETA_PROGRAM, "VETA.exe");
    Put(LINKPROBE_LIBRARY, "Linkprobe.dll");  // Veta imports it from its folder
    MakeFile(Card() / "a_before.bin", 100);
    auto gate = GateAt("b_gate.bin");
    MakeFile(Card() / "c_after.bin", 100);
    ASSERT_TRUE(hh_.Script("autorun.exe",
                           "timeout 60000\n"
                           "wait-dialog 102\n"
                           "expect 1008 text \"Aborting...\"\n"
                           "expect 1008 disabled\n"));
    ASSERT_TRUE(Insert());
    // Abort is pressed once the copy waits at the gate: the dialog then stays up until the gate
    // opens. (Pressed while the first file is still being written, the copy would end, and the
    // dialog with it, before the script looks.)
    ASSERT_TRUE(hh_.WaitFor([&] {
        const auto pid = AutorunPid();
        return pid && PipeGate::Holds(*pid);
    }));
    ASSERT_TRUE(hh_.TapLabel("Abort"));
    ASSERT_TRUE(hh_.WaitFor([&] { return hh_.TranscriptHas("expect 1008 disabled"); }))
        << hh_.Transcript();
    gate->Release();
    ASSERT_TRUE(AutorunEnded());
    // Its script ran to its end.
    EXPECT_EQ(hh_.Transcript().find("FAILED"), std::string::npos) << hh_.Transcript();
    EXPECT_TRUE(hh_.LacksProgram("\\Veta\\Veta.exe|"));
    EXPECT_EQ(ReadWholeFile(Suite() / "a_before.bin"), std::string(100, 'c'));
    EXPECT_FALSE(fs::exists(Suite() / "c_after.bin"));
}

TEST_F(AutorunFromTheCard, EnterWhileCopyingNeitherEndsTheDialogNorStartsVetaEarly) {
    Put(VETA_PROGRAM, "VETA.exe");
    Put(LINKPROBE_LIBRARY, "Linkprobe.dll");  // Veta imports it from its folder
    MakeFile(Card() / "a_before.bin", 100);
    auto gate = GateAt("b_gate.bin");
    MakeFile(Card() / "c_after.bin", 100);
    ASSERT_TRUE(Insert());
    ASSERT_TRUE(AutorunShows("a_before.bin"));

    // The person's Enter: the handheld's action key reaches the dialog's OK handling, again and
    // again.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(hh_.Control().Ok("press pad-centre"));
    EXPECT_TRUE(hh_.HasProgram(kAutorun));
    EXPECT_TRUE(hh_.LacksProgram("\\Veta\\Veta.exe|"));
    EXPECT_FALSE(fs::exists(Suite() / "c_after.bin"));

    gate->Release();
    ASSERT_TRUE(hh_.WaitFor([&] { return hh_.HasProgram("\\Veta\\Veta.exe|QOX "); }));
    EXPECT_EQ(ReadWholeFile(Suite() / "c_after.bin"), std::string(100, 'c'));
    ASSERT_TRUE(AutorunEnded());
}

TEST_F(AutorunFromTheCard, SixtyMegabytesTakeTheBarByWholeSizesTo100) {
    Put(RESULT_WRITER, "VETA.exe");
    {
        std::ofstream(Card() / "1_big.bin").close();
        fs::resize_file(Card() / "1_big.bin", 60 * kMegabyte);
    }
    auto first = GateAt("2_gate.bin");
    auto last = GateAt("zz_gate.bin");
    // Where the bar stands with the big file handled, and with all but the last.
    const std::uintmax_t total = CardBytes();
    const std::uintmax_t big = 60 * kMegabyte * 100 / total;
    const std::uintmax_t allButLast = (total - kSkipMinimumBytes) * 100 / total;
    ASSERT_EQ(allButLast, 99u);
    ASSERT_TRUE(hh_.Script("autorun.exe",
                           "timeout 60000\n"
                           "wait-dialog 102\n"
                           "expect 1002 progress " +
                               std::to_string(big) +
                               "\n"
                               "expect 1006 text \"1_big.bin\"\n"
                               "expect 1002 progress 99\n"));
    ASSERT_TRUE(Insert());
    ASSERT_TRUE(hh_.WaitFor([&] { return hh_.TranscriptHas("expect 1006 text \"1_big.bin\""); }))
        << hh_.Transcript();
    first->Release();
    ASSERT_TRUE(hh_.WaitFor([&] { return hh_.TranscriptHas("expect 1002 progress 99"); }))
        << hh_.Transcript();
    last->Release();
    // The stand-in logs its start.
    ASSERT_TRUE(hh_.WaitFor([&] { return Log() == "\\Veta\\Veta.exe|QOX \n"; })) << Log();
    ASSERT_TRUE(AutorunEnded());
    EXPECT_EQ(hh_.Transcript().find("FAILED"), std::string::npos) << hh_.Transcript();
    EXPECT_EQ(fs::file_size(Suite() / "1_big.bin"), 60 * kMegabyte);
}

}  // namespace
