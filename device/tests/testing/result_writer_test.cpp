// The stand-in test program, run as the handheld runs a program, does what its file says.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "device/tests/common/result_store.h"
#include "emulator/testing/temp_handheld.h"
#include "platform/ce/ce.h"
#include "platform/registry/registry.h"
#include "platform/testing/object_wait.h"

namespace {

class ResultWriterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(hh_.Boot());
        ASSERT_TRUE(platform::registry::UseHive(hh_.State().RegistryFile().string()));
        std::filesystem::create_directories(Host("Veta"));
        std::filesystem::copy_file(RESULT_WRITER, Host("Veta/Button.exe"));
    }
    // Maps a device path, written relative to the root, onto the handheld's folder on the host, so
    // a test can place "Button.cfg" beside the program.
    std::filesystem::path Host(const char* rel) { return hh_.State().FsRoot() / rel; }

    // Starts a device program, waits up to 20 seconds for it to end and returns its exit code. The
    // checks are EXPECTs, so a failure is recorded and the handles are still closed.
    DWORD Run(LPCWSTR program, LPCWSTR commandLine) {
        PROCESS_INFORMATION pi{};
        EXPECT_TRUE(CreateProcessW(program, commandLine, nullptr, nullptr, FALSE, 0, nullptr,
                                   nullptr, nullptr, &pi));
        EXPECT_EQ(platform::testing::WaitForObject(pi.hProcess, std::chrono::seconds(20)),
                  WAIT_OBJECT_0);
        // Stays 0 if the exit code cannot be read.
        DWORD code = 0;
        EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
        return code;
    }

    emulator::testing::TempHandheld hh_;
};

TEST_F(ResultWriterTest, WritesTheCodeAndEndsWithTheExitCodeItWasGiven) {
    std::ofstream(Host("Veta/Button.cfg")) << "item=Button\ncode=0x80010001\nexit=259\n";
    // The command line reaches the program as argv[1] just as given, leading space included, which
    // the log line below shows.
    EXPECT_EQ(Run(u"\\Veta\\Button.exe", u" /S"), 259u);
    TestResultCode code = 0;
    ASSERT_TRUE(ReadResult(u"Button", &code));
    EXPECT_EQ(code, 0x80010001u);
    std::ifstream log(Host("Temp/result_writer.log"));
    std::stringstream text;
    text << log.rdbuf();
    EXPECT_EQ(text.str(), "\\Veta\\Button.exe| /S\n");
}

TEST_F(ResultWriterTest, WithoutAnItemItWritesNothing) {
    std::ofstream(Host("Veta/Button.cfg")) << "code=0x80010000\n";
    EXPECT_EQ(Run(u"\\Veta\\Button.exe", nullptr), 0u);
    // A value of 7 that survives shows ReadResult left the output untouched when no result exists.
    TestResultCode code = 7;
    EXPECT_FALSE(ReadResult(u"Button", &code));
    EXPECT_EQ(code, 7u);
}

}  // namespace
