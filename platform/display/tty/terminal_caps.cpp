/*
 * Finds out what a terminal can do from three sources: the start of its TERM name, the extended
 * part of its compiled terminfo entry, and its own answers to a query. The parsers hold no state
 * and work on views, so they can be run again on input that is still growing. query_direct_colour
 * relies on this: it gives ask_terminal a test that reads the whole text so far again after each
 * read, until the attributes' answer shows that the rendition report must have come before it or
 * not at all. What was read but is no whole answer goes back to the caller as keys typed.
 */
#include "platform/display/tty/terminal_caps.h"

#include <poll.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <vector>

#include "platform/core/write_all.h"
#include "platform/hw/terminal_mode.h"

namespace qx {

bool knows_repeat(std::string_view term, bool inside_screen) {
    // GNU screen repeats nothing, whatever TERM says inside it.
    if (inside_screen || term.substr(0, 6) == "screen") return false;
    // The terminals, and tmux, known to repeat a character on CSI n b; the Linux console and the
    // older ones do not.
    for (std::string_view family : {"xterm", "tmux", "foot", "alacritty", "kitty", "wezterm",
                                    "contour", "vte", "ghostty", "rio"}) {
        // A prefix is enough, so xterm-256color counts as xterm. A TERM shorter than the family
        // name simply compares unequal, since substr stops at the end.
        if (term.substr(0, family.size()) == family) return true;
    }
    return false;
}

namespace {

// A compiled entry read as the terminfo library writes it: little-endian 16-bit counts and
// offsets, numbers of 16 or 32 bits.
class EntryReader {
public:
    explicit EntryReader(std::string_view bytes) : b_(bytes) {}
    // Counts and offsets are signed in the file: 0xFFFF becomes -1 and 0xFFFE becomes -2, the
    // marks of an absent or cancelled capability. Callers therefore test for negative values. On
    // false, value is left as it was.
    bool u16(size_t at, int& value) const {
        if (at + 2 > b_.size()) return false;
        value = static_cast<uint8_t>(b_[at]) | static_cast<uint8_t>(b_[at + 1]) << 8;
        if (value == 0xFFFF)
            value = -1;
        else if (value >= 0x8000)
            value -= 0x10000;
        return true;
    }
    bool number(size_t at, int width, int& value) const {
        if (width == 2) return u16(at, value);
        if (at + 4 > b_.size()) return false;
        // The top byte is widened to unsigned before its shift, since a byte of 0x80 or more moved
        // up 24 places would not fit an int. The cast below then gives the sign back.
        const uint32_t v = static_cast<uint8_t>(b_[at]) | static_cast<uint8_t>(b_[at + 1]) << 8 |
                           static_cast<uint8_t>(b_[at + 2]) << 16 |
                           static_cast<uint32_t>(static_cast<uint8_t>(b_[at + 3])) << 24;
        value = static_cast<int32_t>(v);
        return true;
    }
    // The NUL-terminated string at at; false when it runs past the end.
    bool string(size_t at, std::string_view& s) const {
        if (at >= b_.size()) return false;
        const size_t end = b_.find('\0', at);
        if (end == std::string_view::npos) return false;
        s = b_.substr(at, end - at);
        return true;
    }
    size_t size() const { return b_.size(); }

private:
    // A view, not a copy: the entry's bytes must outlive the reader.
    std::string_view b_;
};

}  // namespace

bool terminfo_announces_direct_colour(std::string_view entry) {
    const EntryReader r(entry);
    int magic = 0, names = 0, bools = 0, nums = 0, strs = 0, table = 0;
    if (!r.u16(0, magic) || !r.u16(2, names) || !r.u16(4, bools) || !r.u16(6, nums) ||
        !r.u16(8, strs) || !r.u16(10, table))
        return false;
    // The magic number gives the width of the numbers, in the standard and the extended part
    // alike. Negative counts are turned away next, because they would become huge offsets once
    // cast to size_t.
    const int width = magic == 0432 ? 2 : magic == 01036 ? 4 : 0;
    if (width == 0 || names < 0 || bools < 0 || nums < 0 || strs < 0 || table < 0) return false;
    // The header is six 16-bit fields, 12 bytes, followed by the names and one byte for each
    // boolean. Numbers start on an even offset: 20 bytes of names and 37 booleans end at 69, so
    // the numbers start at 70.
    size_t at = 12 + static_cast<size_t>(names) + static_cast<size_t>(bools);
    at += at % 2;
    at += static_cast<size_t>(nums) * static_cast<size_t>(width) + static_cast<size_t>(strs) * 2 +
          static_cast<size_t>(table);
    at += at % 2;
    // The extended part: user-defined capabilities, where RGB and Tc live.
    int xbools = 0, xnums = 0, xstrs = 0, xitems = 0, xtable = 0;
    // An entry without an extended part ends about here; the reads then fail and the answer is
    // false.
    if (!r.u16(at, xbools) || !r.u16(at + 2, xnums) || !r.u16(at + 4, xstrs) ||
        !r.u16(at + 6, xitems) || !r.u16(at + 8, xtable))
        return false;
    if (xbools < 0 || xnums < 0 || xstrs < 0 || xitems < 0 || xtable < 0) return false;
    at += 10;
    const size_t bool_at = at;
    at += static_cast<size_t>(xbools);
    at += at % 2;
    const size_t num_at = at;
    at += static_cast<size_t>(xnums) * static_cast<size_t>(width);
    const size_t str_offsets = at;
    const size_t name_offsets = str_offsets + static_cast<size_t>(xstrs) * 2;
    // Each extended capability has a name, in the order booleans, numbers, strings, so a name's
    // index tells both its kind and its place among that kind.
    const int xnames = xbools + xnums + xstrs;
    const size_t table_at = name_offsets + static_cast<size_t>(xnames) * 2;
    // The table comes last, so once it fits, the booleans, numbers and offsets before it lie
    // inside the entry too. The direct read of entry[bool_at + i] below depends on this check.
    if (table_at + static_cast<size_t>(xtable) > r.size()) return false;
    // The table holds the string values, then the names; name offsets count from the end of
    // the values.
    size_t names_at = table_at;
    std::vector<bool> has_value(static_cast<size_t>(xstrs), false);
    for (int i = 0; i < xstrs; ++i) {
        int offset = 0;
        std::string_view s;
        if (!r.u16(str_offsets + static_cast<size_t>(i) * 2, offset)) return false;
        // An absent or cancelled string takes no room in the table, and its has_value stays false,
        // so its name alone announces nothing.
        if (offset < 0) continue;
        if (!r.string(table_at + static_cast<size_t>(offset), s)) return false;
        has_value[static_cast<size_t>(i)] = true;
        // The furthest end of a value is where the names begin. A single value of 5 characters at
        // offset 0 ends with its NUL at 5, which puts names_at at table_at + 6.
        names_at = std::max(names_at, table_at + static_cast<size_t>(offset) + s.size() + 1);
    }
    for (int i = 0; i < xnames; ++i) {
        int offset = 0;
        std::string_view name;
        if (!r.u16(name_offsets + static_cast<size_t>(i) * 2, offset) || offset < 0 ||
            !r.string(names_at + static_cast<size_t>(offset), name))
            return false;
        if (name != "RGB" && name != "Tc") continue;
        // With 2 booleans and 1 number, names 0 and 1 are booleans, name 2 is number 0 and name 3
        // is string 0. A boolean must be exactly 1 and a number above zero, which leaves out the
        // negative marks; a string needs just to be present.
        if (i < xbools) {
            if (static_cast<uint8_t>(entry[bool_at + static_cast<size_t>(i)]) == 1) return true;
        } else if (i < xbools + xnums) {
            int value = 0;
            if (r.number(num_at + static_cast<size_t>(i - xbools) * static_cast<size_t>(width),
                         width, value) &&
                value > 0)
                return true;
        } else if (has_value[static_cast<size_t>(i - xbools - xnums)]) {
            return true;
        }
    }
    return false;
}

std::string read_terminfo_entry(std::string_view term) {
    // The name becomes the last part of a path, so a slash or a leading dot, which could lead out
    // of the folder, is refused. Refusing an empty name also keeps name[0] below meaningful.
    if (term.empty() || term.find('/') != std::string_view::npos || term.substr(0, 1) == ".")
        return {};
    std::vector<std::string> dirs;
    if (const char* t = std::getenv("TERMINFO"); t && *t) dirs.emplace_back(t);
    if (const char* home = std::getenv("HOME"); home && *home)
        dirs.push_back(std::string(home) + "/.terminfo");
    if (const char* list = std::getenv("TERMINFO_DIRS")) {
        std::string_view rest(list);
        while (true) {
            // Without a colon, substr takes the whole remainder and the loop ends after it. The
            // list a::b adds a, the system's folder and b, in that order.
            const size_t colon = rest.find(':');
            const std::string_view dir = rest.substr(0, colon);
            // An empty member stands for the system's folder.
            dirs.emplace_back(dir.empty() ? std::string_view("/usr/share/terminfo") : dir);
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    for (const char* d : {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"})
        dirs.emplace_back(d);
    const std::string name(term);
    char hex[3];
    // Entries are filed under their first letter or, on some systems, its code in hex: xterm is
    // looked for as x/xterm, then 78/xterm. The unsigned cast keeps bytes above 0x7F to two
    // digits, which is what hex has room for.
    std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(name[0]));
    // The order of dirs is the order of preference: the first file that opens and is not too large
    // is returned, without a look at whether it parses.
    for (const auto& dir : dirs) {
        for (const std::string& sub : {std::string(1, name[0]), std::string(hex)}) {
            std::string path = dir;
            path += '/';
            path += sub;
            path += '/';
            path += name;
            std::ifstream in(path, std::ios::binary);
            if (!in) continue;
            // An entry is a few kilobytes; anything far larger is no entry.
            std::string bytes(std::istreambuf_iterator<char>(in), {});
            if (bytes.size() <= 65536) return bytes;
        }
    }
    return {};
}

namespace {

// The fields of a graphic rendition as numbers, a field left empty as -1; a field with
// sub-parameters (38:2::r:g:b) as its parts, marked so.
struct SgrField {
    std::vector<int> parts;
};

// 48;2;1;2;3 gives five fields of one part, while 48:2::1:2:3 gives one field with the parts 48,
// 2, -1, 1, 2, 3. Other characters are passed over. Even empty input gives one field holding -1,
// so no field is without a part.
std::vector<SgrField> sgr_fields(std::string_view s) {
    std::vector<SgrField> fields;
    SgrField field;
    int value = -1;
    for (char c : s) {
        if (c >= '0' && c <= '9') {
            value = (value < 0 ? 0 : value) * 10 + (c - '0');
            // The cap keeps a long run of digits from overflowing: the next step reaches 1000009
            // at most before it is cut again.
            if (value > 100000) value = 100000;
        } else if (c == ':') {
            field.parts.push_back(value);
            value = -1;
        } else if (c == ';') {
            field.parts.push_back(value);
            fields.push_back(field);
            field.parts.clear();
            value = -1;
        }
    }
    field.parts.push_back(value);
    fields.push_back(field);
    return fields;
}

// Whether a rendition report keeps the background kProbeColour.
bool keeps_probe(std::string_view sgr) {
    const auto fields = sgr_fields(sgr);
    for (size_t i = 0; i < fields.size(); ++i) {
        const auto& p = fields[i].parts;
        if (p.empty() || p[0] != 48) continue;
        std::vector<int> rest;
        if (p.size() > 1) {
            // 48:2::r:g:b or 48:2:cs:r:g:b, or 48:2:r:g:b
            if (p.size() < 5 || p[1] != 2) continue;
            // Counting from the end makes the colour space, given, empty or left out, irrelevant:
            // six parts and five parts both leave 1, 2, 3.
            rest.assign(p.end() - 3, p.end());
        } else {
            // With semicolons the colour is spread over the four fields after the 48, so they must
            // exist. A field among them that has sub-parameters becomes -1, which matches no
            // channel.
            if (i + 4 >= fields.size() || fields[i + 1].parts.size() != 1 ||
                fields[i + 1].parts[0] != 2)
                continue;
            for (size_t k = i + 2; k < i + 5 && k < fields.size(); ++k)
                rest.push_back(fields[k].parts.size() == 1 ? fields[k].parts[0] : -1);
        }
        if (rest.size() == 3 && rest[0] == kProbeColour[0] && rest[1] == kProbeColour[1] &&
            rest[2] == kProbeColour[2])
            return true;
    }
    return false;
}

}  // namespace

// Other replies can start with CSI ? as well, so a match needs digits and semicolons up to a final
// c; otherwise the search goes on one byte later. An answer cut short gives npos, and the caller
// keeps waiting.
size_t attributes_answer_at(std::string_view answers) {
    for (size_t at = answers.find("\x1b[?"); at != std::string_view::npos;
         at = answers.find("\x1b[?", at + 1)) {
        size_t k = at + 3;
        while (k < answers.size() &&
               ((answers[k] >= '0' && answers[k] <= '9') || answers[k] == ';'))
            ++k;
        if (k < answers.size() && answers[k] == 'c') return at;
    }
    return std::string_view::npos;
}

QueryAnswer read_query_answers(std::string_view answers) {
    const size_t da = attributes_answer_at(answers);
    constexpr size_t kMostAnswers = 1024;
    // Past 1024 bytes without the attributes, waiting is given up as NotDirect, so a stream of
    // unrelated input cannot keep the question open.
    if (da == std::string_view::npos)
        return answers.size() > kMostAnswers ? QueryAnswer::NotDirect : QueryAnswer::Pending;
    // The rendition was requested before the attributes, so its report is looked for in front of
    // their answer; if it is not there, it counts as refused.
    const std::string_view before = answers.substr(0, da);
    const size_t start = before.find("\x1bP1$r");
    if (start == std::string_view::npos) return QueryAnswer::NotDirect;
    const size_t end = before.find("\x1b\\", start);
    if (end == std::string_view::npos) return QueryAnswer::NotDirect;
    // The 5 skips ESC P 1 $ r. A report of 48;2;1;2;3m loses its final m and is compared as
    // 48;2;1;2;3.
    std::string_view sgr = before.substr(start + 5, end - start - 5);
    if (sgr.empty() || sgr.back() != 'm') return QueryAnswer::NotDirect;
    sgr.remove_suffix(1);
    return keeps_probe(sgr) ? QueryAnswer::Direct : QueryAnswer::NotDirect;
}

namespace {

// The monotonic clock keeps a change of the system's time from stretching or cutting short the
// wait in ask_terminal.
int64_t monotonic_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

}  // namespace

// At each position a whole answer is skipped, an unfinished one is kept with everything after it,
// and otherwise one byte is kept. An a, then ESC [ ? 6 2 c, then b leaves ab.
std::string without_whole_answers(std::string_view bytes) {
    std::string rest;
    size_t at = 0;
    while (at < bytes.size()) {
        const std::string_view from = bytes.substr(at);
        size_t end = std::string_view::npos;  // one past a whole answer starting here
        bool unfinished = false;
        if (from.size() >= 2 && from[0] == '\x1b' && from[1] == 'P') {
            // After ESC P, the characters 0, 1 and > open the reports handled here; with another
            // one the bytes are taken as keys. If nothing has followed yet, it may still become a
            // report.
            if (from.size() == 2 || from[2] == '0' || from[2] == '1' || from[2] == '>') {
                const size_t st = from.find("\x1b\\");
                const size_t bel = from.find('\a');
                // stop is the last byte of the terminator: the backslash of ST, or BEL. npos is
                // the largest size_t, so min passes over a missing one, but adding 1 to it would
                // wrap to 0, hence the test.
                const size_t stop = std::min(st == std::string_view::npos ? st : st + 1, bel);
                if (stop != std::string_view::npos)
                    end = stop + 1;
                else
                    unfinished = true;
            }
        } else if (from.size() >= 2 && from[0] == '\x1b' && from[1] == '[') {
            // A key such as the arrow ESC [ A has no question mark, so neither end nor unfinished
            // is set and its bytes are kept one by one.
            size_t k = 2;
            if (k < from.size() && from[k] == '?') {
                ++k;
                while (k < from.size() && ((from[k] >= '0' && from[k] <= '9') || from[k] == ';'))
                    ++k;
                if (k == from.size())
                    unfinished = true;
                else if (from[k] == 'c')
                    end = k + 1;
            } else if (k == from.size()) {
                unfinished = true;
            }
        } else if (from.size() == 1 && from[0] == '\x1b') {
            // A lone ESC at the end may be the Escape key or the start of an answer; it is kept in
            // both cases.
            unfinished = true;
        }
        if (unfinished) {
            rest.append(from);
            break;
        }
        if (end != std::string_view::npos) {
            at += end;
            continue;
        }
        rest += bytes[at++];
    }
    return rest;
}

bool ask_terminal(int in_fd, int out_fd, std::string_view question, int timeout_ms,
                  const std::function<bool(std::string_view)>& answered, std::string& answers) {
    if (!isatty(in_fd)) return false;
    // A program in the background would be stopped by changing the terminal's modes.
    if (const pid_t foreground = tcgetpgrp(in_fd); foreground >= 0 && foreground != getpgrp())
        return false;
    // Raw mode as keys are read: no echo of the answers, and the terminal put back whatever ends
    // the program meanwhile (Ctrl+C, a signal, an answer that carries Ctrl+C).
    if (!terminal_enter_raw(in_fd)) return false;
    if (write_all(out_fd, question.data(), question.size())) {
        const int64_t end = monotonic_ms() + timeout_ms;
        // The test runs before the first read too, on whatever answers already holds. The time
        // left is worked out anew each round against a fixed end, so input trickling in does not
        // extend it: of 200 ms, after 150 ms poll gets 50.
        while (!answered(answers)) {
            const int64_t left = end - monotonic_ms();
            if (left <= 0) break;
            pollfd p{in_fd, POLLIN, 0};
            const int ready = poll(&p, 1, static_cast<int>(left));
            // A signal merely interrupts the wait; the next round goes on with the time still
            // left.
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0 || !(p.revents & POLLIN)) break;
            char buf[256];
            const ssize_t n = read(in_fd, buf, sizeof buf);
            if (n <= 0) break;
            answers.append(buf, static_cast<size_t>(n));
        }
    }
    terminal_restore();
    // True says the raw mode was entered and left again, not that an answer came: a failed write,
    // a timeout and the end of input end here too, and the caller judges by answers.
    return true;
}

bool query_direct_colour(int in_fd, int out_fd, int timeout_ms, QueryLeftOver* left_over) {
    std::string answers;
    QueryAnswer answer = QueryAnswer::Pending;
    // The test stores its verdict in answer, so the last one is still at hand after the wait. A
    // timeout leaves it Pending, which counts as no direct colour at the end.
    const bool asked = ask_terminal(
        in_fd, out_fd, kDirectColourQuery, timeout_ms,
        [&answer](std::string_view so_far) {
            answer = read_query_answers(so_far);
            return answer != QueryAnswer::Pending;
        },
        answers);
    if (!asked) return false;
    if (left_over) {
        left_over->typed += without_whole_answers(answers);
        // Without the attributes' answer, late answers may still arrive among the keys, and the
        // caller is told so. typed is added to, while this flag is overwritten.
        left_over->answers_to_come = attributes_answer_at(answers) == std::string_view::npos;
    }
    return answer == QueryAnswer::Direct;
}

}  // namespace qx
