// Raw mode for reading keys from a terminal: entered only while a program reads keys, restored on
// every way out.
#pragma once

namespace qx {

// Puts the terminal on fd into raw mode (no echo, no line editing, signals kept so that Ctrl+C
// still ends the program). False if fd is not a terminal.
bool terminal_enter_raw(int fd);
// Puts back the settings noted by terminal_enter_raw. Safe to call twice and from a signal
// handler.
void terminal_restore() noexcept;

}  // namespace qx
