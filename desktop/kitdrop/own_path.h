// The path of the running program's own file.
#pragma once

#include <string>

// "" when it cannot be told.
std::string OwnProgramPath();
