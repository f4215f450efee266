// The console stream: standard output as the qx programs see it. Before main, stdout is replaced
// by a stream that takes code page 437 bytes and writes them to file descriptor 1 in the charset
// chosen by QX_CHARSET. It is unbuffered on a terminal and fully buffered otherwise. Before it is
// made, every closed standard descriptor is given /dev/null (core/std_fds.h).
#pragma once

namespace qx {

// Writes a name from the command line (a file name) as it was given, not as code page 437 text:
// see name_to_output.
void print_name(const char* name);

// Flushes the stream; then the errno of the first write to file descriptor 1 that failed (a full
// disk, /dev/full), or 0 when everything written so far arrived.
int console_write_error();

}  // namespace qx
