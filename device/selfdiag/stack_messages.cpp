#include "device/selfdiag/stack_messages.h"

// Registered before main runs: the platform answers a name from the name alone.
const UINT WIDCOMM_WM_BTRADIO_OFF = RegisterWindowMessageW(u"WIDCOMM_WM_BTRADIO_OFF");
const UINT WIDCOMM_WM_BTRADIO_ON = RegisterWindowMessageW(u"WIDCOMM_WM_BTRADIO_ON");
const UINT WIDCOMM_WM_GETSTACKSTATUS = RegisterWindowMessageW(u"WIDCOMM_WM_GETSTACKSTATUS");
