#pragma once

#include <string>

namespace wyvra::testing {

// A shell command run to its end: its wait status (as pclose gives it) and what it wrote to the
// pipe (its standard output, and standard error where the command redirects it there).
struct CommandOutput {
    int status = -1;
    std::string text;
};
CommandOutput runCommand(const std::string& command);

} // namespace wyvra::testing
