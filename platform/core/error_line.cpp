/*
 * Builds the whole line in memory, then writes it to descriptor 2 past stdio.
 */
#include "platform/core/error_line.h"

#include <errno.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/core/write_all.h"

namespace qx {

void error_line_v(const char* format, va_list args) {
    std::string line = program_invocation_short_name;
    line += ": ";
    char text[1024];
    const int n = std::vsnprintf(text, sizeof text, format, args);
    // vsnprintf returns the length the full text needs: 2000 is cut to the 1023 characters held. A
    // negative result leaves only the name.
    if (n > 0) line.append(text, std::min(static_cast<size_t>(n), sizeof text - 1));
    line += '\n';
    // Whatever stdio holds for standard error goes first, so that lines keep their order.
    std::fflush(stderr);
    write_all(2, line.data(), line.size());
}

void error_line(const char* format, ...) {
    va_list args;
    va_start(args, format);
    error_line_v(format, args);
    va_end(args);
}

void refuse(int status, const char* format, ...) {
    va_list args;
    va_start(args, format);
    error_line_v(format, args);
    va_end(args);
    // Skips atexit handlers and static destructors.
    std::_Exit(status);
}

}  // namespace qx
