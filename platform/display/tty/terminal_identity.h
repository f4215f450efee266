// Who the terminal says it is, asked at start where TERM leaves it open: many terminals and
// multiplexers set TERM=xterm (some of which repeat nothing on CSI n b), and over ssh COLORTERM
// does not come along. The terminal is asked its name and version (XTVERSION) and whether its
// terminfo entry has RGB (XTGETTCAP), then for its attributes (DA1), which nearly every terminal
// answers and so marks the end of the answers.
#pragma once

#include <string>
#include <string_view>

#include "platform/display/tty/terminal_caps.h"

namespace qx {

inline constexpr std::string_view kIdentityQuery = "\x1b[>0q\x1bP+q524742\x1b\\\x1b[c";

struct TerminalIdentity {
    bool answered = false;  // the attributes came: the answers are complete
    std::string version;    // XTVERSION's answer ("XTerm(379)"), empty where none came
    bool rgb = false;       // the terminal's terminfo entry has RGB, as it says
};

// What the answers read so far say; answered once the attributes came (or more came than any
// answer holds).
TerminalIdentity read_identity_answers(std::string_view answers);

// Whether a terminal repeats an ASCII character on REP (CSI n b): as knows_repeat says from TERM,
// but where TERM names the xterm family (which terminals that repeat nothing claim too) only
// where the terminal said it is one known to repeat. in_tmux: TMUX is set (tmux repeats, and
// stands between).
bool honours_repeat(std::string_view term, bool inside_screen, bool in_tmux,
                    const TerminalIdentity& identity);

// Whether the identity is worth asking for: TERM names the xterm family outside tmux and screen,
// or direct colour is not known yet.
bool identity_needed(std::string_view term, bool inside_screen, bool in_tmux, bool truecolor);

// Whether a compiled terminfo entry (its file's bytes) has back_color_erase (bce): an erase there
// fills with the background colour in force.
bool terminfo_erases_in_background(std::string_view entry);

// Asks the terminal on out_fd, reading the answers from in_fd (the same terminal, in the raw mode
// keys are read in for the time, put back on every way out), for at most timeout_ms. The bytes
// read that are no whole answer (keys typed meanwhile) are added to left_over, when given.
TerminalIdentity query_terminal_identity(int in_fd, int out_fd, int timeout_ms,
                                         QueryLeftOver* left_over = nullptr);

}  // namespace qx
