// velaro's start-up as a user meets it: the built program, headless, on the virtual clock.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "pty_run.h"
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

TEST(VelaroStart, ARefusedValueWithControlsInItStaysOneLine) {
    for (const char* program : {"velaro", "tirsen"}) {
        // Given QX_VIDEO with a newline after a good value, and one with an escape sequence
        const struct {
            const char* value;
            const char* shown;
        } cases[] = {{"tty\n", "'tty\\n'"}, {"\x1b[2Jnone", "'\\x1b[2Jnone'"}};
        for (const auto& c : cases) {
            const auto r = run_program(program, {.env = {{"QX_VIDEO", c.value}}});
            // Then the refusal is one line, the value escaped
            EXPECT_EQ(r.status, 2) << program;
            EXPECT_EQ(r.err, std::string(program) + ": QX_VIDEO: unknown value " + c.shown +
                                 " (use sdl, tty or none)\n");
        }
    }
}

// velaro polls for a key between spiral passes. Once no key can ever come it would poll forever:
// 60 s of program time after the key source was used up, it ends as a program waiting in getch
// ends.
TEST(VelaroStart, EndsWithStatus3OnceNoKeyCanComeAndItHasPolledAMinute) {
    const std::string dir = qx::test::make_temp_dir();
    qx::test::write_file(dir + "/blob", std::string(14, 'x'));
    const std::string stdin_ended = "velaro: waiting for a key, but standard input has ended\n";
    const struct {
        const char* name;
        RunOptions options;
        std::string err;
    } cases[] = {
        {"standard input at its end", {}, stdin_ended},
        {"the one scripted key thrown away as type-ahead",
         {.env = {{"QX_KEYS", "0:a"}}},
         "velaro: waiting for a key, but the key script (QX_KEYS) has no more keys\n"},
        // Every byte of the file is type-ahead, read before the grid: it fits a keyboard buffer.
        {"a file of 14 keys on standard input",
         {.args = {"-c", "exec \"$0\" < blob", qx::test::bin_dir() + "/velaro"}, .cwd = dir},
         stdin_ended},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        const std::string trace = dir + "/trace.txt";
        std::filesystem::remove(trace);
        c.options.env["QX_TRACE"] = trace;
        c.options.timeout_s = 120;
        const auto r = run_program(c.options.args.empty() ? "velaro" : "/bin/sh", c.options);
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(r.err, c.err);
        // After the spiral has run a while: the last initgraph starts it at about 21 s.
        const auto lines = qx::test::read_lines(trace);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().substr(lines.back().find(' ') + 1), "exit 3");
        EXPECT_GE(std::stod(lines.back()), 60'000.0) << lines.back();
        EXPECT_EQ(events(trace, "initgraph").size(), 4u);
    }
}

