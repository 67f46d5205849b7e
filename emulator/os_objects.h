// The handheld OS's shared objects as control commands act on them: its named events and its
// device ports.
//
//   event NAME                 the event's state: "ok signalled=0|1 manual=0|1 sets=N pulses=N
//                              handles=N waiting=N"
//   event NAME set|pulse|reset as a program's SetEvent, PulseEvent or ResetEvent does
//   port COMn                  where the port's peer sits: "ok dir=DIR socket=SOCKET peer=0|1
//                              opened=0|1" (a peer is a platform::serial::PortPeer made in DIR,
//                              or any program with ZELK_SERIAL_DIR=DIR that serves the port);
//                              " sync_link=1" for COM2 while the desktop's link holds it
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "emulator/state_folder.h"

namespace emulator {

// Runs an event or port command; nothing when `words` is none of them.
std::optional<std::string> OsObjectCommand(const StateFolder& state,
                                           const std::vector<std::string>& words);

}  // namespace emulator
