// LED: the notification LED test (item "LED"). The operator starts and stops the blinking and
// judges it: PASS writes 0x80090000, FAILED 0x80090001, any other end nothing. " /P" asks for
// settings the test has none of: it says so and writes nothing; " /S" changes nothing.
//
//   CLedApp app(commandLine);
//   app.InitInstance();
#pragma once

#include <string>

#include "device/tests/common/result_store.h"
#include "platform/ui/ui.h"

inline constexpr char16_t kLedItem[] = u"LED";
inline constexpr TestResultCode kLedPass = MakeTestResultCode(9, false);
inline constexpr TestResultCode kLedFail = MakeTestResultCode(9, true);
inline constexpr char16_t kNoConfigText[] = u"LED Test do not support Config Setting.";

class CLedApp {
  public:
    explicit CLedApp(std::u16string commandLine) : m_strCommandLine(std::move(commandLine)) {}
    // Runs the test; FALSE, as the program ends after it.
    BOOL InitInstance();

  private:
    std::u16string m_strCommandLine;
};
