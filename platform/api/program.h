// What every qx program shares beyond the DOS services: its answers to --help and --version, the
// console setting every program reads (check_console_setting), writing a name from the command
// line as the user gave it, showing a value in a message (quoted), and saying that it is a
// graphics program (program_kind.h).
#pragma once

#include <optional>

#include "platform/core/charset.h"
#include "platform/core/command_line.h"
#include "platform/core/program_kind.h"
#include "platform/core/quote.h"
#include "platform/output/console_stream.h"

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
