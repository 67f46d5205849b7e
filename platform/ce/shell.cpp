/*
 * Keeps the handheld's notification area as one file per icon in the tray folder of its run
 * directory, and walks top-level windows restricted to the programs the handheld runs.
 * Shell_NotifyIconW writes, rewrites or removes an icon's file. TrayIcons reads every file back,
 * drops the icons of programs that have ended, and sorts the rest by the sequence stamped at their
 * add. TapTrayIcon posts the callback message of the latest icon with a given id. Each write goes
 * to a temporary file that is then renamed into place, and the listing skips those temporaries.
 */
#include "platform/ce/shell.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/ce/device_state.h"
#include "platform/ce/toolhelp.h"
#include "platform/core/process_identity.h"
#include "platform/core/text.h"

namespace {

// Sets the last error and returns FALSE, so each failure is a single return.
BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// The tray: a file per icon in run/tray/, "<pid>-<start>-<handle>-<id>", holding
// "<pid> <start> <handle> <id> <flags> <callback> <icon> <sequence>\n<tip>\n".
std::filesystem::path TrayDir() {
    const auto dir = ce::StateDir();
    return dir.empty() ? std::filesystem::path() : ce::DeviceState(dir).RunDir() / "tray";
}

std::string IconFileName(const ui::WindowId& w, UINT id) {
    return std::to_string(w.pid) + "-" + std::to_string(w.start) + "-" + std::to_string(w.handle) +
           "-" + std::to_string(id);
}

bool WriteIcon(const std::filesystem::path& file, const ce::TrayIcon& icon,
               unsigned long long sequence) {
    std::string tip = platform::WideToUtf8(icon.tip);
    std::replace(tip.begin(), tip.end(), '\n', ' ');
    // The temporary's name carries this process's id, so two programs writing the same icon never
    // share one. The rename then replaces the icon file in one step, so a reader sees either the
    // old contents or the new.
    const auto temp = file.string() + ".tmp" + std::to_string(::getpid());
    {
        std::ofstream out(temp, std::ios::trunc);
        out << icon.window.pid << " " << icon.window.start << " " << icon.window.handle << " "
            << icon.id << " " << icon.flags << " " << icon.callbackMessage << " " << icon.icon << " "
            << sequence << "\n"
            << tip << "\n";
        if (!out.flush()) return false;
    }
    std::error_code ec;
    std::filesystem::rename(temp, file, ec);
    if (ec) std::filesystem::remove(temp, ec);
    return !ec;
}

bool ReadIcon(const std::filesystem::path& file, ce::TrayIcon* icon, unsigned long long* sequence) {
    std::ifstream in(file);
    std::string head, tip;
    // A file with no head line is not an icon; a missing tip line leaves the tip empty.
    if (!std::getline(in, head)) return false;
    std::getline(in, tip);
    std::istringstream h(head);
    // The handle and icon are read as 64-bit numbers and then narrowed to uintptr_t.
    unsigned long long handle = 0, iconValue = 0;
    if (!(h >> icon->window.pid >> icon->window.start >> handle >> icon->id >> icon->flags >>
          icon->callbackMessage >> iconValue >> *sequence))
        return false;
    icon->window.handle = static_cast<std::uintptr_t>(handle);
    icon->icon = static_cast<std::uintptr_t>(iconValue);
    icon->pid = static_cast<DWORD>(icon->window.pid);
    icon->tip = platform::Utf8ToWide(tip);
    return true;
}

unsigned long long NextSequence() {
    // Orders the icons of every program: the time of the add, then a counter within this process.
    // The time is the host's monotonic clock, one for every process and never set back (the wall
    // clock may be), so a later add always sorts later.
    static std::atomic<unsigned> counter{0};
    const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::steady_clock::now().time_since_epoch())
                         .count();
    // The counter modulo 16 keeps up to 16 adds within one microsecond of this process in order.
    // For example, at 1000 µs with the counter at 17 the sequence is 1000 * 16 + 1 = 16001.
    return static_cast<unsigned long long>(now) * 16 + (counter++ % 16);
}

}  // namespace

BOOL EnumWindows(WNDENUMPROC proc, LPARAM param) {
    if (!proc) return Fail(ERROR_INVALID_PARAMETER);
    if (ce::StateDir().empty()) return Fail(ERROR_PATH_NOT_FOUND);
    // The program list is taken once, before the walk. A window counts only when both its pid and
    // its start time match a running program, so a reused pid does not match.
    const auto programs = ce::RunningPrograms();
    for (HWND hwnd : ui::TopLevelWindows()) {
        ui::WindowId id;
        if (!ui::WindowIdentity(hwnd, &id)) continue;  // gone meanwhile
        const bool ours = std::any_of(programs.begin(), programs.end(), [&](const auto& p) {
            return static_cast<long>(p.pid) == id.pid && p.start == id.start;
        });
        if (!ours) continue;
        // The procedure asked to stop, so the walk ends with FALSE.
        if (!proc(hwnd, param)) return FALSE;
    }
    return TRUE;
}