// A key source with more keys than a PC's keyboard buffer held, endless ones among them: the
// type-ahead thrown away at the start is what the buffer held, the demo goes on through its
// stages, and the key that comes next ends it where it first looks for one, before the spiral.
TEST(VelaroStart, AKeySourceThatNeverRunsDryEndsTheTypeAheadAndThenTheDemo) {
    const std::string dir = qx::test::make_temp_dir();
    qx::test::write_file(dir + "/blob", std::string(1 << 20, 'x'));
    const std::string velaro = qx::test::bin_dir() + "/velaro";
    const struct {
        const char* name;
        const char* shell;               // $0 is velaro
        std::vector<std::string> cycle;  // the keys the source repeats, as traced
    } cases[] = {
        {"/dev/zero", "exec \"$0\" < /dev/zero", {"key 00"}},
        // velaro starts once the pipe holds what yes wrote first (kilobytes of it), not before
        // yes has written anything, as it might on a busy machine: its start would find no
        // type-ahead then.
        {"yes through a pipe",
         "yes 2>/dev/null | { read -r _; exec \"$0\"; }",
         {"key 79", "key 0a"}},
        {"a megabyte file", "exec \"$0\" < blob", {"key 78"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string trace = dir + "/trace.txt";
        std::filesystem::remove(trace);
        const auto r = run_program("/bin/sh", {.args = {"-c", c.shell, velaro},
                                               .env = {{"QX_TRACE", trace}},
                                               .cwd = dir,
                                               .timeout_s = 60});
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        // Each key the flush read, then the one that ended the demo, all of them the source's.
        std::vector<std::string> want;
        for (size_t i = 0; i < 16; ++i)
            want.push_back(c.cycle[i % c.cycle.size()]);
        EXPECT_EQ(events(trace, "key"), want);
        const auto lines = qx::test::read_lines(trace);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(events(trace, "initgraph").size(), 4u) << "the three banners were shown";
        EXPECT_EQ(lines.back().substr(lines.back().find(' ') + 1), "exit 0");
        // The flush ended before the grid's first pause.
        size_t first_delay = 0, last_flush_key = 0;
        for (size_t i = 0; i < lines.size(); ++i) {
            if (!first_delay && lines[i].find(" delay ") != std::string::npos) first_delay = i;
            if (lines[i].find(" key ") != std::string::npos && !first_delay) last_flush_key = i;
        }
        EXPECT_LT(last_flush_key, first_delay);
    }
}

// Keys typed in the terminal before velaro starts: a PC's buffer took no more than 15 of them,
// and the start throws those away, so however many were typed none is left to end the demo; the
// key typed once the spiral runs ends it.
TEST(VelaroStart, KeysTypedBeforeItStartsAreAllThrownAwayHoweverMany) {
    const std::string dir = qx::test::make_temp_dir();
    const std::string trace = dir + "/trace.txt";
    for (const size_t typed : {1, 15, 16, 100}) {
        SCOPED_TRACE(std::to_string(typed) + " keys typed");
        std::filesystem::remove(trace);
        std::filesystem::remove(dir + "/go");
        // Given keys typed into the terminal (and echoed by it) before velaro starts there
        qx::test::PtyRun run("/bin/sh", {{"QX_TRACE", trace}}, dir,
                             {"-c", "while [ ! -e go ]; do sleep 0.02; done; exec \"$0\"",
                              qx::test::bin_dir() + "/velaro"});
        run.type(std::string(typed, 'a'));
        ASSERT_TRUE(run.read_until(
            [&](const std::string& out) { return qx::test::count(out, "a") >= typed; }, 30));
        qx::test::write_file(dir + "/go", "");
        // When the last banner is over and the spiral runs, a key is typed
        run.read_until([&](const std::string&) { return events(trace, "initgraph").size() >= 4; });
        run.type("b");
        ASSERT_TRUE(run.finish());
        // Then the start threw away what the buffer held, and only the key typed later ended it
        qx::test::expect_ended(run, 0, 0);
        std::vector<std::string> want(std::min<size_t>(typed, 15), "key 61");
        want.push_back("key 62");
        EXPECT_EQ(events(trace, "key"), want);
        EXPECT_EQ(events(trace, "initgraph").size(), 4u);
    }
}

// Nothing named in the environment or found on disk may hold the start up.
TEST(VelaroStart, AFifoNeverBlocksTheStart) {
    const std::string dir = qx::test::make_temp_dir();
    // Given a FIFO that no process reads as the trace
    const std::string fifo = dir + "/trace.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    const auto refused = run_program("velaro", {.env = {{"QX_TRACE", fifo}}, .timeout_s = 30});
    // Then it is refused as a bad setting is
    ASSERT_FALSE(refused.timed_out);
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.err,
              "velaro: QX_TRACE: cannot open '" + fifo + "': a FIFO that no process reads\n");

    // Given a FIFO with a reader (the test keeps a writer of its own open meanwhile, so that
    // the reader sees the end only once velaro has gone too): the trace goes through it
    const int read_fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(read_fd, 0);
    const int keep_fd = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(keep_fd, 0);
    fcntl(read_fd, F_SETFL, 0);
    std::string read_back;
    std::thread reader([&] {
        char buf[4096];
        for (ssize_t n; (n = read(read_fd, buf, sizeof buf)) > 0;)
            read_back.append(buf, static_cast<size_t>(n));
    });
    const auto traced =
        run_program("velaro", {.env = {{"QX_TRACE", fifo}, {"QX_KEYS", "0:a,20000:b"}}});
    close(keep_fd);
    reader.join();
    close(read_fd);
    EXPECT_EQ(traced.status, 0) << traced.err;
    EXPECT_EQ(read_back.rfind("0.000 initgraph 11 0 0\n", 0), 0u);
    EXPECT_NE(read_back.find(" exit 0\n"), std::string::npos);

    // Given a FIFO in place of the driver file, beside a copy of velaro
    const std::string exe = dir + "/velaro";
    std::filesystem::copy_file(qx::test::bin_dir() + "/velaro", exe);
    ASSERT_EQ(mkfifo((dir + "/SVGA256.BGI").c_str(), 0644), 0);
    const std::string trace = dir + "/trace.txt";
    const auto r = run_program(
        exe, {.env = {{"QX_TRACE", trace}, {"QX_KEYS", "0:a"}}, .cwd = dir, .timeout_s = 30});
    // Then the driver file is missing (-3), and standard error says what stands in its place
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "\r\nBGI Error: Graphics not initialized (use 'initgraph')\r\n\r\n");
    EXPECT_EQ(r.err, "velaro: cannot use driver file SVGA256.BGI: a FIFO, not a file\n");
    EXPECT_EQ(events(trace, "initgraph"), std::vector<std::string>{"initgraph 11 0 -3"});
}

