// The terminal backend on a pipe: what it writes for frames that come faster than the bound.
#include "platform/display/tty/display_tty.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "e2e/term_model.h"

namespace {

struct PipeFixture : testing::Test {
    int fds[2] = {-1, -1};
    int64_t now = 0;
    void SetUp() override { ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0); }
    void TearDown() override { close(fds[0]), close(fds[1]); }
    std::string drain() {
        std::string out;
        char buf[65536];
        for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
            out.append(buf, static_cast<size_t>(n));
        return out;
    }
    std::unique_ptr<qx::Display> display(bool graphics) {
        qx::TtyOptions o;
        o.out_fd = fds[1];
        o.graphics_program = graphics;
        o.columns = 80;
        o.rows = 25;
        o.now_ns = [this] { return now; };
        return qx::make_display_tty_on(o);
    }
};

TEST_F(PipeFixture, FramesTooSoonAreHeldBackButTheLatestGetsOut) {
    // Given a graphics program's backend that has written its first frame
    auto d = display(true);
    qx::VideoState video;
    video.text.write(0, 'A');
    d->present(video);
    qx::test::TermModel model(80, 25);
    model.feed(drain());
    ASSERT_EQ(model.frames.size(), 1u);
    EXPECT_EQ(model.at(0, 0).ch, U'A');
    // When a change comes before the interval is over, nothing is written
    video.text.write(0, 'B');
    now = qx::kTtyFrameIntervalNs / 2;
    d->present(video);
    EXPECT_EQ(drain(), "");
    // Then the next present after the interval writes the latest screen, and only the change
    video.text.write(2, 'C');
    now = qx::kTtyFrameIntervalNs;
    d->present(video);
    const std::string frame = drain();
    model.feed(frame);
    EXPECT_EQ(model.at(0, 0).ch, U'B');
    EXPECT_EQ(model.at(0, 1).ch, U'C');
    EXPECT_LT(frame.size(), 80u);
    // And an unchanged screen writes nothing at all
    now = 3 * qx::kTtyFrameIntervalNs;
    d->present(video);
    EXPECT_EQ(drain(), "");
    // And the way out leaves the alternate screen, once
    d->restore();
    d->restore();
    model.feed(drain());
    EXPECT_EQ(model.alt_enters, 1);
    EXPECT_EQ(model.alt_leaves, 1);
    EXPECT_TRUE(model.cursor_visible);
}

TEST_F(PipeFixture, ALineTesterKeepsTheScreenAndClearsItOnRequest) {
    auto d = display(false);
    qx::VideoState video;
    d->present(video);
    EXPECT_EQ(drain(), "") << "its own output is all the terminal shows";
    d->text_cleared();
    EXPECT_EQ(drain(), "\x1b[H\x1b[2J");
    video.cursor_type = 0;
    d->present(video);
    EXPECT_EQ(drain(), "\x1b[?25l");
    d->restore();
    EXPECT_EQ(drain(), "\x1b[?25h") << "the cursor comes back";
}

}  // namespace
