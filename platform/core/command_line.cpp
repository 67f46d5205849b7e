/*
 * Shared help-option test and rejection wording for every program's command line.
 */
#include "platform/core/command_line.h"

namespace platform {

bool IsHelpOption(std::string_view arg) {
    return arg == "--help" || arg == "-h";
}

std::string UnwantedArgument(std::string_view arg) {
    // A lone "-" is too short to count as an option, so it reads as an unexpected argument.
    if (arg.size() > 1 && arg[0] == '-') return "unknown option " + std::string(arg);
    return "unexpected argument \"" + std::string(arg) + "\"";
}

}  // namespace platform
