// Battery: the power status page (item "BatteryStatus"). It judges nothing: "Exit" writes the
// pass code, a cancel (Esc) the fail code.
//
//   CBatteryApp app;
//   app.InitInstance();
#pragma once

#include "device/tests/common/result_store.h"
#include "platform/ui/ui.h"

inline constexpr char16_t kBatteryItem[] = u"BatteryStatus";
inline constexpr TestResultCode kBatteryPass = MakeTestResultCode(5, false);
inline constexpr TestResultCode kBatteryFail = MakeTestResultCode(5, true);

class CBatteryApp {
  public:
    // Runs the page and writes its verdict; the page's end code.
    INT_PTR InitInstance();
};
