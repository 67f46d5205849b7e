#include "tests/suite/suite_handheld.h"

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>

#include "platform/testing/child_process.h"
#include "platform/testing/clock_speed.h"

namespace fs = std::filesystem;

namespace suite_e2e {

SuiteHandheld::SuiteHandheld() : transcript_(StateDir() / "script.transcript") {
    // Large enough for Buildcheck's checksum over the first 26 MB.
    SetProfile("flash_size", "0x2000000");
    SetProfile("boot_time_ms", "1000");
}

bool SuiteHandheld::Start() {
    // The handheld hands the variable on to every program it starts.
    ::setenv("PLATFORM_UI_TRANSCRIPT", transcript_.c_str(), 1);
    const bool started = HandheldProcess::Start(false);
    ::unsetenv("PLATFORM_UI_TRANSCRIPT");
    return started && UseHive() && NeverSuspend();
}

bool SuiteHandheld::NeverSuspend() const {
    // The suite's tests are not about the Power Manager. On battery power (a test that sets
    // `ac_line 0`) its factory three idle minutes are 3.6 s of real time on the tests' clock, and
    // a handheld that suspended meanwhile on a busy machine would refuse the next tap.
    if (!SetDword(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Power\\Timeouts",
                  u"BattSuspendTimeout", 0))
        return false;
    // The stand-in reads the timeouts again on its event, which it makes once it runs.
    return WaitFor([&] {
        return Control().Ok("event PowerManager/ReloadActivityTimeouts set") &&
               Control().Command("status").find(" batt_timeout=0 ") != std::string::npos;
    });
}

bool SuiteHandheld::WaitRestarted(int bootsBefore) {
    return WaitFor([&] {
        const emulator::HandheldStatus s = Control().Status();
        return s.booted && s.boots > bootsBefore;
    });
}

std::string SuiteHandheld::InstallWithKitdrop(const fs::path& desktop, const std::string& kitdrop,
                                              const std::string& appManager) const {
    using platform::testing::ProcessResult;
    using platform::testing::RunProcess;
    std::error_code ec;
    fs::create_directories(desktop / "tmp", ec);
    const std::map<std::string, std::string> env = {
        {"TMPDIR", (desktop / "tmp").string()},
        {"PLATFORM_REGISTRY_HIVE", (desktop / "desktop.hive").string()},
        {"PLATFORM_UI_DIR", (desktop / "ui").string()},
        {"PLATFORM_UI", "headless"},
        {"ZELK_APPMGR_REPORT", (desktop / "report").string()},
        {"ZELK_RAPI_SOCKET", RapiSocket()},
        // The handheld is up: the manager's wait for its link must not be what ends the install
        // on a busy machine (its 30 s are 0.6 s of real time at the tests' clock).
        {"ZELK_APPMGR_CONNECT_MS", platform::testing::PlatformMsFor(std::chrono::seconds(60))}};
    ProcessResult r = RunProcess({appManager, "--register"}, env);
    if (r.exitCode != 0) return "register: " + r.err;
    r = RunProcess({kitdrop}, env);
    if (r.exitCode != 0) return "Kitdrop: " + r.err;
    if (!platform::testing::WaitForFile((desktop / "report").string(), 60)) return "no report";
    return ReadWholeFile(desktop / "report");
}

bool SuiteHandheld::Script(const std::string& program, const std::string& text) const {
    const fs::path file = StateDir() / ("script-" + std::to_string(scripts_++) + ".txt");
    std::ofstream(file) << text;
    return Control().Ok("script " + program + " " + file.string());
}

bool SuiteHandheld::TranscriptHas(const std::string& line) const {
    return Transcript().find("ok " + line + "\n") != std::string::npos;
}

std::optional<std::pair<int, int>> SuiteHandheld::FindOnScreen(const std::string& text,
                                                               screen_text::Rgb ink,
                                                               screen_text::Rgb paper) const {
    std::optional<std::pair<int, int>> at;
    WaitFor([&] {
        at = screen_text::FindText(Screenshot(), text, ink, paper);
        return at.has_value();
    });
    return at;
}

bool SuiteHandheld::Tap(int x, int y) const {
    lastTap_ = "tap " + std::to_string(x) + " " + std::to_string(y) + ": " +
               Control().Command("tap " + std::to_string(x) + " " + std::to_string(y));
    return lastTap_.find(": ok pid=") != std::string::npos;
}

bool SuiteHandheld::TapWhere(
    const std::function<std::optional<std::pair<int, int>>()>& place) const {
    // Only a tap that fell on nothing is tapped again: it changed nothing. A tap the program
    // took, or one whose fate is unknown (not taken in time, still being handled), is never
    // repeated: a second would press the control twice.
    bool tapped = false, given = false;
    WaitFor([&] {
        const auto at = place();
        if (!at) return false;
        tapped = Tap(at->first, at->second);
        given = tapped || lastTap_.find(": ok nothing") == std::string::npos;
        return given;
    });
    return tapped;
}

bool SuiteHandheld::TapText(const std::string& text, screen_text::Rgb ink,
                            screen_text::Rgb paper) const {
    // As a person does: look, tap the first letter (the screen font's cell is 8 x 15), and tap
    // again when the tap fell on nothing (the screen was about to change).
    return TapWhere([&]() -> std::optional<std::pair<int, int>> {
        const auto at = screen_text::FindText(Screenshot(), text, ink, paper);
        if (!at) return std::nullopt;
        return std::make_pair(at->first + 4, at->second + 7);
    }) || Said(false, text);
}

std::optional<std::pair<int, int>> SuiteHandheld::RowArrow(const emulator::RgbImage& img,
                                                           char glyph) {
    // The row's arrows are the last two cells at the screen's right edge: "<", then ">".
    const int right = img.width - (glyph == '>' ? 0 : 19);
    for (int y = 0; y + 15 <= img.height; ++y)
        for (int x = right - 19; x + 8 <= right; ++x)
            if (screen_text::TextAt(img, x, y, std::string(1, glyph), {0, 0, 0}, {255, 255, 255}))
                return std::make_pair(x, y);
    return std::nullopt;
}

bool SuiteHandheld::ScrollRow(char glyph) const {
    const emulator::RgbImage img = Screenshot();
    const auto at = RowArrow(img, glyph);
    return at && Tap(at->first + 4, at->second + 7) &&
           WaitFor([&] { return Screenshot().pixels != img.pixels; }, std::chrono::seconds(5));
}

bool SuiteHandheld::TapTab(const std::string& label) const {
    char way = '>';
    return TapWhere([&]() -> std::optional<std::pair<int, int>> {
        const emulator::RgbImage screen = Screenshot();
        // A row with arrows holds its tabs on the arrows' line: the same text on the page below
        // (a "Component:" label) is no tab.
        auto arrow = RowArrow(screen, '>');
        if (!arrow) arrow = RowArrow(screen, '<');
        const int top = arrow ? std::max(0, arrow->second - 4) : 0;
        emulator::RgbImage img = screen;
        if (arrow) {
            img.height = std::min(screen.height - top, 24);
            img.pixels.assign(screen.pixels.begin() + top * screen.width,
                              screen.pixels.begin() + (top + img.height) * screen.width);
        }
        auto at = screen_text::FindText(img, label, {0, 0, 0}, {255, 255, 255});
        if (!at) at = screen_text::FindInk(img, label, {255, 255, 255});  // the selected tab
        if (at) return std::make_pair(at->first + 4, top + at->second + 7);
        // At the row's end the tab lies behind: back the other way. (An arrow's tap moves the
        // row, and the row is looked at again before the next.)
        if (!ScrollRow(way)) way = way == '>' ? '<' : '>';
        return std::nullopt;
    });
}

std::optional<bool> SuiteHandheld::RowHoldsTab(const std::string& label) const {
    auto shown = [&] {
        const emulator::RgbImage img = Screenshot();
        return screen_text::FindText(img, label, {0, 0, 0}, {255, 255, 255}) ||
               screen_text::FindInk(img, label, {255, 255, 255});
    };
    const emulator::RgbImage img = Screenshot();
    // A row with arrows can always be scrolled one way or the other.
    if (!RowArrow(img, '>') && !RowArrow(img, '<')) return std::nullopt;
    while (ScrollRow('<')) {
    }
    if (shown()) return true;
    while (ScrollRow('>'))
        if (shown()) return true;
    return false;
}

bool SuiteHandheld::TapLabel(const std::string& label, screen_text::Rgb ink) const {
    return TapWhere([&]() -> std::optional<std::pair<int, int>> {
        const auto at = screen_text::FindInk(Screenshot(), label, ink);
        if (!at) return std::nullopt;
        return std::make_pair(at->first + 4, at->second + 7);
    }) || Said(false, label);
}

bool SuiteHandheld::Said(bool tapped, const std::string& label) const {
    if (!tapped)
        std::fprintf(stderr, "no tap on \"%s\" was taken; the last tap: %s\n", label.c_str(),
                     lastTap_.c_str());
    return tapped;
}

bool SuiteHandheld::InFront(const std::string& program) const {
    return WaitFor(
        [&] { return Control().Command("front").find(program + "|") != std::string::npos; });
}

bool SuiteHandheld::StartFromVeta(const std::string& program) const {
    // The small button's frame runs through "S" and "t" of "Start".
    return InFront("\\Veta\\Veta.exe") && FindOnScreen("Test Item") && TapLabel("tar") &&
           InFront(program);
}

bool SuiteHandheld::LineShows(const std::string& label, const std::string& value) const {
    return WaitFor([&] {
        const emulator::RgbImage img = Screenshot();
        const auto l = screen_text::FindText(img, label, {0, 0, 0}, {255, 255, 255});
        if (!l) return false;
        for (int x = l->first + 8 * static_cast<int>(label.size()); x < img.width; ++x)
            if (screen_text::TextAt(img, x, l->second, value, {0, 0, 0}, {255, 255, 255}))
                return true;
        return false;
    });
}

std::optional<std::pair<int, int>> SuiteHandheld::InkBelow(const std::string& label, int fromY,
                                                           screen_text::Rgb ink) const {
    const emulator::RgbImage shot = Screenshot();
    if (fromY < 0 || fromY >= shot.height) return std::nullopt;
    emulator::RgbImage part;
    part.width = shot.width;
    part.height = shot.height - fromY;
    part.pixels.assign(shot.pixels.begin() + static_cast<std::ptrdiff_t>(fromY) * shot.width,
                       shot.pixels.end());
    auto at = screen_text::FindInk(part, label, ink);
    if (at) at->second += fromY;
    return at;
}

bool SuiteHandheld::TapLowestLabel(const std::string& label, screen_text::Rgb ink) const {
    return TapWhere([&]() -> std::optional<std::pair<int, int>> {
        emulator::RgbImage img = Screenshot();
        std::optional<std::pair<int, int>> lowest;
        // Each place found is blanked, so the next search finds the one below it.
        while (auto at = screen_text::FindInk(img, label, ink)) {
            lowest = at;
            for (int y = at->second; y < std::min(img.height, at->second + 15); ++y)
                for (int x = 0; x < img.width; ++x)
                    img.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(img.width) +
                               static_cast<std::size_t>(x)] = {255, 255, 255};
        }
        if (!lowest) return std::nullopt;
        return std::make_pair(lowest->first + 4, lowest->second + 7);
    }) || Said(false, label);
}

