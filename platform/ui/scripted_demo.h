// A demo program of the dialog layer run headless under a script, in a temporary folder of its
// own: the tests of the script commands use it.
//
//   ScriptedDemo demo(UI_DEMO_PATH, "ui-script");
//   EXPECT_EQ(demo.Run("wait-dialog \"Demo\"\nclose\n"), 0);
//   EXPECT_NE(demo.Read("transcript.txt").find("done"), std::string::npos);
#pragma once

#include <fstream>
#include <string>
#include <utility>

#include "platform/testing/child_process.h"
#include "platform/testing/temp_folder.h"

class ScriptedDemo {
  public:
    ScriptedDemo(std::string program, const char* prefix)
        : program_(std::move(program)), temp_(prefix, "/tmp") {}  // sockets inside: a short path

    // The demo's exit code (it writes "result.txt" in the folder), -1 when it did not end
    // within 20 s, -2 when it did not start.
    int Run(const std::string& script) const {
        std::ofstream(dir_ + "/run.script") << script;
        platform::testing::ChildProcess::Options options;
        options.onlyTheseVariables = true;
        options.collectOutput = false;
        options.env = {{"PLATFORM_UI_SCRIPT", dir_ + "/run.script"},
                       {"PLATFORM_UI_TRANSCRIPT", dir_ + "/transcript.txt"},
                       {"PLATFORM_UI_DIR", dir_ + "/shared"},
                       {"PLATFORM_CLOCK_SPEED", "50"}};
        platform::testing::ChildProcess demo({program_, dir_ + "/result.txt"}, options);
        if (!demo.Started()) return -2;
        return demo.Wait(20).exitCode;
    }
    // A file the run left in the folder ("transcript.txt", "result.txt").
    std::string Read(const std::string& name) const {
        return platform::testing::ReadWholeFile(dir_ + "/" + name);
    }
    const std::string& Dir() const { return dir_; }

  private:
    std::string program_;
    platform::testing::TempFolder temp_;
    std::string dir_ = temp_.String();
};
