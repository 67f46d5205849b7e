// The words every program uses about its command line, so that all of them say the same.
//
//   if (IsHelpOption(arg)) { print the usage; return 0; }
//   else if (arg is not taken) { fprintf(stderr, "prog: %s\n", UnwantedArgument(arg).c_str());
//   return 2; }
#pragma once

#include <string>
#include <string_view>

namespace platform {

// "--help" or "-h".
bool IsHelpOption(std::string_view arg);

// What is wrong with an argument a program does not take: "unknown option --x" when it starts
// with '-', else "unexpected argument \"x\"".
std::string UnwantedArgument(std::string_view arg);

}  // namespace platform
