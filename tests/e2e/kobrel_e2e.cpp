// kobrel as a user meets it: the built program on the simulated port space, keys from a script or
// a pipe, standard output compared byte for byte in code page 437.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "kobrel_texts.h"
#include "run.h"

namespace {

using namespace std::string_literals;

const std::string& kBanner = qx::test::kKobrelBanner;
using qx::test::kobrel_send_header;
using qx::test::kobrel_toggle_header;

struct KobrelRun {
    int status = -1;
    std::string out, err;
    std::vector<std::string> events;  // trace lines without their times
    std::vector<std::string> ports;   // only the outp and inp lines
};

KobrelRun run_kobrel(const std::vector<std::string>& args, const std::string& keys,
                     const std::string& stdin_data = "", const std::string& charset = "cp437") {
    const std::string dir = qx::test::make_temp_dir();
    const std::string trace = dir + "/trace.txt";
    std::map<std::string, std::string> env = {
        {"QX_TRACE", trace}, {"QX_CHARSET", charset}, {"QX_PORTS", "sim"}};
    if (!keys.empty()) env["QX_KEYS"] = keys;
    const auto r = qx::test::run_program(
        "kobrel", {.args = args, .env = env, .stdin_data = stdin_data, .timeout_s = 30});
    KobrelRun run{r.status, r.out, r.err, {}, {}};
    for (const auto& line : qx::test::read_lines(trace)) {
        const std::string event = line.substr(line.find(' ') + 1);
        run.events.push_back(event);
        if (event.starts_with("outp ") || event.starts_with("inp ")) run.ports.push_back(event);
    }
    return run;
}

TEST(Kobrel, PrintsExactlyWhatEachModeShows) {
    const struct {
        const char* name;
        std::vector<std::string> args;
        const char* keys;
        std::string out;
        std::vector<std::string> ports;
    } cases[] = {
        {"no arguments: banner only, no key awaited", {}, "", kBanner, {}},
        {"one argument: toggle, the write before each text",
         {"378"},
         "0:a,1:b,2:c,3:esc",
         kBanner + kobrel_toggle_header("378") + "\nSend: 0xFF\nSend: 0\nSend: 0xFF",
         {"outp 0378 ff", "outp 0378 00", "outp 0378 ff"}},
        {"378 0: send and receive with port 0 read, never written",
         {"378", "0"},
         "0:a,1:b,2:esc",
         kBanner + kobrel_send_header("378", "0") + "\nSend: 61 (a) and Receive: FFFF (\xFF)" +
             "\nSend: 62 (b) and Receive: FFFF (\xFF)",
         {"outp 0378 61", "inp 0000 ff", "outp 0378 62", "inp 0000 ff"}},
        {"three arguments: toggle on the first, the rest unused",
         {"378", "379", "1"},
         "0:x,1:y,2:esc",
         kBanner + kobrel_toggle_header("378") + "\nSend: 0xFF\nSend: 0",
         {"outp 0378 ff", "outp 0378 00"}},
        {"ESC first in send and receive",
         {"378", "379"},
         "0:esc",
         kBanner + kobrel_send_header("378", "379"),
         {}},
        {"ESC first in toggle", {"378"}, "0:esc", kBanner + kobrel_toggle_header("378"), {}},
        {"0xE0 sign-widened; an unwritten port reads 0xFF",
         {"378", "379"},
         "0:0xe0,1:esc",
         kBanner + kobrel_send_header("378", "379") +
             "\nSend: FFE0 (\xE0) and Receive: FFFF (\xFF)",
         {"outp 0378 e0", "inp 0379 ff"}},
        {"an extended key is two sends, 0 then its scan code; a port reads back its latch",
         {"3f8", "3f8"},
         "0:right,1:esc",
         kBanner + kobrel_send_header("3F8", "3F8") + "\nSend: 0 (\0) and Receive: 0 (\0)"s +
             "\nSend: 4D (M) and Receive: 4D (M)",
         {"outp 03f8 00", "inp 03f8 00", "outp 03f8 4d", "inp 03f8 4d"}},
        {"prefixed and four-digit numbers",
         {"0xFFFF", "0X0"},
         "0:1,1:esc",
         kBanner + kobrel_send_header("FFFF", "0") + "\nSend: 31 (1) and Receive: FFFF (\xFF)",
         {"outp ffff 31", "inp 0000 ff"}},
    };
    for (const auto& c : cases) {
        const KobrelRun r = run_kobrel(c.args, c.keys);
        EXPECT_EQ(r.status, 0) << c.name << "\n" << r.err;
        EXPECT_EQ(r.out, c.out) << c.name;
        EXPECT_EQ(r.err, "") << c.name;
        EXPECT_EQ(r.ports, c.ports) << c.name;
    }
}

// In the default UTF-8 a byte is shown as its glyph, control bytes included: a key or a port's
// byte never reaches the terminal as a command.
TEST(Kobrel, ShowsControlBytesAsTheirGlyphsInUtf8) {
    const struct {
        const char* key;
        std::string shown;
    } cases[] = {
        {"0x0c", "\nSend: C (\u2640) and Receive: C (\u2640)"},        // form feed
        {"0x1c", "\nSend: 1C (\u221F) and Receive: 1C (\u221F)"},      // Ctrl+backslash
        {"0x7f", "\nSend: 7F (\u2302) and Receive: 7F (\u2302)"},      // DEL
        {"0x9b", "\nSend: FF9B (\u00A2) and Receive: FF9B (\u00A2)"},  // ¢, not a C1 control
        {"0xff", "\nSend: FFFF (\u00A0) and Receive: FFFF (\u00A0)"},  // no-break space
        // An extended key: its 0 shows as the blank it was on the screen, not as a NUL
        {"up", "\nSend: 0 ( ) and Receive: 0 ( )\nSend: 48 (H) and Receive: 48 (H)"},
        {"bs", "\nSend: 8 (\b) and Receive: 8 (\b)"},  // the console acted on backspace
    };
    for (const auto& c : cases) {
        const KobrelRun r = run_kobrel({"3f8", "3f8"}, "0:"s + c.key + ",1:esc", "", "utf-8");
        EXPECT_EQ(r.status, 0) << c.key << "\n" << r.err;
        EXPECT_EQ(r.out, kBanner + kobrel_send_header("3F8", "3F8") + c.shown) << c.key;
    }
}

TEST(Kobrel, KeysFromAPipeWorkAsScriptedOnes) {
    const KobrelRun r = run_kobrel({"378", "378"}, "",
                                   "ab\x1b"
                                   "cd");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kBanner + kobrel_send_header("378", "378") +
                         "\nSend: 61 (a) and Receive: 61 (a)" +
                         "\nSend: 62 (b) and Receive: 62 (b)")
        << "keys after ESC stay unread";
}

