// The terminal backend on a pipe: what it writes for frames that come faster than the bound.
#include "platform/display/tty/display_tty.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <utility>

#include "e2e/term_model.h"
#include "tests/video_states.h"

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
    std::unique_ptr<qx::Display> display(bool graphics, int64_t bytes_per_second = 0) {
        qx::TtyOptions o;
        o.out_fd = fds[1];
        o.graphics_program = graphics;
        o.columns = 80;
        o.rows = 25;
        o.now_ns = [this] { return now; };
        if (bytes_per_second > 0) o.bytes_per_second = bytes_per_second;
        return qx::make_display_tty_on(o);
    }
};

// A 320 x 200 graphics screen in which neighbouring pixels differ: a frame of many bytes.
qx::VideoState busy_screen(int seed) {
    std::vector<qx::Rgb> palette;
    for (int i = 0; i < 256; ++i)
        palette.push_back({uint8_t(i), uint8_t(i * 7), uint8_t(255 - i)});
    qx::VideoState v = qx::test::graphics_state(320, 200, std::move(palette));
    for (size_t i = 0; i < v.framebuffer.size(); ++i)
        v.framebuffer[i] = uint8_t((i * 37 + i / 320 * 11 + static_cast<size_t>(seed) * 101) % 251);
    return v;
}

// What the model shows of a graphics screen at cell (row, col): its two halves.
std::pair<uint32_t, uint32_t> halves(const qx::test::TermModel& m, int row, int col) {
    return qx::test::TermModel::halves(m.at(row, col));
}

TEST_F(PipeFixture, AFrameTheTerminalCannotTakeAtOnceIsFinishedThenTheNewestGoesOut) {
    // Given a terminal that takes 4 kB at most before it is read, written to by a descriptor
    // that blocks (the program must never wait on it)
    close(fds[1]);
    fds[1] = -1;
    int raw[2];
    ASSERT_EQ(pipe(raw), 0);
    close(fds[0]);
    fds[0] = raw[0];
    fds[1] = raw[1];
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    ASSERT_GT(fcntl(fds[1], F_SETPIPE_SZ, 4096), 0);
    auto d = display(true);
    qx::test::TermModel model(80, 25);
    // When a frame far larger than that is presented, and then a newer screen
    const qx::VideoState first = busy_screen(1), newest = busy_screen(2);
    d->present(first);
    EXPECT_TRUE(d->wants_frame()) << "the frame is not out yet";
    EXPECT_EQ(fcntl(fds[1], F_GETFL) & O_NONBLOCK, 0) << "the program's descriptor blocks again";
    now = qx::kTtyFrameIntervalNs;
    d->present(newest);
    std::string out = drain();
    EXPECT_LE(out.size(), 4096u);
    // Then as the terminal reads, the first frame goes out whole and then the newest, which is
    // what the terminal shows in the end
    for (int round = 0; round < 1000 && d->wants_frame(); ++round) {
        now += qx::kTtyFrameIntervalNs;
        d->present(newest);
        out += drain();
    }
    EXPECT_FALSE(d->wants_frame());
    model.feed(out);
    ASSERT_EQ(model.frames.size(), 2u) << "the first frame, then the newest, nothing between";
    qx::test::TermModel newest_alone(80, 25);
    {
        int other[2];
        ASSERT_EQ(pipe2(other, O_NONBLOCK), 0);
        qx::TtyOptions o;
        o.out_fd = other[1];
        o.columns = 80;
        o.rows = 25;
        o.now_ns = [] { return int64_t{0}; };
        auto fresh = qx::make_display_tty_on(o);
        ASSERT_EQ(fcntl(other[1], F_SETPIPE_SZ, 1 << 20), 1 << 20);
        fresh->present(newest);
        char buf[1 << 16];
        std::string all;
        for (ssize_t n; (n = read(other[0], buf, sizeof buf)) > 0;)
            all.append(buf, static_cast<size_t>(n));
        newest_alone.feed(all);
        close(other[0]), close(other[1]);
    }
    for (int r = 0; r < 25; ++r)
        for (int c = 0; c < 80; ++c)
            ASSERT_EQ(halves(model, r, c), halves(newest_alone, r, c)) << r << "," << c;
}

TEST_F(PipeFixture, ALargeFrameHoldsTheNextBackForAsLongAsItsBytesTake) {
    // Given a terminal allowed 10 kB a second, and a first frame of many bytes
    auto d = display(true, 10'000);
    d->present(busy_screen(1));
    const std::string first = drain();
    ASSERT_GT(first.size(), 5'000u);
    const int64_t its_time_ns = static_cast<int64_t>(first.size()) * 100'000;  // at 10 kB/s
    // When the screen changes after the least frame interval, but before that time
    now = qx::kTtyFrameIntervalNs;
    ASSERT_LT(now, its_time_ns);
    d->present(busy_screen(2));
    // Then nothing is written, and the backend asks to be offered the screen again
    EXPECT_EQ(drain(), "");
    EXPECT_TRUE(d->wants_frame());
    // And once that time has passed the newest screen goes out, whether or not it changed since
    now = its_time_ns;
    d->present(busy_screen(2));
    EXPECT_NE(drain(), "");
    EXPECT_FALSE(d->wants_frame());
}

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
