// Buildcheck: the OS and system information page (item "Os Version", which Veta reads as its
// "OS Version" row). It fails only when the processor clock or the system language cannot be
// named, however the page ends; otherwise it passes.
//
//   CBuildcheckApp app;
//   app.InitInstance();
#pragma once

#include "device/tests/common/result_store.h"
#include "platform/ui/ui.h"

inline constexpr char16_t kOsVersionItem[] = u"Os Version";
inline constexpr TestResultCode kOsVersionPass = MakeTestResultCode(3, false);
inline constexpr TestResultCode kOsVersionFail = MakeTestResultCode(3, true);

class CBuildcheckApp {
  public:
    // Runs the page and writes the verdict; the page's end code.
    INT_PTR InitInstance();
};
