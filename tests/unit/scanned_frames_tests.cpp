// The frames scanned out ahead of real time, each given to the screen once its time has come.
#include "platform/runtime/scanned_frames.h"

#include <gtest/gtest.h>

namespace {

using qx::FrameComposer;

qx::Frame frame(int64_t number, uint64_t version) {
    qx::Frame f;
    f.number = number;
    f.version = version;
    return f;
}

TEST(ScannedFrames, TheScreenGetsTheNewestFrameScannedOutByItsTime) {
    // Given the four frames a 32 ms fill scans out at once, each looking other than the one before
    qx::ScannedFrames frames;
    for (int64_t k = 0; k < 4; ++k)
        frames.add(frame(k, static_cast<uint64_t>(k + 1)));
    const struct {
        const char* name;
        int64_t t_ns;
        int64_t number;  // -1: none
        bool more_waiting;
    } cases[] = {
        {"before the first is scanned out", FrameComposer::frame_done_ns(0) - 1, -1, true},
        {"as the first is scanned out", FrameComposer::frame_done_ns(0), 0, true},
        {"between the second and the third", FrameComposer::frame_done_ns(1) + 1, 1, true},
        {"a frame skipped over (a slow screen)", FrameComposer::frame_done_ns(3), 3, false},
        {"later on", FrameComposer::frame_done_ns(9), 3, false},
    };
    // When the screen asks at each time in turn
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const qx::Frame* f = frames.at(c.t_ns);
        // Then it gets the newest frame done by then, and the later ones wait
        if (c.number < 0) {
            EXPECT_EQ(f, nullptr);
        } else {
            ASSERT_NE(f, nullptr);
            EXPECT_EQ(f->number, c.number);
        }
        EXPECT_EQ(frames.waiting_after(c.t_ns), c.more_waiting);
    }
    // And the frames before the one given are let go
    EXPECT_EQ(frames.size(), 1u);
}

TEST(ScannedFrames, FramesThatLookAlikeAreKeptOnceAndTheOldestGoFirst) {
    // Given a run of frames of one version, then a changed one
    qx::ScannedFrames frames;
    for (int64_t k = 0; k < 5; ++k)
        frames.add(frame(k, 7));
    frames.add(frame(5, 8));
    // Then the run is kept once, as its first frame, which stands for the rest
    EXPECT_EQ(frames.size(), 2u);
    ASSERT_NE(frames.at(FrameComposer::frame_done_ns(4)), nullptr);
    EXPECT_EQ(frames.at(FrameComposer::frame_done_ns(4))->number, 0);
    // And more frames than are kept let the oldest go
    for (int64_t k = 6; k < 6 + 2 * static_cast<int64_t>(qx::ScannedFrames::kMostKept); ++k)
        frames.add(frame(k, static_cast<uint64_t>(k + 10)));
    EXPECT_EQ(frames.size(), qx::ScannedFrames::kMostKept);
    ASSERT_NE(frames.at(INT64_MAX), nullptr);
    EXPECT_EQ(frames.at(INT64_MAX)->number,
              5 + 2 * static_cast<int64_t>(qx::ScannedFrames::kMostKept));
}

}  // namespace
