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

// An endless or fast key source (yes, /dev/zero) must neither grow the queue without bound nor
// lose what it sent: what does not fit waits in the pipe.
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
    EXPECT_EQ(keyboard.waiting(), qx::Keyboard::kMaxWaitingBytes);

    std::vector<uint8_t> got;
    while (!keyboard.exhausted() || !keyboard.empty()) {
        while (!keyboard.empty())
            got.push_back(keyboard.pop());
        keyboard.feed(0);
        ASSERT_LE(keyboard.waiting(), qx::Keyboard::kMaxWaitingBytes);
    }
    EXPECT_EQ(got, sent);
    close(fds[0]);
}

TEST(Keyboard, ScriptKeysBecomeWaitingAtTheirTime) {
    std::string error;
    auto script = qx::parse_key_script("10:a,20:up", error);
    ASSERT_TRUE(script);
    qx::Keyboard keyboard;
    keyboard.use_script(*script);
    keyboard.feed(9'999'999);
    EXPECT_TRUE(keyboard.empty());
    EXPECT_EQ(keyboard.next_script_time(), 10'000'000);
    keyboard.feed(20'000'000);
    EXPECT_EQ(drain(keyboard), (std::vector<uint8_t>{'a', 0, 0x48}));
    EXPECT_TRUE(keyboard.exhausted());
}

// The queue's bound holds whatever fills it: a long script waits in the script, a window's keys
// past it are dropped as a full keyboard buffer drops them, never half an extended key.
TEST(Keyboard, EverySourceStopsAtTheBound) {
    std::string text;
    for (size_t i = 0; i < qx::Keyboard::kMaxWaitingBytes + 10; ++i)
        text += (i ? ",0:" : "0:") + std::string(i % 2 ? "x" : "up");
    std::string error;
    auto script = qx::parse_key_script(text, error);
    ASSERT_TRUE(script) << error;
    qx::Keyboard scripted;
    scripted.use_script(*script);
    scripted.feed(0);
    EXPECT_LE(scripted.waiting(), qx::Keyboard::kMaxWaitingBytes);
    EXPECT_GE(scripted.waiting(), qx::Keyboard::kMaxWaitingBytes - 1);
    size_t total = 0;
    while (!scripted.exhausted() || !scripted.empty()) {
        total += drain(scripted).size();
        scripted.feed(0);
    }
    EXPECT_EQ(total, (qx::Keyboard::kMaxWaitingBytes + 10) / 2 * 3) << "no script key is lost";

    qx::Keyboard window;
    std::vector<uint8_t> keys(qx::Keyboard::kMaxWaitingBytes + 2, 'a');
    keys[keys.size() - 3] = 0;  // an extended key with room for its first byte only
    keys[keys.size() - 2] = 0x48;
    keys.back() = 'b';
    window.take(keys);
    const auto got = drain(window);
    ASSERT_EQ(got.size(), qx::Keyboard::kMaxWaitingBytes);
    EXPECT_EQ(got.back(), 'b');
    EXPECT_EQ(std::count(got.begin(), got.end(), 0), 0) << "the key that did not fit went whole";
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
