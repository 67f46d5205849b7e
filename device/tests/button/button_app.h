// Button: the hardware key test (item "Button"). The application runs the key dialog of the
// system's language and writes 0x80010000 when all 14 keys were seen, 0x80010001 for "Fail and
// Exit"; nothing for any other end.
//
//   CButtonApp app(commandLine);
//   app.InitInstance();
#pragma once

#include <string>

#include "device/tests/button/button_keys.h"
#include "platform/ui/ui.h"

inline constexpr char16_t kButtonItem[] = u"Button";

// Whether a system language runs the far-east dialog (Japanese, Korean, simplified Chinese).
bool IsFarEastLanguage(LANGID language);

class CButtonApp {
  public:
    explicit CButtonApp(std::u16string commandLine, GpioLevel level = ReadGpioLevel);
    BOOL InitInstance();
    // Key messages go straight to the main dialog, whichever control has the focus.
    bool PreTranslateMessage(MSG& msg);

  private:
    std::u16string m_strCommandLine;
    GpioLevel m_level;
    HWND m_hMainWnd = nullptr;
};
