// The Bluetooth stack's tray window, kept by the handheld's shell: a hidden top-level window of
// class "WCE_BTTRAY" that answers the stack's registered messages (sent with wParam 0, lParam 0):
//
//   "WIDCOMM_WM_GETSTACKSTATUS"   5 while the radio is on, 4 while it is off
//   "WIDCOMM_WM_BTRADIO_ON"       switches the radio on (at once), answers 1
//   "WIDCOMM_WM_BTRADIO_OFF"      switches the radio off, answers 1
//
// Each message is counted in the radio's state (bt_state.h), so `handheld ctl bt status` tells
// what the handheld's programs asked of the stack. The handheld has the shell show or remove the
// window (`bt tray on|off`) with kBtTray to the shell's task bar.
#pragma once

#include "platform/core/types.h"

namespace emulator::bt {

// To the shell's task bar: wParam 1 shows the tray window, 0 removes it; answers 1 when done.
inline constexpr UINT kBtTray = 0x0400 + 0x210;  // WM_USER + 0x210

// Shows (creates) or removes the tray window of this process; true when it is as asked.
bool ShowTray(bool on);

}  // namespace emulator::bt
