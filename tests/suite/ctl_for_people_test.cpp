// "handheld ctl" as a person uses it on the suite: paths with forward slashes (a shell eats the
// backslashes), a start that ends at once said so with its code, a script that waits for the
// start that reaches it, and a script's failure shown by "status" and in the transcript beside it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "emulator/testing/handheld_fixture.h"
#include "platform/ce/device_state.h"
#include "platform/testing/child_process.h"

namespace fs = std::filesystem;
using platform::testing::ReadWholeFile;
using platform::testing::WaitReal;

namespace {

class CtlForPeople : public ::testing::Test {
  protected:
    void SetUp() override {
        ::unsetenv("PLATFORM_UI_TRANSCRIPT");  // as in a person's shell
        hh_.SetProfile("flash_size", "0x100000");
        ASSERT_TRUE(hh_.Start(false));
        ASSERT_TRUE(hh_.PutFile(VETA_PROGRAM, "Veta/Veta.exe"));
        ASSERT_TRUE(hh_.PutFile(LINKPROBE_LIBRARY, "Veta/Linkprobe.dll"));  // Veta imports it
        ASSERT_TRUE(hh_.PutFile(BUTTON_PROGRAM, "Veta/Button.exe"));
    }
    void TearDown() override { hh_.Stop(); }

    std::string Script(const std::string& program, const std::string& text) {
        const fs::path file = hh_.StateDir() / ("script-" + std::to_string(n_++) + ".txt");
        std::ofstream(file) << text;
        return hh_.Control().Command("script " + program + " " + file.string());
    }
    fs::path Waiting(const char16_t* program) const {
        return ce::ScriptFileFor(ce::DeviceState(hh_.StateDir()), program);
    }

    emulator::testing::HandheldProcess hh_;
    int n_ = 0;
};

TEST_F(CtlForPeople, AStartThatEndsAtOnceSaysSoAndLeavesTheScriptWaiting) {
    // A program that shows its window: its pid, nothing more.
    std::string answer = hh_.Control().Command("run /Veta/Veta.exe");
    ASSERT_EQ(answer.rfind("ok pid=", 0), 0u) << answer;
    EXPECT_EQ(answer.find("ended="), std::string::npos) << answer;
    ASSERT_TRUE(WaitReal([&] { return hh_.HasProgram("\\Veta\\Veta.exe|"); }));

    // A script for Veta's next start; the second Veta finds the first and ends at once.
    ASSERT_EQ(Script("/Veta/Veta.exe", "wait-dialog 129\n"), "ok");
    answer = hh_.Control().Command("run \\Veta\\Veta.exe");
    EXPECT_EQ(answer.rfind("ok pid=", 0), 0u) << answer;
    EXPECT_NE(answer.find(" ended=0"), std::string::npos) << answer;
    // It never reached the script: the script waits for the next start.
    EXPECT_TRUE(WaitReal([&] { return fs::exists(Waiting(u"Veta.exe")); }));

    // A program that ends with a code of its own: the radio tool refuses a word it does not take.
    answer = hh_.Control().Command("run /Windows/Wlanswitch.exe bogus");
    EXPECT_NE(answer.find(" ended=2"), std::string::npos) << answer;
}

TEST_F(CtlForPeople, ExitCodeTellsWhetherAStartedProgramRunsAndWhatItEndedWith) {
    // The pid of a "run" answer.
    const auto pidOf = [](const std::string& answer) {
        const std::string rest = answer.substr(answer.find("pid=") + 4);
        return rest.substr(0, rest.find(' '));
    };
    std::string answer = hh_.Control().Command("run /Veta/Veta.exe");
    ASSERT_EQ(answer.rfind("ok pid=", 0), 0u) << answer;
    const std::string veta = pidOf(answer);
    EXPECT_EQ(hh_.Control().Command("exit-code " + veta), "ok running");

    // Programs that ended: each keeps its own code, asked for by its id.
    answer = hh_.Control().Command("run /Windows/Wlanswitch.exe bogus");
    ASSERT_EQ(answer.rfind("ok pid=", 0), 0u) << answer;
    const std::string refused = pidOf(answer);
    answer = hh_.Control().Command("run /Veta/Veta.exe");
    ASSERT_EQ(answer.rfind("ok pid=", 0), 0u) << answer;
    const std::string second = pidOf(answer);
    EXPECT_TRUE(WaitReal([&] {
        return hh_.Control().Command("exit-code " + refused) == "ok ended=2";
    })) << hh_.Control().Command("exit-code " + refused);
    EXPECT_TRUE(WaitReal([&] {
        return hh_.Control().Command("exit-code " + second) == "ok ended=0";
    })) << hh_.Control().Command("exit-code " + second);
    EXPECT_EQ(hh_.Control().Command("exit-code " + veta), "ok running");

    // An id that "run" never answered, or no id.
    answer = hh_.Control().Command("exit-code 1");
    EXPECT_EQ(answer.rfind("error exit-code: ", 0), 0u) << answer;
    answer = hh_.Control().Command("exit-code veta");
    EXPECT_EQ(answer.rfind("error exit-code: ", 0), 0u) << answer;
    EXPECT_EQ(hh_.Control().Command("exit-code").rfind("error ", 0), 0u);
}

TEST_F(CtlForPeople, AFailedScriptShowsInStatusAndInItsTranscript) {
    // A script that cannot run is refused when it is given, with its line.
    std::string answer = Script("/Veta/Button.exe", "wait-dialog 103\nfrobnicate\n");
    EXPECT_EQ(answer.rfind("error script: ", 0), 0u) << answer;
    EXPECT_NE(answer.find("line 2"), std::string::npos) << answer;
    EXPECT_FALSE(fs::exists(Waiting(u"Button.exe")));

    EXPECT_NE(hh_.Control().Command("status").find(" last_script_failure=none"), std::string::npos);
    // A script that expects what Button does not show fails.
    ASSERT_EQ(
        Script("/Veta/Button.exe", "wait-dialog 103\ntimeout 200\nexpect 1093 text \"Nothing\"\n"),
        "ok");
    answer = hh_.Control().Command("run /Veta/Button.exe");
    ASSERT_EQ(answer.rfind("ok pid=", 0), 0u) << answer;
    std::string status;
    ASSERT_TRUE(WaitReal(
        [&] {
            status = hh_.Control().Command("status");
            return status.find("last_script_failure=none") == std::string::npos;
        },
        std::chrono::seconds(30)))
        << status;
    EXPECT_NE(status.find(" last_script_failure=\\Veta\\Button.exe: FAILED line 3: expect 1093 "
                          "text \"Nothing\": "),
              std::string::npos)
        << status;
    const std::string transcript =
        ReadWholeFile(ce::TranscriptFileFor(Waiting(u"Button.exe")).string());
    EXPECT_NE(transcript.find("ok wait-dialog 103\nok timeout 200\nFAILED line 3: "),
              std::string::npos)
        << transcript;
}

}  // namespace
