// A handheld program for the tests of CreateProcessW: records what it was given, the path the
// handheld started it by, the dialog script it was handed (PLATFORM_UI_SCRIPT) and where what the
// script did goes (PLATFORM_UI_TRANSCRIPT), then exits with the number of its argument ("whole:N"
// ends through ExitProcess with the whole 32-bit code N; "hang" never ends by itself).
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/ce/ce.h"
#include "platform/core/text.h"

int main(int argc, char** argv) {
    const char* state = std::getenv("ZELK_DEVICE_STATE");
    const char* arg = argc > 1 ? argv[1] : "";
    if (state) {
        WCHAR self[260] = {};
        const DWORD length = GetModuleFileNameW(nullptr, self, 260);
        std::ofstream f(std::string(state) + "/fs/Temp/started.txt");
        const char* script = std::getenv("PLATFORM_UI_SCRIPT");
        const char* transcript = std::getenv("PLATFORM_UI_TRANSCRIPT");
        f << state << "\n"
          << argv[0] << "\n"
          << arg << "\n"
          << platform::WideToUtf8(std::u16string(self, length)) << "\n"
          << (script ? script : "") << "\n"
          << (transcript ? transcript : "") << "\n";
    }
    if (std::strcmp(arg, "hang") == 0)
        for (;;) ::pause();
    if (std::strncmp(arg, "whole:", 6) == 0)
        ExitProcess(static_cast<DWORD>(std::strtoul(arg + 6, nullptr, 0)));
    return std::atoi(arg);
}
