#include "platform/runtime/keyboard.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <vector>

namespace {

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
    keyboard.use_pipe(fds[0]);
    keyboard.feed(0);
    EXPECT_EQ(keyboard.queue().size(), qx::Keyboard::kMaxWaitingBytes);

    std::vector<uint8_t> got;
    while (!keyboard.exhausted() || !keyboard.empty()) {
        while (!keyboard.empty())
            got.push_back(keyboard.pop());
        keyboard.feed(0);
        ASSERT_LE(keyboard.queue().size(), qx::Keyboard::kMaxWaitingBytes);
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
    EXPECT_EQ(keyboard.pop(), 'a');
    EXPECT_EQ(keyboard.pop(), 0);
    EXPECT_EQ(keyboard.pop(), 0x48);
    EXPECT_TRUE(keyboard.exhausted());
}

}  // namespace
