// serie as a user meets it: the built program against a real pseudo-terminal pair, the test at
// the far end of the line.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "pty_run.h"
#include "run.h"

namespace {

const std::string kInitError = "\n ERROR de inicializaci\xA2n!!! \n";
const std::string kWriteError = "\n ERROR de escritura!!! \n";

// A pseudo-terminal pair. The test keeps the device side open too: bytes already sent stay
// readable after serie ends, and the device's settings can be read while it runs.
class PtyPair {
public:
    PtyPair() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
        device_ = ptsname(master_);
        held_ = open(device_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    }
    ~PtyPair() {
        close_master();
        if (held_ >= 0) close(held_);
    }
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool ok() const { return master_ >= 0 && held_ >= 0; }
    const std::string& device() const { return device_; }
    int device_fd() const { return held_; }
    // The test's own hold on the device side given up, and taken again (as root, past an
    // exclusive flag).
    void close_device() {
        if (held_ >= 0) close(held_);
        held_ = -1;
    }
    bool reopen_device() {
        close_device();
        held_ = open(device_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        return held_ >= 0;
    }
    void close_master() {
        if (master_ >= 0) close(master_);
        master_ = -1;
    }
    // What arrives at the far end: read until `expected` bytes are in or timeout_ms is up, then
    // a moment longer to catch any byte too many. The pty hands bytes over a little later.
    std::string received(size_t expected, int timeout_ms = 2000) {
        std::string bytes;
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            const auto now = std::chrono::steady_clock::now();
            int wait_ms = 100;
            if (bytes.size() < expected && now < deadline)
                wait_ms = static_cast<int>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count());
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, wait_ms) <= 0 || !(p.revents & POLLIN)) break;
            char buf[256];
            const ssize_t n = read(master_, buf, sizeof buf);
            if (n <= 0) break;
            bytes.append(buf, static_cast<size_t>(n));
        }
        return bytes;
    }

private:
    int master_ = -1;
    int held_ = -1;
    std::string device_;
};

struct Run {
    qx::test::RunResult result;
    std::vector<std::string> events;  // trace lines without their times
};

Run run_serie(const std::string& device, const std::string& keys, bool real_clock = false,
              std::function<void(int)> while_running = {}) {
    const std::string trace = qx::test::make_temp_dir() + "/trace.txt";
    qx::test::RunOptions options{.env = {{"QX_COM2", device},
                                         {"QX_KEYS", keys},
                                         {"QX_CHARSET", "cp437"},
                                         {"QX_TRACE", trace},
                                         {"QX_CLOCK", real_clock ? "real" : "virtual"}},
                                 .timeout_s = 30};
    options.while_running = std::move(while_running);
    Run run{qx::test::run_program("serie", options), {}};
    for (const auto& line : qx::test::read_lines(trace))
        run.events.push_back(line.substr(line.find(' ') + 1));
    return run;
}

// The byte status of each com-send line of a trace.
std::vector<int> send_statuses(const std::vector<std::string>& events) {
    std::vector<int> statuses;
    for (const auto& e : events) {
        if (e.rfind("com-send ff ", 0) == 0)
            statuses.push_back(static_cast<int>(std::strtol(e.c_str() + 12, nullptr, 16)));
    }
    return statuses;
}

int count_keys(const std::vector<std::string>& events) {
    int n = 0;
    for (const auto& e : events)
        n += e.rfind("key ", 0) == 0;
    return n;
}

