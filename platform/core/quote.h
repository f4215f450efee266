// Values shown in one-line messages: whatever a user put in a setting, an argument or a file name
// is shown so that it can neither split the line nor reach the terminal as a control sequence.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qx {

// The most a value takes of a message line, escapes counted.
inline constexpr size_t kQuotedLimit = 200;

// value with C-style escapes, ready to stand between single quotes: \n, \r, \t, \\, \' and
// \xNN for every other control byte (C0, DEL, and the C1 controls U+0080-U+009F) and for every
// byte that is not part of valid UTF-8. Printable UTF-8 text passes unchanged. A value whose
// escaped text is longer than kQuotedLimit is cut, at a character or an escape, to at most that
// many bytes ending in "...": a value of a hundred kilobytes still leaves a line to read.
std::string quoted(std::string_view value);

}  // namespace qx
