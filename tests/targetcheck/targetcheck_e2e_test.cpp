// The target check as the power applet update's installer makes it: the targetcheck command loads
// GetZLK62Info and calls IsTargetPDA against an emulated handheld.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "emulator/testing/handheld_fixture.h"
#include "platform/core/clock.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temp_folder.h"

using platform::testing::ProcessResult;
using platform::testing::RunProcess;

namespace fs = std::filesystem;

namespace {

constexpr char kAgentOnDevice[] = "Windows/ZELK62Invoke.DLL";
// Left on the handheld by the stand-in agents when they are called.
constexpr char kStandInMark[] = "StandInRan.txt";

class TargetCheckTest : public ::testing::Test {
  protected:
    // A handheld of the given factory profile (the target unless changed).
    std::unique_ptr<emulator::testing::HandheldProcess> Handheld(
        const std::map<std::string, std::string>& profile = {}) {
        auto hh = std::make_unique<emulator::testing::HandheldProcess>();
        hh->SetProfile("flash_size", "0x100000");
        hh->SetProfile("rom_name", "A06");
        hh->SetProfile("platform_id", "0x1020");
        for (const auto& [k, v] : profile) hh->SetProfile(k, v);
        EXPECT_TRUE(hh->Start(false));
        return hh;
    }

    // A folder laid out as the installer's, with the library and the given agent beside it
    // (none when `agent` is empty).
    fs::path Installed(const std::string& agent) {
        fs::path folder = dir_ / ("install-" + std::to_string(++installs_));
        fs::create_directories(folder);
        fs::copy_file(GETZLK62INFO_LIBRARY, folder / "GetZLK62Info.so");
        if (!agent.empty()) fs::copy_file(agent, folder / "ZELK62INVOKE.dll");
        return folder / "GetZLK62Info.so";
    }

    ProcessResult Check(const std::string& socket,
                        const std::string& library = GETZLK62INFO_LIBRARY,
                        std::map<std::string, std::string> env = {}) {
        env["ZELK_RAPI_SOCKET"] = socket;
        env.emplace("PLATFORM_CLOCK_SPEED", RealClockSpeed());
        return RunProcess({TARGETCHECK_PROGRAM, library}, env);
    }

    // The check gives a handheld 2.5 s to answer: a check against a handheld that is there runs
    // on the real clock (slowed as every real limit of the tests is stretched, under a
    // sanitizer), so a loaded machine cannot make the handheld look absent.
    static std::string RealClockSpeed() {
        return std::to_string(1.0 / platform::testing::RealTimeScale());
    }

    platform::testing::TempFolder dir_{"targetcheck_e2e"};
    int installs_ = 0;
};

TEST_F(TargetCheckTest, MatchingHandheldIsTheTargetAndTheAgentIsGoneAfterwards) {
    auto hh = Handheld();
    ProcessResult r = Check(hh->RapiSocket());
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_EQ(r.out, "IsTargetPDA: 1 (the handheld is the target)\n");
    EXPECT_FALSE(fs::exists(hh->HostFile(kAgentOnDevice)));
    // A second call makes its own connection and answers alike.
    EXPECT_EQ(Check(hh->RapiSocket()).exitCode, 1);
    EXPECT_FALSE(fs::exists(hh->HostFile(kAgentOnDevice)));
}

struct Other {
    const char* label;
    const char* key;
    const char* value;
};

class OtherHandheld : public TargetCheckTest, public ::testing::WithParamInterface<Other> {};

TEST_P(OtherHandheld, IsNotTheTarget) {
    auto hh = Handheld({{GetParam().key, GetParam().value}});
    ProcessResult r = Check(hh->RapiSocket());
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_FALSE(fs::exists(hh->HostFile(kAgentOnDevice)));
}

INSTANTIATE_TEST_SUITE_P(Profiles, OtherHandheld,
                         ::testing::Values(Other{"no_radio", "platform_id", "0x0020"},
                                           Other{"other_rom", "rom_name", "A07"},
                                           Other{"other_model", "oem_info", "Vesk Zelk K61"},
                                           Other{"no_answers", "fail_ioctl", "0x01010004"}),
                         [](const auto& paramInfo) { return std::string(paramInfo.param.label); });

TEST_F(TargetCheckTest, NoHandheldAnswersAfterTwoAndAHalfSeconds) {
    // The link itself gives up after 10 s: the check must answer before it, on its own 2.5 s.
    // The run's clock goes at speed 5 (its 2.5 s take 0.5 s of real time), so the two ends lie
    // 1.5 s of real time apart, however loaded the machine.
    const auto start = std::chrono::steady_clock::now();
    ProcessResult r = Check((dir_ / "no-such-cradle.sock").string(), GETZLK62INFO_LIBRARY,
                            {{"ZELK_RAPI_INIT_GIVEUP_MS", "10000"}, {"PLATFORM_CLOCK_SPEED", "5"}});
    const auto spent = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
    EXPECT_GE(spent, std::chrono::milliseconds(2500 / 5));
}

// The lines "IsTargetPDA: R" of the loader's output.
std::vector<int> Results(const std::string& out) {
    std::vector<int> results;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("IsTargetPDA: ", 0) == 0) results.push_back(std::stoi(line.substr(13)));
    return results;
}

