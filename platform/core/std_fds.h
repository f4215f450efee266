// The three standard descriptors, made safe before a program opens anything.
#pragma once

namespace qx {

// Started with a standard descriptor closed (`2>&-`), the first file a program opens would take
// its number, and the program would then write its messages into that file (a saved game, a
// trace) or read it as keys. Each closed one is given /dev/null. Safe to call more than once.
void fill_closed_standard_fds() noexcept;

}  // namespace qx