BOOL Shell_NotifyIconW(DWORD message, NOTIFYICONDATAW* data) {
    if (!data || data->cbSize < sizeof(NOTIFYICONDATAW)) return Fail(ERROR_INVALID_PARAMETER);
    ui::WindowId window;
    // Only a window that belongs to the calling process may own an icon here.
    if (!ui::WindowIdentity(data->hWnd, &window) || window.pid != ::getpid())
        return Fail(ERROR_INVALID_PARAMETER);
    const auto dir = TrayDir();
    if (dir.empty()) return Fail(ERROR_PATH_NOT_FOUND);
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    const auto file = dir / IconFileName(window, data->uID);
    // The file's presence is checked once and decides the ADD and MODIFY cases below.
    const bool there = std::filesystem::exists(file, ec);
    ce::TrayIcon icon;
    unsigned long long sequence = 0;
    switch (message) {
        case NIM_ADD:
            if (there) return Fail(ERROR_ALREADY_EXISTS);
            icon.window = window;
            icon.pid = static_cast<DWORD>(window.pid);
            icon.id = data->uID;
            // Only the three known flags are kept; fields for flags that were not given stay zero.
            icon.flags = data->uFlags & (NIF_MESSAGE | NIF_ICON | NIF_TIP);
            if (data->uFlags & NIF_MESSAGE) icon.callbackMessage = data->uCallbackMessage;
            if (data->uFlags & NIF_ICON) icon.icon = reinterpret_cast<std::uintptr_t>(data->hIcon);
            if (data->uFlags & NIF_TIP)
                icon.tip.assign(data->szTip, std::find(data->szTip, data->szTip + 63, u'\0'));
            return WriteIcon(file, icon, NextSequence()) ? TRUE : Fail(ERROR_ACCESS_DENIED);
        case NIM_MODIFY:
            if (!there || !ReadIcon(file, &icon, &sequence)) return Fail(ERROR_FILE_NOT_FOUND);
            // A modify adds flags but never clears one. Keeping the old sequence leaves the icon
            // in its place in the listing.
            icon.flags |= data->uFlags & (NIF_MESSAGE | NIF_ICON | NIF_TIP);
            if (data->uFlags & NIF_MESSAGE) icon.callbackMessage = data->uCallbackMessage;
            if (data->uFlags & NIF_ICON) icon.icon = reinterpret_cast<std::uintptr_t>(data->hIcon);
            if (data->uFlags & NIF_TIP)
                icon.tip.assign(data->szTip, std::find(data->szTip, data->szTip + 63, u'\0'));
            return WriteIcon(file, icon, sequence) ? TRUE : Fail(ERROR_ACCESS_DENIED);
        case NIM_DELETE:
            // remove reports false when there was no file, which is the "not there" case.
            return std::filesystem::remove(file, ec) ? TRUE : Fail(ERROR_FILE_NOT_FOUND);
        default:
            return Fail(ERROR_INVALID_PARAMETER);
    }
}

namespace ce {

std::vector<TrayIcon> TrayIcons() {
    std::vector<std::pair<unsigned long long, TrayIcon>> found;
    const auto dir = TrayDir();
    std::error_code ec;
    if (dir.empty()) return {};
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
        // Skips temporaries that are still being written, or that were left behind.
        if (e.path().filename().string().find(".tmp") != std::string::npos) continue;
        TrayIcon icon;
        unsigned long long sequence = 0;
        if (!ReadIcon(e.path(), &icon, &sequence)) continue;
        // Liveness is judged by pid and start time together, so an icon outlives neither its
        // program nor a reuse of its pid.
        if (!platform::ProcessAlive(icon.window.pid, icon.window.start)) {
            std::filesystem::remove(e.path(), ec);  // its program has ended: its icon goes
            continue;
        }
        found.emplace_back(sequence, std::move(icon));
    }
    std::sort(found.begin(), found.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<TrayIcon> icons;
    for (auto& [sequence, icon] : found) icons.push_back(std::move(icon));
    return icons;
}

bool TapTrayIcon(UINT id, std::string* why) {
    const auto icons = TrayIcons();
    // Searching from the end picks the icon with that id that was added last.
    auto it = std::find_if(icons.rbegin(), icons.rend(), [&](const TrayIcon& i) { return i.id == id; });
    if (it == icons.rend()) {
        *why = "no icon " + std::to_string(id) + " in the tray";
        return false;
    }
    if (!(it->flags & NIF_MESSAGE)) {
        *why = "icon " + std::to_string(id) + " asks for no callback message";
        return false;
    }
    HWND window = ui::WindowFromIdentity(it->window);
    // wParam carries the icon's id and lParam carries WM_LBUTTONDOWN, as a tap on the icon would.
    if (!window || !PostMessageW(window, it->callbackMessage, id, WM_LBUTTONDOWN)) {
        *why = "the window of icon " + std::to_string(id) + " does not take its message";
        return false;
    }
    return true;
}

}  // namespace ce
