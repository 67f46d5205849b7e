// Wireless: the 802.11b card test (item "802.11B"). The test runs at once; after a pass "Test
// Next Item" opens the LED question, whose Pass writes 0x80070000 and Fail 0x80070001; after a
// fail "Exit" writes 0x80070001 and "Retest" tries again.
//
//   CWirelessApp app;
//   app.InitInstance();
#pragma once

#include "device/tests/common/result_store.h"
#include "platform/ui/ui.h"

inline constexpr char16_t kWirelessItem[] = u"802.11B";
inline constexpr TestResultCode kWirelessPass = MakeTestResultCode(7, false);
inline constexpr TestResultCode kWirelessFail = MakeTestResultCode(7, true);

class CWirelessApp {
  public:
    // Runs the test, whose dialog writes the verdict itself; FALSE, as the program ends after it.
    BOOL InitInstance();
};
