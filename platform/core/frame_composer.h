// The period monitor and what it shows: the frames a viewer sees, composed line by line.
//
// The monitor refreshes 70 times a second of program time and scans each frame from the top: the
// visible part of a frame is 400 of its 449 scan lines (the 70 Hz timing of the VGA's 200- and
// 400-line modes), the rest is blanking. Every mode is shown at that rate, its lines spread evenly
// over the visible part (the 640 x 480 mode too, which a VGA scanned at 60 Hz). A drawing call puts
// its pixels on the screen over the program time it is charged, in the order it draws them (a fill
// row by row, a line from its first point, text glyph by glyph), and each line of a frame shows the
// screen as it was when the beam passed it: a change during the scan shows, torn, in the frame in
// which it happens. The text screen, which a program writes directly, is taken as each platform
// call finds it; a frame shows each text row as it was when the beam reached that row.
//
// The frame buffer itself always holds the newest state, as a platform call finds it (what
// screenshots show); the composer keeps a picture of its own that follows it through the drawing
// calls' times.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "platform/core/clock.h"
#include "platform/core/draw_op.h"
#include "platform/core/video.h"

namespace qx {

inline constexpr int kScanLinesVisible = 400;
inline constexpr int kScanLinesTotal = 449;
// The visible part of a frame: 12.7 ms of its 14.3.
inline constexpr int64_t kVisibleNs = kFrameNs * kScanLinesVisible / kScanLinesTotal;

class FrameComposer {
public:
    // When the beam starts line y (of `lines`) in frame k, whose scan starts at k * kFrameNs.
    static int64_t beam_ns(int64_t k, int y, int lines);
    // When frame k has been scanned out whole: from then on it can be presented.
    static int64_t frame_done_ns(int64_t k) { return k * kFrameNs + kVisibleNs; }

    // The video mode was set at t_ns (start-up, initgraph, closegraph): the monitor shows video
    // as it now stands, and only it, from the next frame composed on.
    void mode_set(const VideoState& video, int64_t t_ns);
    // A drawing call is about to change video's frame buffer at t_ns; instant: it costs no time.
    void before_drawing(const VideoState& video, int64_t t_ns, bool instant);
    // The drawing call drew op, `pixels` pixels, on video's frame buffer, charged [t0_ns, t1_ns):
    // pixel i of them reaches the screen at t0 + (i + 1) (t1 - t0) / pixels, all at t0_ns when the
    // call costs nothing.
    void drawn(const DrawOp& op, long pixels, int64_t t0_ns, int64_t t1_ns);
    // The text screen and cursor as the platform call at t_ns finds them.
    void text_seen(const VideoState& video, int64_t t_ns);

    // Frame k, each line as it was when the beam passed it; video holds the newest state (mode,
    // palette, frame buffer, text screen). Frames are composed in increasing order, none twice.
    // changed: false when it shows what the frame composed before it showed.
    const VideoState& compose(const VideoState& video, int64_t k, bool& changed);
    // Nothing drawn or written waits to reach the screen: each frame from the next one on shows
    // the screen as it stands (until the next change).
    bool settled() const { return pending_.empty() && texts_.size() <= 1; }
    // The next frame compose expects.
    int64_t next_frame() const { return next_frame_; }

private:
    struct Pending {
        DrawOp op;
        long pixels = 0;
        long done = 0;  // drawn on the picture so far
        int64_t t0 = 0, t1 = 0;
        // A run of drawing calls that cost nothing, all at t0: the frame buffer after them, kept
        // in picture, or, while nothing has been drawn after them, the frame buffer itself.
        bool snapshot = false;
        std::vector<uint8_t> picture;
    };
    struct TextState {
        int64_t t = 0;
        TextScreen text;
        int cursor_row = 0, cursor_col = 0, cursor_type = 0;
    };
    void advance(const VideoState& video, int64_t t_ns);
    Canvas shown_canvas() { return Canvas{shown_.data(), width_, height_, width_}; }
    void compose_graphics(const VideoState& video, int64_t k, bool& changed);
    void compose_text(int64_t k, bool& changed);

    int64_t next_frame_ = 0;
    int width_ = 0, height_ = 0;
    std::vector<uint8_t> shown_;  // the graphics picture as the beam finds it, up to pending_
    std::deque<Pending> pending_;
    int instant_run_ = 0;          // drawing calls at the tail's time that cost nothing
    std::deque<TextState> texts_;  // the text screen's states, oldest first
    VideoState out_;
    bool out_valid_ = false;
};

}  // namespace qx