// Waits until the device is at 110 bit/s, that is until serie has set it up.
bool wait_for_setup(int fd) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < deadline) {
        termios t{};
        if (tcgetattr(fd, &t) == 0 && cfgetospeed(&t) == B110) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

bool same_settings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && cfgetospeed(&a) == cfgetospeed(&b) &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// A device left in settings of its own before serie starts, so that their return shows.
termios set_cooked_9600(int fd) {
    termios t{};
    tcgetattr(fd, &t);
    cfsetospeed(&t, B9600);
    cfsetispeed(&t, B9600);
    t.c_lflag |= ICANON | ECHO | ISIG;
    t.c_oflag |= OPOST;
    t.c_iflag |= IXON;
    t.c_cflag &= ~static_cast<tcflag_t>(CLOCAL);
    tcsetattr(fd, TCSANOW, &t);
    tcgetattr(fd, &t);
    return t;
}

TEST(Serie, EveryKeyValueButEscSendsOneByteFF) {
    const struct {
        const char* keys;
        size_t bytes;
    } cases[] = {
        {"0:esc", 0},                      // ESC first: nothing sent, nothing printed
        {"0:a,0:esc", 1},                  //
        {"0:a,5:0x00,9:space,20:esc", 3},  // the byte does not depend on the key
        {"0:up,0:f1,0:esc", 4},            // an extended key is two values, two bytes
        {"0:b,0:esc,0:c", 1},              // keys after ESC stay unread
    };
    for (const auto& c : cases) {
        PtyPair pty;
        ASSERT_TRUE(pty.ok());
        const auto r = run_serie(pty.device(), c.keys);
        EXPECT_EQ(r.result.status, 0) << c.keys << r.result.err;
        EXPECT_EQ(r.result.out, "") << c.keys;
        EXPECT_EQ(pty.received(c.bytes), std::string(c.bytes, '\xFF')) << c.keys;
        const auto statuses = send_statuses(r.events);
        EXPECT_EQ(statuses.size(), c.bytes) << c.keys;
        for (int s : statuses)
            EXPECT_EQ(s & 0x80, 0) << c.keys;
        EXPECT_EQ(r.events.front(), "com-init 60") << c.keys;  // transmitter idle, nothing received
    }
}

// A key is traced at the program time at which serie got it, not at the time it began waiting:
// each byte of an extended key at the time getch returned it.
TEST(Serie, EachKeyIsTracedWhenSerieGotIt) {
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    const std::string trace = qx::test::make_temp_dir() + "/trace.txt";
    const auto r = qx::test::run_program("serie", {.env = {{"QX_COM2", pty.device()},
                                                           {"QX_KEYS", "100:a,250:up,400:esc"},
                                                           {"QX_CHARSET", "cp437"},
                                                           {"QX_TRACE", trace}},
                                                   .timeout_s = 30});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> keys;
    for (const auto& line : qx::test::read_lines(trace))
        if (line.find(" key ") != std::string::npos) keys.push_back(line);
    EXPECT_EQ(keys, (std::vector<std::string>{"100.000 key 61", "250.000 key 00", "250.000 key 48",
                                              "400.000 key 1b"}));
}

TEST(Serie, HoldsTheLineAt110Bits8N1RawWhileRunningAndPutsItBackAfter) {
    // Given a device in settings of its own
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    const termios before = set_cooked_9600(pty.device_fd());
    termios during{};
    bool set_up = false;
    qx::test::RunResult second;

    // When serie runs until a late ESC, and a second serie tries the same device meanwhile
    const auto r = run_serie(pty.device(), "300:a,2500:esc", true, [&](int) {
        set_up = wait_for_setup(pty.device_fd());
        tcgetattr(pty.device_fd(), &during);
        second = qx::test::run_program(
            "serie", {.env = {{"QX_COM2", pty.device()}, {"QX_KEYS", "0:a,0:esc"}}});
    });

    // Then the line was raw 110 8N1 without flow control, the second one was refused, and the
    // device is as it was
    ASSERT_TRUE(set_up);
    EXPECT_EQ(cfgetospeed(&during), B110);
    EXPECT_EQ(during.c_cflag & (CSIZE | PARENB | CSTOPB | CLOCAL | CRTSCTS), CS8 | CLOCAL);
    EXPECT_EQ(during.c_iflag & (IXON | IXOFF | ICRNL | ISTRIP), 0u);
    EXPECT_EQ(during.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(during.c_oflag & OPOST, 0u);
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.err, "serie: " + pty.device() + ": held by another program\n");
    EXPECT_EQ(r.result.status, 0) << r.result.err;
    EXPECT_EQ(pty.received(1), "\xFF");
    termios after{};
    tcgetattr(pty.device_fd(), &after);
    EXPECT_TRUE(same_settings(after, before));
    // And the exclusive use it took is given up
    int exclusive = -1;
    ASSERT_EQ(ioctl(pty.device_fd(), TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0);
}

TEST(Serie, ALineAnotherProgramHoldsExclusivelyIsRefusedAndKeepsItsFlag) {
    // Given a line another process holds with TIOCEXCL and no lock (root, as CI runs, gets past
    // the flag when opening)
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    const termios before = set_cooked_9600(pty.device_fd());
    int ready[2] = {-1, -1};
    ASSERT_EQ(pipe(ready), 0);
    const pid_t holder = fork();
    if (holder == 0) {
        const int fd = open(pty.device().c_str(), O_RDWR | O_NOCTTY);
        const char ok = fd >= 0 && ioctl(fd, TIOCEXCL) == 0 ? 'y' : 'n';
        if (write(ready[1], &ok, 1) != 1) _exit(1);
        pause();
        _exit(0);
    }
    close(ready[1]);
    char ok = 0;
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    close(ready[0]);
    ASSERT_EQ(ok, 'y');

    // When serie is started on it
    const auto r = run_serie(pty.device(), "0:a,0:esc");
    int exclusive = -1;
    ioctl(pty.device_fd(), TIOCGEXCL, &exclusive);
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);

    // Then it is refused as a held line is, no byte is sent, and the holder's flag and the
    // line's settings are as they were
    EXPECT_EQ(r.result.status, 1);
    EXPECT_EQ(r.result.out, kInitError);
    EXPECT_EQ(r.result.err, "serie: " + pty.device() + ": held by another program\n");
    EXPECT_EQ(exclusive, 1);
    EXPECT_EQ(pty.received(0), "");
    termios after{};
    tcgetattr(pty.device_fd(), &after);
    EXPECT_TRUE(same_settings(after, before));
}

// A serie killed outright cannot clear the exclusive flag it set. Where nothing holds the line
// any more, the next serie takes it over (root only: for anyone else the kernel refuses the open
// itself, and the line stays refused as held).
TEST(Serie, AnExclusiveFlagLeftByAKilledSerieIsTakenOverWhereNothingHoldsTheLine) {
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    set_cooked_9600(pty.device_fd());
    // Given a serie killed by SIGKILL once it had set the line up, nothing else holding it
    std::string sent;
    const auto killed = run_serie(pty.device(), "0:a,20000:esc", true, [&](int pid) {
        if (wait_for_setup(pty.device_fd())) sent = pty.received(1);
        pty.close_device();
        kill(pid, SIGKILL);
    });
    ASSERT_EQ(killed.result.signal, SIGKILL);
    ASSERT_EQ(sent, "\xFF");
    // When serie is started on the line again
    const auto again = run_serie(pty.device(), "0:a,0:esc");
    if (geteuid() != 0) {
        // Then, without root, the kernel refuses it as held
        EXPECT_EQ(again.result.status, 1);
        EXPECT_EQ(again.result.err, "serie: " + pty.device() + ": held by another program\n");
        return;
    }
    // Then it takes the line over, sends its byte, and leaves the line free and as it found it
    // (the killed one had no chance to put its settings back)
    EXPECT_EQ(again.result.status, 0) << again.result.err;
    EXPECT_EQ(again.result.err, "");
    EXPECT_EQ(pty.received(1), "\xFF");
    ASSERT_TRUE(pty.reopen_device());
    int exclusive = -1;
    ASSERT_EQ(ioctl(pty.device_fd(), TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0);
    termios after{};
    tcgetattr(pty.device_fd(), &after);
    EXPECT_EQ(cfgetospeed(&after), B110);
}

TEST(Serie, PutsTheLineBackWhenEndedBySignal) {
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    const termios before = set_cooked_9600(pty.device_fd());

    // The signal comes once the line is set up and the first key's byte has gone out: serie is
    // then in its loop, waiting for the next key.
    std::string sent;
    const auto r = run_serie(pty.device(), "0:a,20000:esc", true, [&](int pid) {
        if (wait_for_setup(pty.device_fd())) sent = pty.received(1);
        kill(pid, SIGTERM);
    });

    EXPECT_EQ(r.result.signal, SIGTERM);
    EXPECT_EQ(sent, "\xFF");
    termios after{};
    tcgetattr(pty.device_fd(), &after);
    EXPECT_TRUE(same_settings(after, before));
}

TEST(Serie, AFailedSetUpSaysWhyAndReadsNoKey) {
    const std::string dir = qx::test::make_temp_dir();
    qx::test::write_file(dir + "/plain", "not a line");
    PtyPair held;
    ASSERT_TRUE(held.ok());
    ASSERT_EQ(flock(held.device_fd(), LOCK_EX | LOCK_NB), 0);
    const struct {
        std::string device, reason;
    } cases[] = {
        {dir + "/ttyS9", "No such file or directory"},
        {dir + "/plain", "not a terminal device"},
        {held.device(), "held by another program"},
    };
    for (const auto& c : cases) {
        const auto r = run_serie(c.device, "0:a,0:esc");
        EXPECT_EQ(r.result.status, 1) << c.device;
        EXPECT_EQ(r.result.out, kInitError) << c.device;
        EXPECT_EQ(r.result.err, "serie: " + c.device + ": " + c.reason + "\n");
        EXPECT_EQ(r.events, (std::vector<std::string>{"com-init 80", "exit 1"})) << c.device;
    }
    EXPECT_EQ(held.received(0), "");
}

// The terminal serie runs in is no serial line, by whatever name it is given: serie says so in
// one line, ends with its set-up failure without reading a key, and the terminal keeps its modes
// and speed. A small shell names the terminal, known only once it is there.
TEST(Serie, TheProgramsOwnTerminalIsRefusedAndKeepsItsSettings) {
    const std::string dir = qx::test::make_temp_dir();
    // Standard input, output and error away from the terminal, keys from a script: the
    // terminal is then only the controlling one.
    const std::string away = " </dev/null >\"$1/out\" 2>&1";
    const struct {
        const char* name;
        std::string script;  // $0 is serie, $1 a folder of the test's
        bool redirected;     // what serie says goes to $1/out
    } cases[] = {
        {"/dev/tty", "QX_COM2=/dev/tty exec \"$0\"", false},
        {"its pty", "QX_COM2=\"$(tty)\" exec \"$0\"", false},
        {"a link to its pty", "ln -sf \"$(tty)\" \"$1/com2\" && QX_COM2=\"$1/com2\" exec \"$0\"",
         false},
        {"its standard input", "QX_COM2=/dev/stdin exec \"$0\"", false},
        {"/dev/tty, the standard descriptors elsewhere",
         "QX_VIDEO=none QX_KEYS=0:a,0:a,0:esc QX_COM2=/dev/tty exec \"$0\"" + away, true},
        {"its pty by name, the standard descriptors elsewhere",
         "t=$(tty); QX_VIDEO=none QX_KEYS=0:a,0:a,0:esc QX_COM2=\"$t\" exec \"$0\"" + away, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Given serie started in a terminal with that terminal as its line
        qx::test::PtyRun run("/bin/sh", {}, "",
                             {"-c", c.script, qx::test::bin_dir() + "/serie", dir});
        // When it sets the line up
        const auto refused = [](const std::string& out) {
            return out.find("ERROR de inicializaci") != std::string::npos;
        };
        bool ended_alone = false;
        if (c.redirected) {
            ASSERT_TRUE(run.finish(30));
            ended_alone = true;
        } else {
            ended_alone = run.read_until(refused, 30);
            if (!ended_alone) run.type("\x1b");  // it took its own terminal: Esc ends it
            ASSERT_TRUE(run.finish(30));
        }
        const std::string said = c.redirected ? qx::test::read_file(dir + "/out") : run.out;
        // Then it refused it in one line and ended with its set-up failure
        EXPECT_TRUE(ended_alone && refused(said)) << said;
        qx::test::expect_ended(run, 1, 0);
        EXPECT_NE(said.find(": the program's own terminal (its controlling terminal, standard "
                            "input, output or error)"),
                  std::string::npos)
            << said;
        EXPECT_EQ(qx::test::count(said, "serie: "), 1u) << said;
        // And the terminal got no byte and is as it was
        if (c.redirected) {
            EXPECT_EQ(run.out, "");
        }
        const termios now = run.now();
        EXPECT_TRUE(qx::test::same_modes(now, run.before_));
        EXPECT_EQ(cfgetospeed(&now), cfgetospeed(&run.before_));
    }
}

TEST(Serie, AfterTheFarEndClosesEachKeyReportsAWriteErrorAndEscStillEnds) {
    // Given a line whose far end goes away after the first byte
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    std::string first;

    // When three more key values come after that, then ESC
    const auto r = run_serie(pty.device(), "0:a,1500:b,1600:up,2500:esc", true, [&](int) {
        first = pty.received(1, 3000);
        pty.close_master();
    });

    // Then each of them printed the write error and the program ended normally
    EXPECT_EQ(first, "\xFF");
    EXPECT_EQ(r.result.status, 0) << r.result.err;
    EXPECT_EQ(r.result.out, kWriteError + kWriteError + kWriteError);
    const auto statuses = send_statuses(r.events);
    ASSERT_EQ(statuses.size(), 4u);
    EXPECT_EQ(statuses[0] & 0x80, 0);
    for (size_t i = 1; i < statuses.size(); ++i)
        EXPECT_EQ(statuses[i] & 0x80, 0x80);
    EXPECT_EQ(count_keys(r.events), 5);
}

}  // namespace
