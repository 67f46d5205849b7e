/*
 * Builds text command lines for the handheld's control socket, sends each through ce::SendControl
 * with the state folder given at construction, and reads the one-line reply. Every setter goes
 * through Ok, which counts a reply as success only when it begins with "ok"; Status parses the
 * words after that prefix as key=value pairs into a HandheldStatus.
 */
#include "emulator/control_client.h"

#include <sstream>

#include "platform/ce/control.h"

namespace emulator {

std::string ControlClient::Command(const std::string& line) const {
    auto answer = ce::SendControl(stateDir_, line);
    // No answer at all becomes the empty string, which Ok then reads as failure.
    return answer ? *answer : std::string();
}

bool ControlClient::Ok(const std::string& line) const {
    return Command(line).rfind("ok", 0) == 0;
}

HandheldStatus ControlClient::Status() const {
    HandheldStatus s;
    std::string answer = Command("status");
    if (answer.rfind("ok", 0) != 0) return s;
    s.answered = true;
    // Drops the two-character "ok" prefix and splits the rest on whitespace into items such as
    // "links=2". Items without '=' and keys not listed below are skipped, so fields absent from
    // the reply keep their defaults.
    std::istringstream in(answer.substr(2));
    std::string item;
    while (in >> item) {
        auto eq = item.find('=');
        if (eq == std::string::npos) continue;
        std::string k = item.substr(0, eq), v = item.substr(eq + 1);
        if (k == "plugged")
            s.plugged = v == "1";
        else if (k == "booted")
            s.booted = v == "1";
        else if (k == "links")
            s.links = std::stoi(v);
        else if (k == "idle_links")
            s.idleLinks = std::stoi(v);
        else if (k == "boots")
            s.boots = std::stoi(v);
        else if (k == "rom_name")
            s.romName = v;
        else if (k == "rom_version")
            s.romVersion = v;
    }
    return s;
}

bool ControlClient::FailNext(const std::string& call, int count) const {
    return Ok("fail " + call + " " + std::to_string(count));
}

bool ControlClient::UnplugAfter(const std::string& call, int count) const {
    return Ok("unplug-after " + call + " " + std::to_string(count));
}

bool ControlClient::ShortWrites(int count) const {
    return Ok("short-write " + std::to_string(count));
}

bool ControlClient::Set(const std::string& key, const std::string& value) const {
    return Ok("set " + key + " " + value);
}

bool ControlClient::SetBattery(int percent) const {
    return Ok("battery " + std::to_string(percent));
}

bool ControlClient::SetAcLine(bool online) const {
    return Ok(std::string("ac ") + (online ? "1" : "0"));
}

bool ControlClient::FailIoctl(const std::string& request, bool fail) const {
    return Ok((fail ? "ioctl-fail " : "ioctl-ok ") + request);
}

}  // namespace emulator
