// imagemaker: writes an update image or a ROM backup file; see --help.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/imagemaker/image_maker.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string out, err;
    const int code = imagemaker::RunCommandLine(args, &out, &err);
    std::fputs(out.c_str(), stdout);
    std::fputs(err.c_str(), stderr);
    return code;
}
