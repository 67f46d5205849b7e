/*
 * Runs the handheld program as a child process on its own temporary state folder and talks to it
 * through a ControlClient built on that same folder. Start writes the profile, launches the child
 * with "--state", waits until the control socket reports it up and can point this process's
 * remote-API link at its socket. Stop and Kill both drop the child, so Running, Pid and another
 * Start see it as gone. Programs asks the control socket for "ps" and parses it; HasProgram,
 * LacksProgram and CountPrograms filter that listing by prefix.
 */
#include "emulator/testing/handheld_fixture.h"

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/rapi/rapi.h"

namespace emulator::testing {
namespace {

// mkdtemp fills in the XXXXXX inside the string's own buffer, so the string returned is the
// created folder; a failure throws before any member that needs the folder is built.
std::filesystem::path MakeTempDir() {
    // Under /tmp: the sockets' paths must stay short.
    std::string pattern = "/tmp/zelk-hh-XXXXXX";
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary folder");
    return pattern;
}

}  // namespace

// dir_ is declared before control_, so it is already set when control_ is built from it.
HandheldProcess::HandheldProcess() : dir_(MakeTempDir()), control_(dir_) {}

HandheldProcess::~HandheldProcess() {
    // The child is stopped before its folder is removed.
    Stop();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

std::filesystem::path HandheldProcess::Program() {
    return ZELK_HANDHELD_PROGRAM;
}

void HandheldProcess::SetProfile(const std::string& key, const std::string& value) {
    profile_[key] = value;
}

std::string HandheldProcess::RapiSocket() const {
    return (dir_ / "rapi.sock").string();
}

bool HandheldProcess::Start(bool useAsEndpoint, bool waitForOs) {
    if (Running()) return false;
    // profile.txt is written only when a profile was set and the file does not exist yet, so a
    // later Start after Stop keeps the first start's settings; with no profile nothing is written.
    if (!profile_.empty() && !std::filesystem::exists(dir_ / "profile.txt")) {
        std::ofstream f(dir_ / "profile.txt");
        for (const auto& [k, v] : profile_) f << k << " = " << v << "\n";
    }
    // Its output stays the test's, where a failed start says why.
    process_ = std::make_unique<platform::testing::ChildProcess>(
        std::vector<std::string>{Program().string(), "--state", dir_.string()},
        platform::testing::OutputShown());
    if (!process_->Started()) {
        process_.reset();
        return false;
    }
    // Without waitForOs this waits up to 30 s for the child to end or its control socket to
    // answer; the trailing Running() makes a child that ended count as a failed start.
    const bool up = waitForOs ? WaitBooted()
                              : platform::testing::WaitReal(
                                    [&] { return !Running() || control_.Status().answered; },
                                    std::chrono::seconds(30)) &&
                                    Running();
    if (!up) {
        Stop();
        return false;
    }
    // The endpoint is switched only once the handheld is known to be up.
    if (useAsEndpoint) platform::rapi::SetEndpoint(RapiSocket());
    return true;
}

bool HandheldProcess::Running() {
    return process_ && !process_->Ended();
}

bool HandheldProcess::WaitBooted(int timeoutMs) {
    bool ended = false;
    const bool booted = platform::testing::WaitReal(
        [&] {
            // Setting ended lets the wait stop at once when the child exits, while the result
            // still counts as not booted.
            if (!Running()) return ended = true;
            auto s = control_.Status();
            return s.answered && s.booted;
        },
        std::chrono::milliseconds(timeoutMs));
    return booted && !ended;
}

platform::testing::ProcessResult HandheldProcess::Stop() {
    platform::testing::ProcessResult result;
    // The child gets 5 s after the polite stop; with no child the result is left as
    // default-constructed.
    if (process_) result = process_->Stop(5);
    process_.reset();
    return result;
}

void HandheldProcess::Kill() {
    if (process_) process_->Kill();
    process_.reset();
}

bool HandheldProcess::PutFile(const std::filesystem::path& from,
                              const std::filesystem::path& deviceRelative) const {
    auto to = HostFile(deviceRelative);
    std::error_code ec;
    // A failure to create the folders is overwritten in ec by copy_file, so only the copy decides
    // the result.
    std::filesystem::create_directories(to.parent_path(), ec);
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
    return !ec;
}

std::filesystem::path HandheldProcess::HostFile(const std::filesystem::path& deviceRelative) const {
    return dir_ / "fs" / deviceRelative;
}

std::optional<std::vector<std::string>> HandheldProcess::Programs() const {
    for (int attempt = 0; attempt < 3; ++attempt) {
        // "ok", then "PID PATH|COMMAND LINE" after each tab.
        const std::string answer = Control().Command("ps");
        // A malformed answer is retried, up to three asks; a bare "ok" gives an empty listing.
        if (answer != "ok" && !answer.starts_with("ok\t")) continue;
        std::vector<std::string> programs;
        std::size_t at = answer.find('\t');
        // For "ok\t12 \Windows\a.exe|x\t13 b|" the entries are "12 \Windows\a.exe|x" and "13 b|",
        // kept as "\Windows\a.exe|x" and "b|"; an entry without a space is skipped.
        while (at != std::string::npos) {
            const std::size_t next = answer.find('\t', at + 1);
            const std::string entry = answer.substr(
                at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
            const std::size_t space = entry.find(' ');
            if (space != std::string::npos) programs.push_back(entry.substr(space + 1));
            at = next;
        }
        return programs;
    }
    return std::nullopt;
}

bool HandheldProcess::HasProgram(const std::string& start) const {
    const auto programs = Programs();
    return programs && std::any_of(programs->begin(), programs->end(),
                                   [&](const std::string& p) { return p.starts_with(start); });
}

bool HandheldProcess::LacksProgram(const std::string& start) const {
    const auto programs = Programs();
    // Without a listing this is false just like HasProgram, so it is not the negation of
    // HasProgram.
    return programs && std::none_of(programs->begin(), programs->end(),
                                    [&](const std::string& p) { return p.starts_with(start); });
}

std::optional<int> HandheldProcess::CountPrograms(const std::string& start) const {
    const auto programs = Programs();
    if (!programs) return std::nullopt;
    return static_cast<int>(std::count_if(programs->begin(), programs->end(),
                                          [&](const std::string& p) { return p.starts_with(start); }));
}

}  // namespace emulator::testing
