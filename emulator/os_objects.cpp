#include "emulator/os_objects.h"

#include "platform/ce/events.h"
#include "platform/core/text.h"

namespace emulator {
namespace {

std::string EventError(const std::string& name, DWORD error) {
    if (error == ERROR_INVALID_NAME)
        return "error event: not an event name (no \\ or /, at most 127 bytes): " + name;
    return "error event: no event named " + name + " on the handheld";
}

std::string EventCommand(const StateFolder& state, const std::vector<std::string>& w) {
    const std::u16string name = platform::Utf8ToWide(w[1]);
    DWORD error = 0;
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

}  // namespace

std::optional<std::string> OsObjectCommand(const StateFolder& state,
                                           const std::vector<std::string>& w) {
    if (w[0] == "event") return EventCommand(state, w);
    return std::nullopt;
}

}  // namespace emulator
