// What every qx program shares beyond the DOS services: its answers to --help and --version
// (usage.h), the console setting every program reads (check_console_setting), writing a name from
// the command line as the user gave it, showing a value in a message (quoted), and saying that it
// is a graphics program (program_kind.h).
#pragma once

#include "platform/api/usage.h"
#include "platform/core/charset.h"
#include "platform/core/command_line.h"
#include "platform/core/program_kind.h"
#include "platform/core/quote.h"
#include "platform/output/console_stream.h"
