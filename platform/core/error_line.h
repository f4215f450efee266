// The one way the platform tells the user something went wrong: one line on standard error that
// starts with the running program's name, as Linux tools do.
#pragma once

#include <cstdarg>

namespace qx {

// "<program>: <printf-formatted text>\n" on standard error, in one write.
void error_line(const char* format, ...) __attribute__((format(printf, 1, 2)));
void error_line_v(const char* format, va_list args);

// The line, then the process ends at once with status (no exit handlers: nothing has started).
[[noreturn]] void refuse(int status, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace qx
