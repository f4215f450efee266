// A program's answers to --help and --version (the qx_usage library, which the patchers link
// too).
#pragma once

#include <optional>

namespace qx {

struct ProgramUsage {
    const char* name = "";       // velaro
    const char* arguments = "";  // what follows the name on the usage line: "[SRC [DST]]"
    const char* about = "";      // what the program does: lines of at most 76 characters
    int write_failed = 1;        // the status when the help or the version could not be written
};

// When the first argument is --help or --version, prints the help (a usage line, what the program
// does, the settings that the table of settings says it reads) or the version to standard output
// and returns the status the program then ends with, having started nothing: 0, or
// usage.write_failed when the text could not all be written (a full disk, a closed pipe), which one
// line on standard error reports. Otherwise returns nothing.
std::optional<int> answer_standard_option(int argc, char* argv[], const ProgramUsage& usage);

}  // namespace qx