emulator::RgbImage SuiteHandheld::Screenshot() const {
    return SaveScreenshot(StateDir() / "screen.png");
}

emulator::RgbImage SuiteHandheld::SaveScreenshot(const fs::path& png) const {
    emulator::RgbImage img;
    std::string why;
    if (Control().Command("screenshot " + png.string()) != "ok" ||
        !emulator::ReadPng(png, &img, &why))
        return {};
    return img;
}

bool SuiteHandheld::UseHive() const {
    return platform::registry::UseHive((StateDir() / "registry.db").string());
}

std::optional<DWORD> SuiteHandheld::Dword(HKEY root, const std::u16string& key,
                                          const std::u16string& name) const {
    HKEY k = nullptr;
    if (RegOpenKeyExW(root, key.c_str(), 0, 0, &k) != ERROR_SUCCESS) return std::nullopt;
    DWORD value = 0, size = sizeof value, type = 0;
    const LONG r =
        RegQueryValueExW(k, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(k);
    if (r != ERROR_SUCCESS || type != REG_DWORD) return std::nullopt;
    return value;
}

std::optional<std::u16string> SuiteHandheld::String(HKEY root, const std::u16string& key,
                                                    const std::u16string& name) const {
    HKEY k = nullptr;
    if (RegOpenKeyExW(root, key.c_str(), 0, 0, &k) != ERROR_SUCCESS) return std::nullopt;
    WCHAR text[520] = {};
    DWORD size = sizeof text - sizeof(WCHAR), type = 0;
    const LONG r =
        RegQueryValueExW(k, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
    RegCloseKey(k);
    if (r != ERROR_SUCCESS || type != REG_SZ) return std::nullopt;
    return std::u16string(text);
}

bool SuiteHandheld::SetDword(HKEY root, const std::u16string& key, const std::u16string& name,
                             DWORD value) const {
    HKEY k = nullptr;
    if (RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, 0, nullptr, &k, nullptr) != ERROR_SUCCESS)
        return false;
    const LONG r = RegSetValueExW(k, name.c_str(), 0, REG_DWORD,
                                  reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(k);
    return r == ERROR_SUCCESS;
}

bool SuiteHandheld::SetString(HKEY root, const std::u16string& key, const std::u16string& name,
                              const std::u16string& text) const {
    HKEY k = nullptr;
    if (RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, 0, nullptr, &k, nullptr) != ERROR_SUCCESS)
        return false;
    const LONG r =
        RegSetValueExW(k, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                       static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
    RegCloseKey(k);
    return r == ERROR_SUCCESS;
}

bool SuiteHandheld::WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    return platform::testing::WaitReal(done, limit);
}

}  // namespace suite_e2e
