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
// While the program is stopped (Ctrl+Z): the settings as they were before raw mode, and raw mode
// again on resume, made afresh from what the terminal holds then. Both are async-signal-safe and
// do nothing unless raw mode is on.
void terminal_suspend() noexcept;
void terminal_resume() noexcept;

// The order in which the program saved device settings, shared by raw mode and the serial lines
// (serial.h), so that they are put back newest first: the next number, counting from 1.
int next_settings_order() noexcept;
// The number raw mode's saved settings got, -1 while raw mode is off. Async-signal-safe.
int terminal_raw_order() noexcept;

}  // namespace qx
