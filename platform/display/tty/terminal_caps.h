// What the terminal can do, as the terminal backend finds out at start: repeats, and direct
// (24-bit) colour from COLORTERM, from the terminal's terminfo entry, or from asking the terminal.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace qx {

// Whether a terminal of this TERM repeats an ASCII character on REP (CSI n b); inside_screen:
// GNU screen stands between (STY is set), which repeats nothing.
bool knows_repeat(std::string_view term, bool inside_screen);

// Whether a compiled terminfo entry (its file's bytes) announces direct colour: the extended
// capability RGB (a flag, a number or a string) or Tc.
bool terminfo_announces_direct_colour(std::string_view entry);

// The compiled terminfo entry for term, looked up as the terminfo library does (TERMINFO,
// ~/.terminfo, TERMINFO_DIRS, then the system's folders); empty when there is none.
std::string read_terminfo_entry(std::string_view term);

// The colour the query sets before asking the terminal for its graphic rendition: one that no
// 256-colour palette holds, so that a terminal that reduces colours answers with another.
inline constexpr int kProbeColour[3] = {1, 2, 3};
// What the query writes: that background colour, a request for the rendition in force (DECRQSS
// SGR), the colours reset, and a request for the terminal's attributes (DA1), which nearly every
// terminal answers and so marks the end of the answers.
inline constexpr std::string_view kDirectColourQuery =
    "\x1b[48;2;1;2;3m\x1bP$qm\x1b\\\x1b[0m\x1b[c";

// Where the terminal's attributes' answer, CSI ? ... c, which ends the answers, starts in
// answers; npos for none.
size_t attributes_answer_at(std::string_view answers);

// What the answers read so far say: Pending until the terminal's attributes came (or more came
// than any answer holds), then whether the rendition reported kept the colour set.
enum class QueryAnswer { Pending, Direct, NotDirect };
QueryAnswer read_query_answers(std::string_view answers);

// bytes without the whole answers they hold (a rendition report, DCS 0 or 1 $ r ... ST, and the
// terminal's attributes, CSI ? ... c): the keys typed before or between them, and an answer not
// yet whole at the end, in the order they came.
std::string without_whole_answers(std::string_view bytes);

// What the question left for the keyboard: the bytes read that are no whole answer (keys typed,
// an answer still coming), in the order they came, and whether answers may still come (the
// terminal's attributes, the last one, did not).
struct QueryLeftOver {
    std::string typed;
    bool answers_to_come = false;
};

// Writes question to the terminal on out_fd and reads its answers from in_fd (the same terminal,
// in the raw mode keys are read in for the time, so that nothing shows, put back on every way
// out) into answers, as they come, until answered says they are whole or timeout_ms has passed.
// False when it was not asked: in_fd is no terminal, or the program is in the background.
bool ask_terminal(int in_fd, int out_fd, std::string_view question, int timeout_ms,
                  const std::function<bool(std::string_view)>& answered, std::string& answers);

// Asks the terminal on out_fd, reading the answers from in_fd (as ask_terminal does), for at most
// timeout_ms; true when it keeps direct colours. What it leaves is added to left_over, when
// given.
bool query_direct_colour(int in_fd, int out_fd, int timeout_ms, QueryLeftOver* left_over = nullptr);

}  // namespace qx
