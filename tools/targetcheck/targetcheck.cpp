// targetcheck: asks GetZLK62Info whether the connected handheld is the one the power applet
// update is meant for, as the update's installer would.
//
//   targetcheck [<path of GetZLK62Info>]
//
// Loads the library, calls IsTargetPDA, prints the result with its meaning and exits with it
// (0-4); 5 when the library or its export cannot be loaded. The handheld is the one the
// remote-API link reaches (ZELK_RAPI_SOCKET).
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/core/command_line.h"

namespace {

using IsTargetPDAFn = int (*)(std::uint32_t, std::uint32_t, std::uint32_t);

const char* Meaning(int result) {
    switch (result) {
        case 0:
            return "a handheld is connected but it is not the target";
        case 1:
            return "the handheld is the target";
        case 2:
            return "no handheld answered";
        case 3:
            return "the agent could not be copied to the handheld";
        case 4:
            return "remote-API or system error";
        default:
            return "unknown result";
    }
}

constexpr char kUsage[] =
    "usage: targetcheck [<path of GetZLK62Info>]\n"
    "Loads GetZLK62Info (the build's own when no path is given) as an installer would, calls\n"
    "IsTargetPDA and prints its answer, which is also the exit status:\n"
    "  0 not the target, 1 the target, 2 no handheld, 3 agent not copied, 4 link or system\n"
    "  error; 5 a bad command line or a library that cannot be loaded.\n"
    "The handheld is the one whose link ZELK_RAPI_SOCKET names (a running `handheld`).\n";

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (platform::IsHelpOption(argv[i])) {
            std::fputs(kUsage, stdout);
            return 0;
        }
    if (argc > 2 || (argc == 2 && argv[1][0] == '-')) {
        std::fprintf(stderr, "targetcheck: %s\n%s",
                     platform::UnwantedArgument(argv[argc > 2 ? 2 : 1]).c_str(), kUsage);
        return 5;
    }
    const char* path = argc == 2 ? argv[1] : TARGETCHECK_DEFAULT_LIBRARY;
    if (const char* link = std::getenv("ZELK_RAPI_SOCKET"); !link || !*link)
        std::fprintf(stderr,
                     "targetcheck: ZELK_RAPI_SOCKET is not set, so no handheld can answer (start "
                     "`handheld --state DIR` and set it to DIR/rapi.sock)\n");
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "targetcheck: cannot load %s: %s\n", path, dlerror());
        return 5;
    }
    auto fn = reinterpret_cast<IsTargetPDAFn>(dlsym(library, "IsTargetPDA"));
    if (!fn) {
        std::fprintf(stderr, "targetcheck: %s has no IsTargetPDA\n", path);
        dlclose(library);
        return 5;
    }
    int result = fn(0, 0, 0);
    std::printf("IsTargetPDA: %d (%s)\n", result, Meaning(result));
    dlclose(library);
    return result;
}