TEST(Kobrel, TraceShowsEachWriteFollowedAtOnceByItsReadAndNeverAnEsc) {
    const KobrelRun r = run_kobrel({"378", "379"}, "0:a,5:esc,6:b");
    const std::vector<std::string> expected = {"key 61", "outp 0378 61", "inp 0379 ff", "key 1b",
                                               "exit 0"};
    EXPECT_EQ(r.events, expected);
}

TEST(Kobrel, RefusesAMalformedPortNumberBeforeTouchingAnyPort) {
    const struct {
        std::vector<std::string> args;
        std::string bad;  // as the refusal shows it
    } cases[] = {
        {{"zz"}, "zz"},                // not hexadecimal at all
        {{"3f8q"}, "3f8q"},            // trailing garbage
        {{"12345"}, "12345"},          // above FFFF
        {{"0x12345"}, "0x12345"},      //
        {{"000012345"}, "000012345"},  // above FFFF however it is written
        {{""}, ""},
        {{"0x"}, "0x"},  // a prefix without digits
        {{"-1"}, "-1"},  // signs and spaces the C conversion would accept
        {{"+378"}, "+378"},
        {{" 378"}, " 378"},
        {{"378", "zz"}, "zz"},  // with two ports the second is read too
        {{"zz", "378"}, "zz"},  // the first fault is named
        // Shown with C-style escapes: the refusal stays one line and drives no terminal.
        {{"378\n"}, "378\\n"},
        {{"\x1b[2J"}, "\\x1b[2J"},
        // A hundred kilobytes: cut to a line that can be read.
        {{std::string(100000, '1')}, std::string(197, '1') + "..."},
    };
    for (const auto& c : cases) {
        const KobrelRun r = run_kobrel(c.args, "0:a,1:b,2:esc");
        EXPECT_EQ(r.status, 2) << "'" << c.bad << "'";
        EXPECT_EQ(r.out, kBanner) << "'" << c.bad << "'";
        EXPECT_EQ(r.err,
                  "kobrel: '"s + c.bad +
                      "' is not a port number (hexadecimal 0 to FFFF, optionally after 0x)\n");
        EXPECT_TRUE(r.ports.empty()) << "'" << c.bad << "'";
    }
}

// What the hexadecimal conversion reads as one port, with nothing left over, is that port.
TEST(Kobrel, AcceptsEveryWayOfWritingAPort) {
    const struct {
        std::vector<std::string> args;
        std::string header;
        std::vector<std::string> ports;  // the first key's
    } cases[] = {
        {{"0000378"}, kobrel_toggle_header("378"), {"outp 0378 ff"}},
        {{"0x0000378"}, kobrel_toggle_header("378"), {"outp 0378 ff"}},
        {{"000000000000000000000000ffff"}, kobrel_toggle_header("FFFF"), {"outp ffff ff"}},
        {{"0"}, kobrel_toggle_header("0"), {"outp 0000 ff"}},
        {{"0X3F8", "00379"}, kobrel_send_header("3F8", "379"), {"outp 03f8 61", "inp 0379 ff"}},
    };
    for (const auto& c : cases) {
        const KobrelRun r = run_kobrel(c.args, "0:a,1:esc");
        EXPECT_EQ(r.status, 0) << c.args[0] << "\n" << r.err;
        EXPECT_TRUE(r.out.starts_with(kBanner + c.header)) << c.args[0] << ": " << r.out;
        EXPECT_EQ(r.ports, c.ports) << c.args[0];
    }
}

