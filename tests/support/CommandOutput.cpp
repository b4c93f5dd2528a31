/*
 * Runs a shell command through popen and gathers its output in reads of up to 4096 bytes; if popen
 * fails, status stays -1.
 */
#include "tests/support/CommandOutput.h"

#include <array>
#include <cstdio>

namespace wyvra::testing {

CommandOutput runCommand(const std::string& command)
{
    CommandOutput result;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return result;
    std::array<char, 4096> buffer;
    for (size_t got; (got = fread(buffer.data(), 1, buffer.size(), pipe)) > 0;)
        result.text.append(buffer.data(), got);
    result.status = pclose(pipe);
    return result;
}

} // namespace wyvra::testing
