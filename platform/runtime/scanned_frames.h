// The frames the monitor has scanned out and the screen has yet to reach: so that each is shown
// when it was scanned, also when the program is ahead of real time.
//
// A drawing call charged more than a frame (a full-screen fill costs 32 ms on the period PC)
// carries program time ahead of real time, and the composer scans out every frame that time passes
// over at once, as the call is made. The viewer sees each of them when real time reaches it: they
// are kept here, in order, and the screen is given, at each of its chances, the newest frame
// scanned out by the time it is offered. Frames that look alike (one version) are kept once.
#pragma once

#include <cstdint>
#include <deque>

#include "platform/core/frame_composer.h"

namespace qx {

class ScannedFrames {
public:
    // Frame frame.number has been scanned out (at FrameComposer::frame_done_ns of it).
    void add(const Frame& frame);
    // The newest frame scanned out by t_ns, or null when none was; the frames before it are let
    // go.
    const Frame* at(int64_t t_ns);
    // Whether frames scanned out after t_ns are waiting for their time.
    bool waiting_after(int64_t t_ns) const;
    void clear() { frames_.clear(); }
    size_t size() const { return frames_.size(); }

    // The most frames kept: the oldest is let go for a newer one (program time is never that
    // far ahead of real time).
    static constexpr size_t kMostKept = 32;

private:
    std::deque<Frame> frames_;
};

}  // namespace qx