// Only the ports the mode uses are read: with one argument, or three and more, the first.
TEST(Kobrel, ArgumentsTheModeDoesNotUseAreNotChecked) {
    const std::vector<std::string> cases[] = {
        {"378", "zz", "1"},
        {"378", "1", "zz", ""},
        {"378", "", ""},
    };
    for (const auto& args : cases) {
        const KobrelRun r = run_kobrel(args, "0:a,1:esc");
        EXPECT_EQ(r.status, 0) << args[1] << " " << args[2] << "\n" << r.err;
        EXPECT_EQ(r.out, kBanner + kobrel_toggle_header("378") + "\nSend: 0xFF");
        EXPECT_EQ(r.ports, std::vector<std::string>{"outp 0378 ff"});
    }
}

// Direct access from a process that cannot have it: CAP_SYS_RAWIO is taken out of the bounding
// set (on a kernel without port access the request fails all the same). The keys are only ESC,
// so that even a run that were granted access would touch no port.
TEST(Kobrel, DirectAccessRefusedNamesThePortAndTheCauseAndWritesNothing) {
    const char* setpriv = "/usr/bin/setpriv";
    if (access(setpriv, X_OK) != 0) GTEST_SKIP() << "setpriv is not installed";
    const std::string dir = qx::test::make_temp_dir();
    const std::string trace = dir + "/trace.txt";
    const std::map<std::string, std::string> env = {
        {"QX_TRACE", trace}, {"QX_CHARSET", "cp437"}, {"QX_PORTS", "direct"}, {"QX_KEYS", "0:esc"}};
    const std::string kobrel = qx::test::bin_dir() + "/kobrel";
    const auto probe = qx::test::run_program(
        setpriv, {.args = {"--bounding-set=-sys_rawio", "--inh-caps=-all", "/bin/true"}});
    if (probe.status != 0) GTEST_SKIP() << "cannot drop CAP_SYS_RAWIO here: " << probe.err;

    const auto r = qx::test::run_program(
        setpriv, {.args = {"--bounding-set=-sys_rawio", "--inh-caps=-all", kobrel, "378", "379"},
                  .env = env});

    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, kBanner) << "no header: the refusal comes first";
    const bool eperm = r.err ==
                       "kobrel: no access to port 378: not permitted (EPERM): run as root or "
                       "with CAP_SYS_RAWIO, or the kernel is locked down\n";
    const bool enosys =
        r.err == "kobrel: no access to port 378: the kernel offers no I/O port access (ENOSYS)\n";
    EXPECT_TRUE(eperm || enosys) << r.err;
    for (const auto& line : qx::test::read_lines(trace)) {
        EXPECT_EQ(line.find(" outp "), std::string::npos) << line;
        EXPECT_EQ(line.find(" key "), std::string::npos) << "no key awaited: " << line;
    }
}

// A live session over pipes: each text must have arrived before kobrel waits for the next key,
// even though its standard output is not a terminal.
class KobrelSession : public ::testing::Test {
protected:
    void SetUp() override {
        int in[2] = {-1, -1}, out[2] = {-1, -1};
        ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
        ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
        const std::string exe = qx::test::bin_dir() + "/kobrel";
        pid_ = fork();
        ASSERT_GE(pid_, 0);
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            const char* argv[] = {exe.c_str(), "378", "378", nullptr};
            const char* envp[] = {"PATH=/usr/bin:/bin", "QX_VIDEO=none", "QX_CHARSET=cp437",
                                  "QX_PORTS=sim", nullptr};
            execve(exe.c_str(), const_cast<char**>(argv), const_cast<char**>(envp));
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        to_ = in[1];
        from_ = out[0];
    }
    void TearDown() override {
        if (to_ >= 0) close(to_);
        if (from_ >= 0) close(from_);
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    // Reads until the output so far ends with text; false after 10 s without it.
    bool shows(const std::string& text) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!seen_.ends_with(text)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            pollfd p{from_, POLLIN, 0};
            if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) return false;
            char buf[4096];
            const ssize_t n = read(from_, buf, sizeof buf);
            if (n <= 0) return false;
            seen_.append(buf, static_cast<size_t>(n));
        }
        return true;
    }
    void type(const std::string& keys) {
        ASSERT_EQ(write(to_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }
    int finish() {
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    pid_t pid_ = -1;
    int to_ = -1, from_ = -1;
    std::string seen_;
};

TEST_F(KobrelSession, EveryTextIsShownBeforeTheNextKeyIsAwaited) {
    ASSERT_TRUE(shows(kobrel_send_header("378", "378"))) << seen_;
    type("a");
    ASSERT_TRUE(shows("\nSend: 61 (a) and Receive: 61 (a)")) << seen_;
    type("\x1b");
    EXPECT_EQ(finish(), 0);
}

}  // namespace
