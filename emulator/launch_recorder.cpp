// The stand-in the handheld installs as the programs that Power starts and the system does not
// have here: "\Windows\peghelp.exe" (help), "\Windows\ctlpnl.exe" (the Control Panel) and
// "\Windows\brightness.exe" (the brightness settings). Each start appends a line to
// run/launches.txt of its handheld: the name it was started by and its command line,
// "peghelp.exe|file:ctpnl.htm#power", and ends with 0.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/ce/device_state.h"
#include "platform/core/command_line.h"

int main(int argc, char** argv) {
    if (argc > 1 && platform::IsHelpOption(argv[1])) {
        std::printf(
            "usage: peghelp.exe|ctlpnl.exe|brightness.exe [COMMAND LINE]\n"
            "Records its start in the handheld's run/launches.txt (run on the handheld)\n");
        return 0;
    }
    const auto dir = ce::StateDir();
    if (dir.empty()) {
        std::fprintf(stderr, "launch recorder: not started by a handheld (ZELK_DEVICE_STATE unset)\n");
        return 1;
    }
    std::string name = argc > 0 ? argv[0] : "";
    const auto cut = name.find_last_of("\\/");
    if (cut != std::string::npos) name = name.substr(cut + 1);
    std::string args;
    for (int i = 1; i < argc; ++i) args += (i > 1 ? " " : "") + std::string(argv[i]);
    std::ofstream out(ce::DeviceState(dir).RunDir() / "launches.txt", std::ios::app);
    out << name << "|" << args << "\n";
    out.flush();
    if (!out) {
        std::fprintf(stderr, "launch recorder: cannot write run/launches.txt\n");
        return 1;
    }
    return 0;
}
