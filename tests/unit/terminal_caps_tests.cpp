// What the terminal backend finds out about the terminal at start: repeats by TERM and GNU screen,
// direct colour from real compiled terminfo entries and from a terminal's answers, asked on a real
// pseudo-terminal that answers as a terminal would, or not at all.
#include "platform/display/tty/terminal_caps.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(TerminalCaps, RepeatsWhereTheTerminalAndEveryMultiplexerBetweenRepeatAscii) {
    const struct {
        const char* term;
        bool inside_screen;
        bool repeat;
    } cases[] = {
        {"xterm-256color", false, true},
        {"xterm", false, true},
        {"tmux-256color", false, true},
        {"foot", false, true},
        {"screen-256color", false, false},
        {"screen.xterm-256color", false, false},
        {"xterm-256color", true, false},  // GNU screen with TERM set over it
        {"linux", false, false},
        {"vt100", false, false},
        {"", false, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qx::knows_repeat(c.term, c.inside_screen), c.repeat)
            << c.term << (c.inside_screen ? " inside screen" : "");
}

// A terminfo folder of the test's own with entries compiled by the system's tic.
class TerminfoFixture : public testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("qx-terminfo-" + std::to_string(getpid()) + "-" +
                testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
        if (access("/usr/bin/tic", X_OK) != 0) GTEST_SKIP() << "no tic here";
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    // Compiles source (extended capabilities kept) into the folder; the entry's bytes.
    std::string compile(const std::string& name, const std::string& source) {
        const auto src = dir_ / (name + ".src");
        std::ofstream(src) << source;
        const std::string cmd = "TERMINFO='" + dir_.string() + "' /usr/bin/tic -x -o '" +
                                dir_.string() + "' '" + src.string() + "' >/dev/null 2>&1";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        std::ifstream in(dir_ / name.substr(0, 1) / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::filesystem::path dir_;
};

TEST_F(TerminfoFixture, DirectColourIsTheExtendedRgbOrTcCapability) {
    const std::string base = "am, cols#80, lines#24, colors#256, bel=^G, clear=\\E[H\\E[2J, ";
    const struct {
        const char* name;
        std::string caps;
        bool direct;
    } cases[] = {
        {"qx-plain", "", false},
        {"qx-rgbflag", "RGB, ", true},
        {"qx-tcflag", "Tc, ", true},
        {"qx-rgbnum", "RGB#8, ", true},
        {"qx-rgbstr", "RGB=8/8/8, ", true},
        {"qx-other", "AX, XT, Smulx=\\E[4:%p1%dm, ", false},
        // 32-bit numbers: the newer format
        {"qx-big", "colors#16777216, pairs#65536, RGB, ", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string entry =
            compile(c.name, std::string(c.name) + "|test, " + base + c.caps + "\n");
        ASSERT_FALSE(entry.empty());
        EXPECT_EQ(qx::terminfo_announces_direct_colour(entry), c.direct);
        // Cut short anywhere, it announces nothing (and reads nothing past its end)
        for (size_t cut = 0; cut < entry.size(); cut += 7)
            qx::terminfo_announces_direct_colour(std::string_view(entry).substr(0, cut));
    }
    // And the entry is found as the terminfo library finds it: TERMINFO first
    setenv("TERMINFO", dir_.c_str(), 1);
    EXPECT_TRUE(qx::terminfo_announces_direct_colour(qx::read_terminfo_entry("qx-rgbflag")));
    EXPECT_TRUE(qx::read_terminfo_entry("qx-missing").empty());
    EXPECT_TRUE(qx::read_terminfo_entry("../x/qx-rgbflag").empty());
    unsetenv("TERMINFO");
}

// A compiled entry built byte by byte: the names, `bools` standard booleans (all off), colors#256,
// bel (the one standard string), then the extended booleans named, all on. A zero byte follows the
// names and booleans when together they are odd, the strings' table when the entry so far is, and
// the extended booleans when they are.
std::string compiled_entry(const std::string& names, int bools, const std::string& bel,
                           const std::vector<std::string>& extended, bool wide_numbers) {
    std::string out;
    auto u16 = [&](int v) {
        out += static_cast<char>(v & 0xFF);
        out += static_cast<char>((v >> 8) & 0xFF);
    };
    auto number = [&](int v) {
        u16(v & 0xFFFF);
        if (wide_numbers) u16((v >> 16) & 0xFFFF);
    };
    const int name_bytes = static_cast<int>(names.size()) + 1;
    u16(wide_numbers ? 01036 : 0432);
    // colors is number 13, bel string 1
    for (const int v : {name_bytes, bools, 14, 2, static_cast<int>(bel.size()) + 1})
        u16(v);
    out += names + '\0';
    out.append(static_cast<size_t>(bools), '\0');
    if (out.size() % 2) out += '\0';
    for (int i = 0; i < 13; ++i)
        number(-1);
    number(256);
    u16(0xFFFF);
    u16(0);
    out += bel + '\0';
    if (out.size() % 2) out += '\0';
    std::string table;
    for (const auto& name : extended)
        table += name + '\0';
    const int count = static_cast<int>(extended.size());
    for (const int v : {count, 0, 0, count, static_cast<int>(table.size())})
        u16(v);
    out.append(static_cast<size_t>(count), '\1');
    if (out.size() % 2) out += '\0';
    for (int i = 0, at = 0; i < count; at += static_cast<int>(extended[i].size()) + 1, ++i)
        u16(at);
    return out + table;
}

// The reader steps over each padding byte exactly where the names and booleans, or the extended
// booleans, come to an odd length, and over none where they do not.
TEST(TerminalCaps, DirectColourIsFoundWhateverTheLengthsBeforeIt) {
    const std::string odd = "\x1b[2J", even = "\x07";  // 5 and 2 bytes with their zero
    const struct {
        const char* names;
        int bools;
        std::string bel;
        std::vector<std::string> extended;
        bool direct;
    } cases[] = {
        // The names with their zero byte and the booleans: 13, 15, 14, 16, 45, 45, 13, 18 bytes.
        {"qx|odd names", 0, odd, {"RGB"}, true},
        {"qx|even names", 1, even, {"RGB"}, true},
        {"qx|odd name", 2, odd, {"Tc"}, true},
        {"qx|odd names!", 2, even, {"Tc"}, true},
        {"qx-a|b", 38, odd, {"AX", "XT", "RGB"}, true},  // three extended booleans: a zero byte
        {"qx-a|bc", 37, even, {"AX", "RGB"}, true},
        {"qx|odd names", 0, odd, {"AX", "XT", "Su"}, false},
        {"qx|even names!", 3, odd, {"AX"}, false},
    };
    for (const auto& c : cases) {
        for (const bool wide : {false, true}) {
            const std::string entry = compiled_entry(c.names, c.bools, c.bel, c.extended, wide);
            SCOPED_TRACE(std::string(c.names) + " with " + std::to_string(c.bools) + " booleans" +
                         (wide ? ", 32-bit numbers" : "") + ": " + std::to_string(entry.size()) +
                         " bytes");
            EXPECT_EQ(qx::terminfo_announces_direct_colour(entry), c.direct);
        }
    }
}

// The entries of terminals that show direct colour, as the system has them (where it has them).
TEST(TerminalCaps, TheSystemsDirectColourEntriesAnnounceIt) {
    const char* saved = std::getenv("TERMINFO");
    const std::string terminfo = saved ? saved : "";
    unsetenv("TERMINFO");
    int found = 0;
    for (const char* term : {"tmux-direct", "foot-direct", "st-direct", "xterm-kitty",
                             "xterm-direct", "alacritty-direct", "konsole-direct"}) {
        const std::string entry = qx::read_terminfo_entry(term);
        if (entry.empty()) continue;
        ++found;
        EXPECT_TRUE(qx::terminfo_announces_direct_colour(entry)) << term;
    }
    for (const char* term : {"xterm-256color", "tmux-256color", "screen-256color", "linux"}) {
        const std::string entry = qx::read_terminfo_entry(term);
        if (!entry.empty()) {
            EXPECT_FALSE(qx::terminfo_announces_direct_colour(entry)) << term;
        }
    }
    if (saved) setenv("TERMINFO", terminfo.c_str(), 1);
    if (found == 0) GTEST_SKIP() << "no direct-colour terminfo entries on this system";
}

TEST(TerminalCaps, AnswersSayWhetherTheColourWasKept) {
    using qx::QueryAnswer;
    const std::string da = "\x1b[?64;1;2;6;22c";
    const struct {
        const char* name;
        std::string answers;
        QueryAnswer answer;
    } cases[] = {
        {"xterm: sub-parameters", "\x1bP1$r0;48:2::1:2:3m\x1b\\" + da, QueryAnswer::Direct},
        {"parameters", "\x1bP1$r0;48;2;1;2;3m\x1b\\" + da, QueryAnswer::Direct},
        {"a colour space given", "\x1bP1$r48:2:0:1:2:3m\x1b\\" + da, QueryAnswer::Direct},
        {"reduced to the palette", "\x1bP1$r0;48;5;16m\x1b\\" + da, QueryAnswer::NotDirect},
        {"another colour", "\x1bP1$r0;48;2;0;0;0m\x1b\\" + da, QueryAnswer::NotDirect},
        {"the foreground, not the background", "\x1bP1$r38;2;1;2;3m\x1b\\" + da,
         QueryAnswer::NotDirect},
        {"request refused", "\x1bP0$r\x1b\\" + da, QueryAnswer::NotDirect},
        {"no rendition answer (tmux, screen)", "\x1b[?1;2c", QueryAnswer::NotDirect},
        {"the attributes still to come", "\x1bP1$r0;48:2::1:2:3m\x1b\\", QueryAnswer::Pending},
        {"nothing yet", "", QueryAnswer::Pending},
        {"endless noise", std::string(2000, 'x'), QueryAnswer::NotDirect},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qx::read_query_answers(c.answers), c.answer) << c.name;
}

// A pseudo-terminal whose far side answers the query as told, after a delay.
struct AnsweringTerminal {
    int master = -1, slave = -1;
    AnsweringTerminal() { EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0); }
    ~AnsweringTerminal() { close(master), close(slave); }
    // Reads what the program wrote until the query is complete, then answers; the bytes read.
    std::string answer(const std::string& reply, int delay_ms) {
        std::string got;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (got.find(qx::kDirectColourQuery) == std::string::npos &&
               std::chrono::steady_clock::now() < end) {
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 50) > 0) {
                char buf[256];
                const ssize_t n = read(master, buf, sizeof buf);
                if (n > 0) got.append(buf, static_cast<size_t>(n));
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        if (!reply.empty() && write(master, reply.data(), reply.size()) < 0) got += "(failed)";
        return got;
    }
    std::string drain() {
        std::string got;
        pollfd p{master, POLLIN, 0};
        while (poll(&p, 1, 100) > 0) {
            char buf[256];
            const ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, static_cast<size_t>(n));
        }
        return got;
    }
};

TEST(TerminalCaps, TheQueryWaitsAtMostItsTimeOutAndNothingShowsOrStays) {
    const std::string xterm = "\x1bP1$r0;48:2::1:2:3m\x1b\\\x1b[?64;1;2c";
    const struct {
        const char* name;
        std::string reply;
        int delay_ms;
        bool direct;
    } cases[] = {
        {"a terminal with direct colour", xterm, 20, true},
        {"one without", "\x1bP1$r0;48;5;16m\x1b\\\x1b[?64;1;2c", 20, false},
        {"one that answers only the attributes", "\x1b[?1;2c", 20, false},
        {"one that answers nothing", "", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Given a terminal in line mode with echo, the program on its slave side
        AnsweringTerminal t;
        termios before{};
        ASSERT_EQ(tcgetattr(t.slave, &before), 0);
        ASSERT_TRUE(before.c_lflag & ECHO);
        // When the program asks, with a time-out of 500 ms
        std::string seen;
        std::thread far([&] { seen = t.answer(c.reply, c.delay_ms); });
        const auto start = std::chrono::steady_clock::now();
        const bool direct = qx::query_direct_colour(t.slave, t.slave, 500);
        const auto took = std::chrono::steady_clock::now() - start;
        far.join();
        // Then it says what the answer says, having waited no longer than the time-out (and,
        // with an answer, not for it)
        EXPECT_EQ(direct, c.direct);
        EXPECT_LT(took, std::chrono::milliseconds(c.reply.empty() ? 2000 : 450));
        EXPECT_GE(took, std::chrono::milliseconds(c.reply.empty() ? 450 : 0));
        // And the answer was not echoed onto the screen, the program has none of it left to
        // read as keys, and the terminal's modes are as before
        EXPECT_EQ(seen, std::string(qx::kDirectColourQuery));
        EXPECT_EQ(t.drain(), "");
        char left[64];
        fcntl(t.slave, F_SETFL, O_NONBLOCK);
        EXPECT_LE(read(t.slave, left, sizeof left), 0);
        termios after{};
        ASSERT_EQ(tcgetattr(t.slave, &after), 0);
        EXPECT_EQ(after.c_lflag, before.c_lflag);
    }
}

}  // namespace

namespace {

TEST(TerminalCaps, WhatIsNoWholeAnswerIsKeptInOrder) {
    const std::string report = "\x1bP1$r0;48:2::1:2:3m\x1b\\";
    const std::string da = "\x1b[?64;1;2c";
    const struct {
        const char* name;
        std::string bytes;
        std::string kept;
    } cases[] = {
        {"the answers alone", report + da, ""},
        {"keys before, between and after", "ab" + report + "c" + da + "d", "abcd"},
        {"a refusal ended by BEL", "\x1bP0$r\a" + da, ""},
        {"keys with sequences of their own", "\x1b[A" + report + "\x1bOP" + da + "\x1b",
         "\x1b[A\x1bOP\x1b"},
        {"an answer still coming", "x" + report + "\x1bP1$r0;4", "x\x1bP1$r0;4"},
        {"the attributes still coming", "x" + report + "\x1b[?64;1", "x\x1b[?64;1"},
        {"Alt+P and a key", "\x1bPz" + da, "\x1bPz"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qx::without_whole_answers(c.bytes), c.kept) << c.name;
}

TEST(TerminalCaps, KeysReadWhileWaitingForTheAnswersAreHandedOnInOrder) {
    const std::string xterm = "\x1bP1$r0;48:2::1:2:3m\x1b\\\x1b[?64;1;2c";
    const struct {
        const char* name;
        std::string before;  // typed before the question
        std::string reply;   // the far side's, keys among the answers
        std::string typed;
    } cases[] = {
        {"a key typed before", "a", xterm, "a"},
        {"keys before and among the answers", "ab", "c\x1bP1$r0;48:2::1:2:3m\x1b\\d\x1b[?64;1;2c",
         "abcd"},
        {"an answer cut short by the time-out", "", "\x1bP1$r0;48:2::1:2", "\x1bP1$r0;48:2::1:2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Given keys typed into a terminal in line mode, before the program asks
        AnsweringTerminal t;
        ASSERT_EQ(write(t.master, c.before.data(), c.before.size()),
                  static_cast<ssize_t>(c.before.size()));
        // When the program asks, and the far side answers
        std::thread far([&] { t.answer(c.reply, 20); });
        qx::QueryLeftOver left;
        qx::query_direct_colour(t.slave, t.slave, 500, &left);
        far.join();
        // Then the keys are handed on as they came, with what came of an answer not yet whole,
        // and answers are looked for later where the last did not come
        EXPECT_EQ(left.typed, c.typed);
        EXPECT_EQ(left.answers_to_come, c.reply.find("c") == std::string::npos);
    }
}

}  // namespace