// A trace that cannot be written is said once; the program goes on, and is not ended by the
// file size limit's signal.
TEST(VelaroStart, ATraceThatCannotBeWrittenIsReportedOnce) {
    const std::string dir = qx::test::make_temp_dir();
    const struct {
        const char* name;
        std::string path;
        long long limit;
        std::string reason;
    } cases[] = {
        {"a full device", "/dev/full", -1, "No space left on device"},
        {"past the file size limit", dir + "/trace.txt", 4096, "File too large"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r =
            run_program("velaro", {.env = {{"QX_TRACE", c.path}, {"QX_KEYS", "0:a,20000:b"}},
                                   .file_size_limit = c.limit});
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "velaro: QX_TRACE: cannot write to '" + c.path + "': " + c.reason +
                             "; the trace ends here\n");
    }
    // The limited trace holds whole lines up to the limit
    const std::string kept = qx::test::read_file(dir + "/trace.txt");
    EXPECT_LE(kept.size(), 4096u);
    EXPECT_EQ(kept.rfind("0.000 initgraph 11 0 0\n", 0), 0u);
}

TEST(VelaroStart, AFifoWhoseReaderLeavesEndsTheTraceOnceAndTheRunGoesOn) {
    // Given a FIFO as the trace, whose reader takes the first lines and then goes away (a whole
    // run traces more than the FIFO holds, so velaro still has lines to write)
    const std::string dir = qx::test::make_temp_dir();
    const std::string fifo = dir + "/trace.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    const int read_fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(read_fd, 0);
    std::string first;
    RunOptions options{.env = {{"QX_TRACE", fifo}, {"QX_KEYS", "0:a,20000:b"}}};
    options.while_running = [&](int) {
        char buf[4096];
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (first.empty() && std::chrono::steady_clock::now() < end) {
            const ssize_t n = read(read_fd, buf, sizeof buf);
            if (n > 0) {
                first.assign(buf, static_cast<size_t>(n));
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        close(read_fd);
    };
    // When velaro runs the whole demo
    const auto r = run_program("velaro", options);
    // Then it runs to its end, the trace's end said once
    EXPECT_EQ(first.rfind("0.000 initgraph 11 0 0\n", 0), 0u);
    EXPECT_EQ(r.signal, 0) << "ended by signal " << r.signal;
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "velaro: QX_TRACE: cannot write to '" + fifo +
                         "': Broken pipe; the trace ends here\n");
}

TEST(VelaroStart, AWindowAskedForWithoutADisplayFallsBackToHeadless) {
    // Given the window asked for where no display can be reached
    const auto r = run_program("velaro", {.env = {{"QX_VIDEO", "sdl"},
                                                  {"DISPLAY", "<unset>"},
                                                  {"WAYLAND_DISPLAY", "<unset>"},
                                                  {"QX_KEYS", "0:a,20000:b"}}});
    // Then it says so and runs to its end headless, leaving nothing behind (a sanitizer build
    // checks for leaks here)
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("velaro: no window ("), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("velaro: standard output is not a terminal; running headless\n"),
              std::string::npos)
        << r.err;
}

TEST(VelaroStart, ATimeGivenTwiceInQxShotAtIsOneScreenshot) {
    const std::string dir = qx::test::make_temp_dir();
    const auto r = run_program("velaro", {.env = {{"QX_SHOT", dir},
                                                  {"QX_SHOT_AT", "1000,1000,1000.0,999.999"},
                                                  {"QX_KEYS", "0:a"}}});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_TRUE(std::filesystem::exists(dir + "/velaro-0001.png"));
    EXPECT_TRUE(std::filesystem::exists(dir + "/velaro-0002.png")) << "999.999 is another time";
    EXPECT_FALSE(std::filesystem::exists(dir + "/velaro-0003.png"));
}

}  // namespace

