// `handheld ctl bt ...`: the handheld's Bluetooth radio and the devices around it.
//
//   bt status                    ok radio=on|off tray=on|off address=HEX com=N hold=on|off
//                                fail_local=N fail_inquiry=N peers=ADDR:SPP,... tray_status=N
//                                tray_on=N tray_off=N inquiries=N refused=N
//   bt radio on|off              the radio (what the tray's BTRADIO messages switch)
//   bt tray on|off               the shell shows or removes the stack's tray window
//   bt address HEX               the handheld's own address (12 hexadecimal digits)
//   bt peer add ADDR [spp SERVICE]  a device in range (answers inquiries, in the order added);
//                                SERVICE: echo, silent, garbled, refuse, drop (none without it);
//                                an address there already gets the new service, keeps its place
//   bt peer remove ADDR          the device goes out of range
//   bt fail local|inquiry [N]    the next N local-address reads or inquiries fail (every one
//                                without N), `bt fail clear` ends both
//   bt com N                     the COM port number a serial-port connection gets (1-65535)
//   bt hold on|off               a started inquiry does not finish while on
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "emulator/state_folder.h"

namespace emulator {

// Runs a "bt" command; nothing when `words` is none.
std::optional<std::string> BluetoothCommand(const StateFolder& state,
                                            const std::vector<std::string>& words);

}  // namespace emulator
