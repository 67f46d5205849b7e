// Driver: the driver version list (item "Driver"). It passes when every file of its table gave
// its version, however the page ends; otherwise it fails.
//
//   CDriverApp app;
//   app.InitInstance();
#pragma once

#include "device/tests/common/result_store.h"
#include "platform/ui/ui.h"

inline constexpr char16_t kDriverItem[] = u"Driver";
inline constexpr TestResultCode kDriverPass = MakeTestResultCode(10, false);
inline constexpr TestResultCode kDriverFail = MakeTestResultCode(10, true);

class CDriverApp {
  public:
    // Runs the page and writes the verdict; the page's end code.
    INT_PTR InitInstance();
};
