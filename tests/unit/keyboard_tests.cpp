#include "platform/runtime/keyboard.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> drain(qx::Keyboard& keyboard) {
    std::vector<uint8_t> got;
    while (!keyboard.empty())
        got.push_back(keyboard.pop());
    return got;
}

constexpr size_t kBuffer = qx::Keyboard::kMaxWaitingKeys;
constexpr int64_t kInterval = qx::Keyboard::kKeyIntervalNs;

// A fast key source must neither grow the queue past a PC's keyboard buffer nor lose what it
// sent: what the keyboard has not sent yet waits in the pipe, and comes as program time goes on.
TEST(Keyboard, APipeFillsTheQueueOnlySoFarAndKeepsTheRest) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
    std::vector<uint8_t> sent(4000);
    for (size_t i = 0; i < sent.size(); ++i)
        sent[i] = static_cast<uint8_t>(i * 7);
    ASSERT_EQ(write(fds[1], sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
    close(fds[1]);

    qx::Keyboard keyboard;
    keyboard.use_descriptor(fds[0], false);
    keyboard.feed(0);
    EXPECT_EQ(keyboard.waiting(), kBuffer);

    std::vector<uint8_t> got;
    int64_t now = 0;
    while (!keyboard.exhausted() || !keyboard.empty()) {
        while (!keyboard.empty())
            got.push_back(keyboard.pop());
        now += kInterval;
        keyboard.feed(now);
        ASSERT_LE(keyboard.waiting(), kBuffer);
    }
    EXPECT_EQ(got, sent);
    close(fds[0]);
}

// A source that never runs dry (/dev/zero, yes): reading keys while one is waiting comes to an
// end, since the keyboard sends a key only every so often of program time, and no more than a
// buffer's worth saved up however long the program left it.
TEST(Keyboard, AnEndlessSourceGivesKeysOnlyAsProgramTimeGoesOn) {
    const int zero = open("/dev/zero", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(zero, 0);
    qx::Keyboard keyboard;
    keyboard.use_descriptor(zero, false);
    const struct {
        int64_t at_ns;
        size_t keys;  // taken at that time, reading until none is waiting
    } rows[] = {
        {0, kBuffer},                  // what waited when the program first asked
        {0, 0},                        // no time passed: the read ends
        {kInterval - 1, 0},            // not yet a key's time
        {kInterval, 1},                // one key's time
        {4 * kInterval, 3},            // three more
        {4 * kInterval + 1, 0},        //
        {1'000 * kInterval, kBuffer},  // a long gap saves up no more than the buffer holds
        {1'000 * kInterval + 1, 0},    //
    };
    for (const auto& row : rows) {
        keyboard.feed(row.at_ns);
        size_t taken = 0;
        while (!keyboard.empty()) {
            EXPECT_EQ(keyboard.pop(), 0);
            ++taken;
            keyboard.feed(row.at_ns);
            ASSERT_LE(taken, 10 * kBuffer) << "the read never ends at " << row.at_ns;
        }
        EXPECT_EQ(taken, row.keys) << "at " << row.at_ns;
        EXPECT_FALSE(keyboard.exhausted());
    }
    EXPECT_EQ(keyboard.next_key_time(), 1'001 * kInterval) << "a wait for a key waits for it";
    close(zero);
}

TEST(Keyboard, ScriptKeysBecomeWaitingAtTheirTime) {
    std::string error;
    auto script = qx::parse_key_script("10:a,20:up", error);
    ASSERT_TRUE(script);
    qx::Keyboard keyboard;
    keyboard.use_script(*script);
    keyboard.feed(9'999'999);
    EXPECT_TRUE(keyboard.empty());
    EXPECT_EQ(keyboard.next_key_time(), 10'000'000);
    keyboard.feed(20'000'000);
    EXPECT_EQ(drain(keyboard), (std::vector<uint8_t>{'a', 0, 0x48}));
    EXPECT_TRUE(keyboard.exhausted());
}

// The buffer's bound holds whatever fills it: a long script waits in the script, a window's keys
// past it are dropped as a full keyboard buffer drops them; an extended key takes one place.
TEST(Keyboard, EverySourceStopsAtTheBound) {
    std::string text;
    size_t script_bytes = 0;
    for (size_t i = 0; i < kBuffer + 10; ++i) {
        text += (i ? ",0:" : "0:") + std::string(i % 2 ? "x" : "up");
        script_bytes += i % 2 ? 1 : 2;
    }
    std::string error;
    auto script = qx::parse_key_script(text, error);
    ASSERT_TRUE(script) << error;
    qx::Keyboard scripted;
    scripted.use_script(*script);
    scripted.feed(0);
    EXPECT_EQ(scripted.waiting(), kBuffer);
    size_t total = 0;
    while (!scripted.exhausted() || !scripted.empty()) {
        total += drain(scripted).size();
        scripted.feed(0);
        ASSERT_LE(scripted.waiting(), kBuffer);
    }
    EXPECT_EQ(total, script_bytes) << "no script key is lost";

    qx::Keyboard window;
    std::vector<uint8_t> keys(kBuffer - 1, 'a');
    keys.push_back(0);  // the last key that fits, an extended one
    keys.push_back(0x48);
    keys.push_back('b');
    keys.push_back(0);
    keys.push_back(0x50);
    window.take(keys);
    EXPECT_EQ(window.waiting(), kBuffer);
    std::vector<uint8_t> want(kBuffer - 1, 'a');
    want.push_back(0);
    want.push_back(0x48);
    EXPECT_EQ(drain(window), want) << "the keys past the buffer went, each whole";
}

TEST(Keyboard, AScriptIsTheOnlySourceOnceGiven) {
    std::string error;
    qx::Keyboard keyboard;
    keyboard.use_script(*qx::parse_key_script("0:a", error));
    const uint8_t typed[] = {'z'};
    keyboard.take(typed);
    keyboard.feed(0);
    EXPECT_EQ(drain(keyboard), std::vector<uint8_t>{'a'});
}

// A terminal is read in raw mode, and only once the program asks for keys: until then what is
// typed stays in the terminal; the way out puts the terminal's mode back.
TEST(Keyboard, ATerminalGoesRawOnlyWhenAskedAndBackOnTheWayOut) {
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    auto canonical = [&] {
        termios t{};
        tcgetattr(slave, &t);
        return (t.c_lflag & ICANON) != 0;
    };
    ASSERT_TRUE(canonical());
    qx::Keyboard keyboard;
    keyboard.use_descriptor(slave, true);
    keyboard.read_ahead(0);
    EXPECT_TRUE(canonical()) << "no one asked for keys yet";

    keyboard.feed(0);
    EXPECT_FALSE(canonical());
    ASSERT_EQ(write(master, "a\x1b[A\xC3\xA9", 6), 6);
    keyboard.wait(1000);
    keyboard.read_ahead(0);
    EXPECT_EQ(drain(keyboard), (std::vector<uint8_t>{'a', 0, 0x48, 0x82}));

    keyboard.restore();
    EXPECT_TRUE(canonical());
    keyboard.feed(0);
    EXPECT_TRUE(canonical()) << "never raw again after the way out";
    close(master);
    close(slave);
}

}  // namespace
