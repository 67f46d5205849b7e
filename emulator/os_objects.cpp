/*
 * Answers the control commands `event` and `port`. OsObjectCommand routes by the first word.
 * EventCommand can first change a named event of the handheld, then queries it. PortCommand looks
 * at a COM port's socket, lock and line files in the port folder. Both find the shared objects
 * through the state folder's directory, and each answer is one line starting "ok" or "error".
 */
#include "emulator/os_objects.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>

#include "emulator/devices.h"
#include "platform/ce/device_file.h"
#include "platform/ce/devices.h"
#include "platform/ce/events.h"
#include "platform/core/text.h"
#include "platform/serial/serial.h"

namespace emulator {
namespace {

// Only ERROR_INVALID_NAME gets its own text; any other failure code is reported as the event not
// existing.
std::string EventError(const std::string& name, DWORD error) {
    if (error == ERROR_INVALID_NAME)
        return "error event: not an event name (no \\, at most 127 bytes): " + name;
    return "error event: no event named " + name + " on the handheld";
}

std::string EventCommand(const StateFolder& state, const std::vector<std::string>& w) {
    const std::u16string name = platform::Utf8ToWide(w[1]);
    DWORD error = 0;
    // A third word changes the event first, and the query below then reports the state after the
    // change, so `event X set` answers with the new counters.
    if (w.size() == 3) {
        ce::EventChange change;
        if (w[2] == "set")
            change = ce::EventChange::Set;
        else if (w[2] == "pulse")
            change = ce::EventChange::Pulse;
        else if (w[2] == "reset")
            change = ce::EventChange::Reset;
        else
            return "error usage: event NAME [set|pulse|reset], not " + w[2];
        // A failed change returns before the query, so nothing is reported for an event that could
        // not be changed.
        if (!ce::ChangeEvent(state.Dir(), name, change, &error)) return EventError(w[1], error);
    }
    const auto info = ce::QueryEvent(state.Dir(), name, &error);
    if (!info) return EventError(w[1], error);
    return "ok signalled=" + std::to_string(info->signalled ? 1 : 0) +
           " manual=" + std::to_string(info->manualReset ? 1 : 0) +
           " sets=" + std::to_string(info->sets) + " pulses=" + std::to_string(info->pulses) +
           " handles=" + std::to_string(info->handles) +
           " waiting=" + std::to_string(info->waiting);
}

std::string PortCommand(const StateFolder& state, const std::vector<std::string>& w) {
    // Both checks must pass: the word with ':' added must resolve as a device whose name begins
    // with COM, and PortKey must yield the key that names the port's .port and .lock files.
    const auto name = ce::DeviceName(platform::Utf8ToWide(w[1] + ":"));
    const auto key = platform::serial::PortKey(w[1]);
    if (!name || !key || name->substr(0, 3) != u"COM")
        return "error usage: port COMn (a serial port of the handheld: COM1, COM260), not " + w[1];
    const auto folder = ce::PortFolder(state.Dir());
    const auto socket = folder / (*key + ".port");
    std::error_code ec;
    // The error_code form keeps a missing or unreadable socket path from throwing: it simply reads
    // as no peer.
    const bool peer = std::filesystem::is_socket(socket, ec);
    // An opener holds the port's lock: a lock this one can take is free.
    bool opened = false;
    const auto lock = folder / (*key + ".lock");
    // O_NOFOLLOW refuses a symbolic link in place of the lock file; a lock file that cannot be
    // opened leaves opened false.
    if (const int fd = ::open(lock.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW); fd >= 0) {
        // A failed non-blocking exclusive lock means another process holds it. A lock that
        // succeeds is released by the close right after, so this probe never keeps the port.
        opened = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
        ::close(fd);
    }
    // The line settings its opener set ("none" while no program has it open).
    std::string line = "none";
    // The line file is read only for an open port, and only its first line; an empty first line
    // keeps "none".
    if (opened) {
        std::ifstream file(ce::PortLineFile(state.Dir(), *key));
        std::string text;
        if (std::getline(file, text) && !text.empty()) line = text;
    }
    return "ok dir=" + folder.string() + " socket=" + socket.string() +
           " peer=" + (peer ? "1" : "0") + " opened=" + (opened ? "1" : "0") + " line=" + line +
           (*key == "com" + std::to_string(kSyncPort) && state.LinkUp() ? " sync_link=1" : "");
}

}  // namespace

std::optional<std::string> OsObjectCommand(const StateFolder& state,
                                           const std::vector<std::string>& w) {
    if (w[0] == "event") return EventCommand(state, w);
    if (w[0] == "port") return PortCommand(state, w);
    return std::nullopt;
}

}  // namespace emulator
