// The console stream: standard output as the qx programs see it. Before main, stdout is replaced
// by a stream that takes code page 437 bytes and writes them to file descriptor 1 in the charset
// chosen by QX_CHARSET. It is unbuffered on a terminal and fully buffered otherwise.
#pragma once

namespace qx {

// Writes out whatever the console stream holds (fflush(stdout)); call before waiting for a key.
void flush_console();

// Writes a name from the command line (a file name) as it was given, not as code page 437 text:
// see name_to_output.
void print_name(const char* name);

// Whether "\n" reaches file descriptor 1 as "\r\n" (needed while the terminal is in raw mode);
// off at start. Flushes what was written before the change; returns the previous setting.
bool console_raw_newlines(bool on);

}  // namespace qx
