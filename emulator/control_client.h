// The test side of the handheld's control socket (the commands are listed in handheld.h).
#pragma once

#include <filesystem>
#include <string>

namespace emulator {

struct HandheldStatus {
    bool answered = false;
    bool plugged = false;
    bool booted = false;
    int links = 0;
    int idleLinks = 0;  // greeted links silent past the idle limit
    int boots = 0;
    std::string romName;
    std::string romVersion;
};

class ControlClient {
  public:
    explicit ControlClient(std::filesystem::path stateDir) : stateDir_(std::move(stateDir)) {}

    // The answer line, "" when no handheld answered.
    std::string Command(const std::string& line) const;
    // True when the answer starts with "ok".
    bool Ok(const std::string& line) const;

    HandheldStatus Status() const;
    bool Unplug() const { return Ok("unplug"); }
    bool Replug() const { return Ok("replug"); }
    // The next `count` calls of a remote-API call ("CeGetVersionEx" ...) fail on the handheld.
    bool FailNext(const std::string& call, int count) const;
    // `count` more calls of a remote-API call are answered; the next one pulls the cradle.
    bool UnplugAfter(const std::string& call, int count) const;
    // The next `count` CeWriteFile calls write only half of their bytes.
    bool ShortWrites(int count) const;
    bool Set(const std::string& key, const std::string& value) const;
    bool SetBattery(int percent) const;
    bool SetAcLine(bool online) const;
    // Makes a KernelIoControl request fail ("0x01010054", "0x01010004/0x1234") or work again.
    bool FailIoctl(const std::string& request, bool fail = true) const;
    bool Reboot() const { return Ok("reboot"); }

  private:
    std::filesystem::path stateDir_;
};

}  // namespace emulator
