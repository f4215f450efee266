#include "platform/display/tty/terminal_identity.h"

#include <cctype>
#include <cstdint>

#include "platform/display/tty/terminal_caps.h"

namespace qx {
namespace {

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[i])) !=
            std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

// The body of the device control string that starts with lead in answers, if one came whole.
bool dcs_body(std::string_view answers, std::string_view lead, std::string_view& body) {
    const size_t start = answers.find(lead);
    if (start == std::string_view::npos) return false;
    const size_t from = start + lead.size();
    const size_t end = answers.find("\x1b\\", from);
    if (end == std::string_view::npos) return false;
    body = answers.substr(from, end - from);
    return true;
}

}  // namespace

TerminalIdentity read_identity_answers(std::string_view answers) {
    TerminalIdentity id;
    // The attributes' answer ends the answers.
    const size_t da = attributes_answer_at(answers);
    constexpr size_t kMostAnswers = 1024;
    if (da == std::string_view::npos) {
        id.answered = answers.size() > kMostAnswers;
        return id;
    }
    id.answered = true;
    const std::string_view before = answers.substr(0, da);
    std::string_view body;
    if (dcs_body(before, "\x1bP>|", body)) {
        for (char c : body.substr(0, 64))
            if (c >= 0x20 && c < 0x7F) id.version += c;
    }
    // "1+r524742" (with "=value" where the capability has one): the entry has RGB; "0+r": not.
    if (dcs_body(before, "\x1bP1+r", body)) id.rgb = starts_with_nocase(body, "524742");
    return id;
}

bool honours_repeat(std::string_view term, bool inside_screen, bool in_tmux,
                    const TerminalIdentity& identity) {
    if (!knows_repeat(term, inside_screen)) return false;
    if (in_tmux || term.substr(0, 5) != "xterm") return true;
    // The terminals known to repeat that say who they are; a terminal that says nothing (mosh's
    // among them) is not taken for one.
    for (std::string_view name : {"XTerm(", "tmux ", "foot(", "kitty(", "WezTerm ", "contour ",
                                  "alacritty", "VTE(", "ghostty", "rio "}) {
        if (starts_with_nocase(identity.version, name)) return true;
    }
    return false;
}

bool identity_needed(std::string_view term, bool inside_screen, bool in_tmux, bool truecolor) {
    if (inside_screen || term.substr(0, 5) == "linux" || term == "dumb") return false;
    return !truecolor || (!in_tmux && term.substr(0, 5) == "xterm");
}

bool terminfo_erases_in_background(std::string_view entry) {
    auto u16 = [&](size_t at) {
        return at + 2 > entry.size()
                   ? -1
                   : static_cast<uint8_t>(entry[at]) | static_cast<uint8_t>(entry[at + 1]) << 8;
    };
    const int magic = u16(0), names = u16(2), bools = u16(4);
    if ((magic != 0432 && magic != 01036) || names < 0 || bools < 0) return false;
    constexpr int kBackColorErase = 28;  // its place among the standard booleans
    const size_t at = 12 + static_cast<size_t>(names) + kBackColorErase;
    return bools > kBackColorErase && at < entry.size() && entry[at] == 1;
}

TerminalIdentity query_terminal_identity(int in_fd, int out_fd, int timeout_ms,
                                         QueryLeftOver* left_over) {
    TerminalIdentity id;
    std::string answers;
    const bool asked = ask_terminal(
        in_fd, out_fd, kIdentityQuery, timeout_ms,
        [&id](std::string_view so_far) {
            id = read_identity_answers(so_far);
            return id.answered;
        },
        answers);
    // Keys typed while the terminal was asked are the keyboard's, in the order they came.
    if (asked && left_over) {
        left_over->typed += without_whole_answers(answers);
        left_over->answers_to_come = left_over->answers_to_come || !id.answered;
    }
    return id;
}

}  // namespace qx
