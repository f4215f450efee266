// What every qx program shares beyond the DOS services: its answers to --help and --version, the
// console setting every program reads (check_console_setting), writing a name from the command
// line as the user gave it and showing a value in a message (quoted).
#pragma once

#include "platform/core/charset.h"
#include "platform/core/command_line.h"
#include "platform/core/quote.h"
#include "platform/output/console_stream.h"

namespace qx {

struct ProgramUsage {
    const char* name = "";       // velaro
    const char* arguments = "";  // what follows the name on the usage line: "[SRC [DST]]"
    const char* about = "";      // what the program does: lines of at most 76 characters
    const char* settings = "";   // the QX_* settings that apply, separated by spaces
};

// When the first argument is --help or --version, prints the help (a usage line, what the program
// does, the settings that apply) or the version to standard output and returns true: the program
// then ends with status 0, having started nothing. Otherwise returns false.
bool answer_standard_option(int argc, char* argv[], const ProgramUsage& usage);

}  // namespace qx
