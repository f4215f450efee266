// velaro's start-up as a user meets it: the built program, headless, on the virtual clock.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "run.h"

namespace {

using qx::test::run_program;
using qx::test::RunOptions;

std::vector<std::string> events(const std::string& trace, const std::string& name) {
    std::vector<std::string> out;
    for (const auto& line : qx::test::read_lines(trace)) {
        const auto space = line.find(' ');
        if (line.compare(space + 1, name.size(), name) == 0) out.push_back(line.substr(space + 1));
    }
    return out;
}

TEST(VelaroStart, StartsTheUserDriverInMode0FourTimes) {
    const std::string dir = qx::test::make_temp_dir();
    const std::string trace = dir + "/trace.txt";
    const auto r = run_program(
        "velaro", {.env = {{"QX_TRACE", trace}, {"QX_KEYS", "0:a,0:b,20000:c,20000:d"}}});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "") << "the demo prints nothing";
    const auto lines = qx::test::read_lines(trace);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "0.000 initgraph 11 0 0");
    EXPECT_EQ(events(trace, "initgraph"), std::vector<std::string>(4, "initgraph 11 0 0"));
    // The type-ahead (a, b) is read and thrown away at once; of the two keys typed later exactly
    // one (c) is read, after a whole spiral pass; d stays unread.
    EXPECT_EQ(events(trace, "key"), (std::vector<std::string>{"key 61", "key 62", "key 63"}));
    EXPECT_EQ(lines.back().substr(lines.back().find(' ') + 1), "exit 0");
    EXPECT_EQ(events(trace, "closegraph").size(), 4u);
    std::filesystem::remove_all(dir);
}

// A copy of the program in a folder of its own, started from there: SVGA256.BGI is in neither, or
// a broken one is in the current folder. Standard output has the graphics library's error alone;
// standard error says why in one line.
TEST(VelaroStart, WithoutAUsableDriverFileEndsWithTheGraphicsErrorAndSaysWhy) {
    const struct {
        const char* name;
        std::string driver_file;  // in the current folder; empty: none
        int result;
        std::string why;  // empty: not found
    } cases[] = {
        {"missing", "", -3, ""},
        {"not a driver file", "MZ", -4,
         "velaro: cannot use driver file SVGA256.BGI: not a qx driver file (bad signature)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = qx::test::make_temp_dir();
        const std::string exe = dir + "/velaro";
        std::filesystem::copy_file(qx::test::bin_dir() + "/velaro", exe);
        if (!c.driver_file.empty()) qx::test::write_file(dir + "/SVGA256.BGI", c.driver_file);
        const std::string trace = dir + "/trace.txt";
        const auto r =
            run_program(exe, {.env = {{"QX_TRACE", trace}, {"QX_KEYS", "0:a"}}, .cwd = dir});
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, "\r\nBGI Error: Graphics not initialized (use 'initgraph')\r\n\r\n");
        EXPECT_EQ(r.err, c.why.empty()
                             ? qx::test::driver_not_found_line("velaro", "SVGA256.BGI", dir)
                             : c.why);
        const auto lines = qx::test::read_lines(trace);
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], "0.000 initgraph 11 0 " + std::to_string(c.result));
        EXPECT_EQ(lines[1], "0.000 exit 255");
        std::filesystem::remove_all(dir);
    }
}

TEST(VelaroStart, MalformedSettingsAreRefusedBeforeAnything) {
    const struct {
        const char* name;
        const char* value;
    } cases[] = {{"QX_VIDEO", "x11"},  {"QX_KEYS", "10:bogus"}, {"QX_CLOCK", "sundial"},
                 {"QX_SPEED", "warp"}, {"QX_SHOT_AT", "soon"},  {"QX_CHARSET", "ebcdic"},
                 {"QX_PORTS", "maybe"}};
    for (const auto& c : cases) {
        const std::string dir = qx::test::make_temp_dir();
        const auto r =
            run_program("velaro", {.env = {{c.name, c.value}, {"QX_TRACE", dir + "/trace.txt"}}});
        EXPECT_EQ(r.status, 2) << c.name;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.err.rfind(std::string("velaro: ") + c.name + ": ", 0), 0u)
            << "the line names the program, then the setting: " << r.err;
        EXPECT_NE(r.err.find(c.value), std::string::npos) << r.err;
        EXPECT_FALSE(std::filesystem::exists(dir + "/trace.txt")) << "nothing ran";
        std::filesystem::remove_all(dir);
    }
}

}  // namespace

namespace {

// Started with standard output closed, a program must not take the trace file for its output.
TEST(Start, AClosedStandardOutputNeverLandsInTheTrace) {
    const std::string dir = qx::test::make_temp_dir();
    const std::string trace = dir + "/trace.txt";
    const auto r = run_program(
        "/bin/sh", {.args = {"-c", "exec \"$0\" 378 >&-", qx::test::bin_dir() + "/kobrel"},
                    .env = {{"QX_TRACE", trace}, {"QX_PORTS", "sim"}},
                    .stdin_data = "a\x1b"});
    EXPECT_EQ(r.status, 0) << r.err;
    const auto lines = qx::test::read_lines(trace);
    ASSERT_FALSE(lines.empty());
    for (const auto& line : lines)
        EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(line[0])))
            << "not a trace line: " << line;
    EXPECT_EQ(lines.back().substr(lines.back().find(' ') + 1), "exit 0");
    std::filesystem::remove_all(dir);
}

}  // namespace

namespace {

// The programs' rand is their own, never a symbol of the process: a library that calls rand gets
// the C library's and leaves the programs' fixed sequence where it was.
TEST(Start, RandStaysInsideEachProgram) {
    for (const char* program : {"velaro", "tirsen", "kobrel", "serie"}) {
        const std::string exe = qx::test::bin_dir() + "/" + program;
        const auto dynamic = run_program("/usr/bin/nm", {.args = {"-D", "--defined-only", exe}});
        ASSERT_EQ(dynamic.status, 0) << dynamic.err;
        const auto all = run_program("/usr/bin/nm", {.args = {exe}});
        ASSERT_EQ(all.status, 0) << all.err;
        EXPECT_EQ(dynamic.out.find(" rand\n"), std::string::npos) << program << " exports rand";
        const bool own = all.out.find(" t rand\n") != std::string::npos ||
                         all.out.find(" T rand\n") != std::string::npos;
        EXPECT_TRUE(own) << program << " has no rand of its own";
    }
}

}  // namespace
