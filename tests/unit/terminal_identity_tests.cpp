// Who the terminal says it is: the answers of terminals as they come (recorded from a real xterm,
// and what a terminal that says nothing sends), whether a terminal of each kind gets repeats, and
// which terminfo entries erase in the background colour.
#include "platform/display/tty/terminal_identity.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/display/tty/terminal_caps.h"

namespace {

constexpr const char* kXtermAttributes = "\x1b[?64;1;2;6;9;15;16;17;18;21;22;28c";

TEST(TerminalIdentity, AnswersSayWhoTheTerminalIsAndWhetherItsEntryHasRgb) {
    const struct {
        const char* name;
        std::string answers;
        bool answered;
        const char* version;
        bool rgb;
    } cases[] = {
        // xterm 379 as it answers by default: its version, no terminfo answer
        {"xterm", std::string("\x1bP>|XTerm(379)\x1b\\") + kXtermAttributes, true, "XTerm(379)",
         false},
        // xterm with its terminfo answers allowed, named xterm-direct (-tn): RGB=8
        {"xterm-direct",
         std::string("\x1bP>|XTerm(379)\x1b\\\x1bP1+r524742=38\x1b\\") + kXtermAttributes, true,
         "XTerm(379)", true},
        // an entry without RGB
        {"no RGB", std::string("\x1bP>|XTerm(379)\x1b\\\x1bP0+r524742\x1b\\") + kXtermAttributes,
         true, "XTerm(379)", false},
        // a terminal that answers only the attributes (mosh's does)
        {"attributes only", "\x1b[?62c", true, "", false},
        // answers still on their way
        {"the version only so far", "\x1bP>|XTerm(379)\x1b\\", false, "XTerm(379)", false},
        {"nothing yet", "", false, "", false},
        // a version cut short is no version
        {"a version cut short", "\x1bP>|XTer\x1b[?62c", true, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const qx::TerminalIdentity id = qx::read_identity_answers(c.answers);
        EXPECT_EQ(id.answered, c.answered);
        if (!c.answered) continue;
        EXPECT_EQ(id.version, c.version);
        EXPECT_EQ(id.rgb, c.rgb);
    }
    // More than any answer holds, with no attributes among it: given up on
    EXPECT_TRUE(qx::read_identity_answers(std::string(2000, 'x')).answered);
}

TEST(TerminalIdentity, RepeatsOnlyWhereTheTerminalIsKnownToRepeat) {
    qx::TerminalIdentity xterm;
    xterm.answered = true;
    xterm.version = "XTerm(379)";
    qx::TerminalIdentity silent;  // mosh's, or nobody's
    silent.answered = true;
    const struct {
        const char* term;
        bool inside_screen, in_tmux;
        const qx::TerminalIdentity& id;
        bool repeats;
    } cases[] = {
        {"xterm", false, false, xterm, true},
        {"xterm-256color", false, false, xterm, true},
        // TERM=xterm from a terminal that says nothing: mosh's sets it, and repeats nothing
        {"xterm", false, false, silent, false},
        {"xterm-256color", false, false, silent, false},
        // tmux repeats whatever TERM it was given
        {"xterm-256color", false, true, silent, true},
        {"tmux-256color", false, true, silent, true},
        // a TERM of a terminal's own names it
        {"foot", false, false, silent, true},
        {"alacritty", false, false, silent, true},
        // GNU screen, and the terminals not known to repeat
        {"screen-256color", true, false, xterm, false},
        {"xterm", true, false, xterm, false},
        {"linux", false, false, silent, false},
        {"vt100", false, false, silent, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.term) + (c.inside_screen ? " in screen" : "") +
                     (c.in_tmux ? " in tmux" : "") + " saying '" + c.id.version + "'");
        EXPECT_EQ(qx::honours_repeat(c.term, c.inside_screen, c.in_tmux, c.id), c.repeats);
    }
    // Asked where TERM leaves it open or direct colour is not known, never in screen or on the
    // Linux console
    EXPECT_TRUE(qx::identity_needed("xterm-256color", false, false, true));
    EXPECT_FALSE(qx::identity_needed("xterm-256color", false, true, true));
    EXPECT_TRUE(qx::identity_needed("tmux-256color", false, true, false));
    EXPECT_FALSE(qx::identity_needed("foot", false, false, true));
    EXPECT_FALSE(qx::identity_needed("screen", true, false, false));
    EXPECT_FALSE(qx::identity_needed("linux", false, false, false));
}

TEST(TerminalIdentity, TheEntriesThatEraseInTheBackgroundColour) {
    // The system's own entries (ncurses-base has them all)
    const struct {
        const char* term;
        bool bce;
    } cases[] = {{"xterm", true},
                 {"xterm-256color", true},
                 {"linux", true},
                 {"screen", false},
                 {"vt100", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.term);
        const std::string entry = qx::read_terminfo_entry(c.term);
        if (entry.empty()) GTEST_SKIP() << "no terminfo entry for " << c.term << " here";
        EXPECT_EQ(qx::terminfo_erases_in_background(entry), c.bce);
    }
    EXPECT_FALSE(qx::terminfo_erases_in_background(""));
    EXPECT_FALSE(qx::terminfo_erases_in_background(std::string("\x1a\x01\x05\x00", 4)));
}

}  // namespace
