// The handheld's named events: CreateEventW and OpenEventW with a name give every program of one
// handheld (and the emulator's own processes for it) the same event, kept in the state folder's
// run/events/, one file per name. Programs elsewhere (the desktop's, another handheld's) never
// reach it. The OS layer hands this store to the core layer's event calls while a device model
// is installed (see device_model.h), so a program just calls
//
//   HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, u"VetaReady");  // ERROR_ALREADY_EXISTS
//   SetEvent(ready);                                                  // for the second creator
//
// A name that holds a path separator ("\" or "/") or is longer than 127 bytes is refused with
// ERROR_INVALID_NAME. An event lives while a live process holds a handle to it.
//
//   run/events/<hex of the UTF-8 name>   "<manual> <signalled> <sets> <pulses>\n", then a line
//                                        per handle ("H <pid> <start>") and per wait
//                                        ("W <pid> <start> <waiter>", "R ..." once a pulse
//                                        released it), changed under an exclusive file lock
//   run/events.wake                      a word that every set, pulse (and a set state a wait
//                                        gave back) moves: the waits of every process sleep on
//                                        it until it moves, then look at their events again
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/core/sync.h"

namespace ce {

// What an event of the handheld is now.
struct EventInfo {
    bool manualReset = true;
    bool signalled = false;
    DWORD sets = 0;    // SetEvent calls since it was made
    DWORD pulses = 0;  // PulseEvent calls since it was made
    int handles = 0;   // open handles of live processes
    int waiting = 0;   // waits now
};

// The event of that name on the handheld of `stateDir`; none (with ERROR_FILE_NOT_FOUND or
// ERROR_INVALID_NAME in *error) when there is no such event or the name is not one.
std::optional<EventInfo> QueryEvent(const std::filesystem::path& stateDir, std::u16string_view name,
                                    DWORD* error);
// Sets, pulses or resets it as a program's SetEvent, PulseEvent or ResetEvent does; false as above.
enum class EventChange { Set, Pulse, Reset };
bool ChangeEvent(const std::filesystem::path& stateDir, std::u16string_view name,
                 EventChange change, DWORD* error);

// The store the core layer's named events use in a handheld process (what InstallDeviceModel
// hands in).
platform::NamedEventAnswer HandheldEventStore(const platform::NamedEventRequest& request);

}  // namespace ce
