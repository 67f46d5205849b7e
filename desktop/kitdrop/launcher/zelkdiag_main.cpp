// zelkdiag.exe: the package launcher Kitdrop starts from its extraction folder; it hands the
// package's "m48.ini" beside it to the registered application manager (launcher.h).
#include <cstdio>
#include <string>

#include "desktop/kitdrop/launcher/launcher.h"
#include "desktop/kitdrop/own_path.h"
#include "platform/core/command_line.h"

int main(int argc, char** argv) {
    if (argc > 1) {
        if (platform::IsHelpOption(argv[1])) {
            std::printf(
                "usage: zelkdiag.exe\n"
                "Hands the \"m48.ini\" in its own folder to the application manager registered in\n"
                "the desktop registry (CEAppMgr --register). Kitdrop starts it after "
                "extracting.\n");
            return 0;
        }
        std::fprintf(stderr, "zelkdiag.exe: %s (it takes none; see --help)\n",
                     platform::UnwantedArgument(argv[1]).c_str());
        return 2;
    }
    std::string why;
    const int status = RunLauncher(OwnProgramPath(), &why);
    if (status != 0) std::fprintf(stderr, "zelkdiag.exe: %s\n", why.c_str());
    return status;
}