namespace {

// Started with standard output closed, a program must not take the trace file for its output.
// What a user set or gave, echoed in a refusal or a failure line, reaches the terminal neither
// as control bytes nor as a page of text: escaped as quoted values are, and cut past about 200
// bytes. The patchers' own message (bralto's "Fichero %s no existe...") keeps the whole name,
// as the program always printed it.
TEST(Start, ValuesInMessagesAreEscapedAndCutToALine) {
    const std::string long_value(100000, 'x');
    const auto cut = [](const std::string& value) { return value.substr(0, 197) + "..."; };
    const std::string long_path = "/tmp/" + long_value;
    const struct {
        const char* name;
        std::string program;
        std::map<std::string, std::string> env;
        std::vector<std::string> args;
        int status;
        std::vector<std::string> err_has;  // each on standard error (either of a pair, "|")
        std::string out;                   // "-": not looked at
    } cases[] = {
        {"a setting",
         "velaro",
         {{"QX_SPEED", long_value}},
         {},
         2,
         {"velaro: QX_SPEED: unknown value '" + cut(long_value) + "' (use period"},
         ""},
        {"the trace's name",
         "velaro",
         {{"QX_TRACE", long_path}},
         {},
         2,
         {"velaro: QX_TRACE: cannot open '" + cut(long_path) + "': File name too long\n"},
         ""},
        {"the serial device",
         "serie",
         {{"QX_COM2", long_value}},
         {},
         1,
         {"serie: " + cut(long_value) + ": File name too long\n"},
         "-"},
        {"dinero's file name",
         "dinero",
         {},
         {long_value},
         1,
         {"dinero: no se pudo abrir '" + cut(long_value) + "': File name too long\n"},
         "-"},
        {"bralto's file name",
         "bralto",
         {},
         {long_value},
         255,
         {"bralto: no se pudo abrir '" + cut(long_value) + "': File name too long\n"},
         "Fichero " + long_value + " no existe...\n\n"},
        {"the recording's name",
         "velaro",
         {{"QX_RECORD", "/nonexistent/\x1b[2J.gif"}, {"QX_KEYS", "0:a,20000:b"}},
         {},
         0,
         {"velaro: cannot record: /nonexistent/\\x1b[2J.gif: No such file or directory\n"},
         "-"},
        {"the screenshots' folder",
         "velaro",
         {{"QX_SHOT", "/nonexistent/\x1b]0;t\x07"},
          {"QX_SHOT_AT", "0"},
          {"QX_KEYS", "0:a,20000:b"}},
         {},
         0,
         {"velaro: screenshot: /nonexistent/\\x1b]0;t\\x07: No such file or directory\n"},
         "-"},
        {"DISPLAY",
         "velaro",
         {{"QX_VIDEO", "sdl"},
          {"DISPLAY", ":299\x1b[2J"},
          {"WAYLAND_DISPLAY", "<unset>"},
          {"SDL_VIDEODRIVER", "<unset>"},
          {"QX_KEYS", "0:a,20000:b"}},
         {},
         0,
         {"cannot reach the display :299\\x1b[2J); using the terminal\n|built without SDL"},
         "-"},
        {"SDL_VIDEODRIVER",
         "velaro",
         {{"QX_VIDEO", "sdl"},
          {"SDL_VIDEODRIVER", "no\x1b[2Jsuch"},
          {"DISPLAY", "<unset>"},
          {"WAYLAND_DISPLAY", "<unset>"},
          {"QX_KEYS", "0:a,20000:b"}},
         {},
         0,
         {"(no\\x1b[2Jsuch not available); using the terminal\n|built without SDL"},
         "-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunOptions options{.args = c.args, .env = c.env};
        options.env["ASAN_OPTIONS"] = "detect_leaks=0";  // SDL's own, when a window is tried
        const auto r = run_program(c.program, options);
        EXPECT_EQ(r.status, c.status) << r.err.substr(0, 400);
        for (const auto& part : c.err_has) {
            const size_t bar = part.find('|');
            const bool found =
                r.err.find(part.substr(0, bar)) != std::string::npos ||
                (bar != std::string::npos && r.err.find(part.substr(bar + 1)) != std::string::npos);
            EXPECT_TRUE(found) << part << "\nin: " << r.err.substr(0, 400);
        }
        if (c.out != "-") {
            EXPECT_TRUE(r.out == c.out) << r.out.substr(0, 400);
        }
        // No control byte but the line ends, and no line longer than a screen's few rows
        size_t line_start = 0;
        for (size_t i = 0; i < r.err.size(); ++i) {
            const auto b = static_cast<unsigned char>(r.err[i]);
            if (b == '\n') {
                EXPECT_LE(i - line_start, 320u) << r.err.substr(line_start, 400);
                line_start = i + 1;
            } else {
                EXPECT_TRUE(b >= 0x20 && b != 0x7f) << "byte " << int{b} << " at " << i;
            }
        }
    }
}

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