TEST_F(TargetCheckTest, LoadedAndUnloadedInALoopOnABusyCpuItNeverCrashesNorLeaks) {
    // No handheld: every call gives up after 2.5 s, and the installer unloads the library and
    // goes on at once, with two threads of its own keeping the one CPU busy.
    constexpr int kRounds = 40;
    ProcessResult r = RunProcess(
        {ZLK62_LOADER, GETZLK62INFO_LIBRARY, "--times", std::to_string(kRounds), "--busy", "2"},
        {{"ZELK_RAPI_SOCKET", (dir_ / "no-such-cradle.sock").string()}}, 240);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(Results(r.out), std::vector<int>(kRounds, 2));
    // A load and unload leaves nothing of the library's on the heap (the leak checker of a
    // sanitizer build says so exactly; here the loader's own heap count must stay below what the
    // library's state of one load would add, while the C library's loader keeps a little of each).
    auto at = r.out.find("heap growth: ");
    ASSERT_NE(at, std::string::npos) << r.out;
    EXPECT_LT(std::stoll(r.out.substr(at + 13)), 256 * (kRounds - 1)) << r.out;
}

TEST_F(TargetCheckTest, TheAgentComesFromTheLibrarysFolderAsItWasWhenLoaded) {
    // Loaded by a relative path; the installer then changes its folder to one where another
    // agent file lies. The library's own agent goes to the handheld all the same.
    auto hh = Handheld();
    fs::path library = Installed(ZELK62INVOKE_AGENT);
    fs::path elsewhere = dir_ / "elsewhere";
    fs::create_directories(elsewhere);
    fs::copy_file(FAKE_AGENT_none, elsewhere / "ZELK62INVOKE.dll");
    ProcessResult r = RunProcess({ZLK62_LOADER, "./" + library.filename().string(), "--load-in",
                                  library.parent_path().string(), "--call-in", elsewhere.string()},
                                 {{"ZELK_RAPI_SOCKET", hh->RapiSocket()},
                                  {"PLATFORM_CLOCK_SPEED", RealClockSpeed()}});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(Results(r.out), std::vector<int>{1}) << r.out;
    EXPECT_FALSE(fs::exists(hh->HostFile(kAgentOnDevice)));
}

TEST_F(TargetCheckTest, AConnectionAttemptThatFailsIsARapiError) {
    // The link gives up on its own before the 2.5 s are over: a failed connection, not an
    // absent handheld.
    // A slower clock for this run keeps the two limits apart in real time too (40 ms against
    // 500 ms), so a loaded machine cannot let the 2.5 s wait end first.
    ProcessResult r = Check((dir_ / "no-such-cradle.sock").string(), GETZLK62INFO_LIBRARY,
                            {{"ZELK_RAPI_INIT_GIVEUP_MS", "200"}, {"PLATFORM_CLOCK_SPEED", "5"}});
    EXPECT_EQ(r.exitCode, 4) << r.out << r.err;
}

TEST_F(TargetCheckTest, WithoutTheAgentBesideTheLibraryItIs3AndTheDeviceFileIsDeleted) {
    auto hh = Handheld();
    // A file of that name left on the handheld from before goes all the same.
    std::ofstream(dir_ / "stale", std::ios::binary) << "stale";
    ASSERT_TRUE(hh->PutFile(dir_ / "stale", kAgentOnDevice));
    ProcessResult r = Check(hh->RapiSocket(), Installed("").string());
    EXPECT_EQ(r.exitCode, 3) << r.out << r.err;
    EXPECT_FALSE(fs::exists(hh->HostFile(kAgentOnDevice)));
}

struct Fake {
    const char* label;
    const char* agent;
};

class FakeAgent : public TargetCheckTest, public ::testing::WithParamInterface<Fake> {};

TEST_P(FakeAgent, AnswerThatIsNotAWholeTargetRecordOrAFailedCallIsNoMatch) {
    auto hh = Handheld();
    ProcessResult r = Check(hh->RapiSocket(), Installed(GetParam().agent).string());
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "IsTargetPDA: 0 (a handheld is connected but it is not the target)\n");
    // The answer heard was the stand-in's own.
    EXPECT_TRUE(fs::exists(hh->HostFile(kStandInMark)));
    EXPECT_FALSE(fs::exists(hh->HostFile(kAgentOnDevice)));
}

INSTANTIATE_TEST_SUITE_P(Answers, FakeAgent,
                         ::testing::Values(Fake{"no_answer", FAKE_AGENT_none},
                                           Fake{"short_answer", FAKE_AGENT_short},
                                           Fake{"model_text_with_blank", FAKE_AGENT_oem_blank},
                                           Fake{"failed_call", FAKE_AGENT_fails}),
                         [](const auto& paramInfo) { return std::string(paramInfo.param.label); });

TEST_F(TargetCheckTest, AStandInAnsweringTheWholeRecordIsHeard) {
    auto hh = Handheld();
    ProcessResult r = Check(hh->RapiSocket(), Installed(FAKE_AGENT_full).string());
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_TRUE(fs::exists(hh->HostFile(kStandInMark)));
}

TEST_F(TargetCheckTest, TheRealAgentInAnInstalledFolderIsTheTarget) {
    // The same layout built from the parts: the library finds the agent beside itself.
    auto hh = Handheld();
    ProcessResult r = Check(hh->RapiSocket(), Installed(ZELK62INVOKE_AGENT).string());
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
}

}  // namespace
