// The period monitor and what it shows: the frames a viewer sees, scanned line by line.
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
// Each drawing call is drawn once, on the frame buffer, part by part as the beam passes over the
// time it is charged: before each part the beam's row is copied into the frame being scanned. So
// the frame buffer holds the newest state whenever a platform call looks at it (what screenshots
// show), and the frame being scanned holds each row as the beam found it. A frame scanned out
// whole goes to the composer's sink, in order, every one of them (or, when the sink does not want
// every frame, at least the newest of a run that shows the same). The frame buffer changes only
// through draw and mode_set (and the palette with a mode set or between frames): while nothing
// changes, a frame costs no copying.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/core/clock.h"
#include "platform/core/draw_op.h"
#include "platform/core/video.h"

namespace qx {

inline constexpr int kScanLinesVisible = 400;
inline constexpr int kScanLinesTotal = 449;
// The visible part of a frame: 12.7 ms of its 14.3.
inline constexpr int64_t kVisibleNs = kFrameNs * kScanLinesVisible / kScanLinesTotal;

// What can blink on a frame (Frame::blinking).
inline constexpr int kCursorBlinks = 1;  // a cursor is shown
inline constexpr int kCharsBlink = 2;    // some character has the blink attribute

// One frame as the monitor showed it: made once, read by every place a frame goes.
struct Frame {
    // The mode, its palette and pixels, or the text screen and its cursor, each row as the beam
    // found it.
    VideoState picture;
    int64_t number = -1;  // its scan began at number * kFrameNs
    int blinking = 0;     // kCursorBlinks, kCharsBlink
    // How many frames up to this one looked other than the frame before them: frames with the
    // same version look the same (but for what blinks).
    uint64_t version = 0;
};

// Where frames go once scanned out.
class FrameSink {
public:
    virtual ~FrameSink() = default;
    // Frame number frame.number has been scanned out whole (at frame_done_ns of it).
    virtual void scanned(const Frame& frame) = 0;
    // False: of frames that all show the same, only the first and the newest need come.
    virtual bool every_frame() const { return true; }
};

class FrameComposer {
public:
    explicit FrameComposer(FrameSink& sink) : sink_(&sink) {}

    // When the beam starts line y (of `lines`) in frame k, whose scan starts at k * kFrameNs.
    static int64_t beam_ns(int64_t k, int y, int lines);
    // When frame k has been scanned out whole: from then on it can be presented.
    static int64_t frame_done_ns(int64_t k) { return k * kFrameNs + kVisibleNs; }

    // The video mode was set at t_ns (start-up, initgraph, closegraph): the frame being scanned
    // starts again in the mode as video now stands, its rows the beam passed before t_ns showing
    // the frame buffer as at the set, or the text screen as the last platform call at t_ns found
    // it. (A mode nobody said was set is taken up so when it is first met.)
    void mode_set(const VideoState& video, int64_t t_ns);
    // Nothing was composed for a while up to t_ns (nothing read the frames): the frames of that
    // time are left out, and the frame being scanned at t_ns starts again as at a mode set.
    void resume(const VideoState& video, int64_t t_ns);
    // Draws op on video's frame buffer, charged [t0_ns, t1_ns): pixel i of its `pixels` (what
    // draw_op_pixels counts; needed only when t1_ns > t0_ns) reaches the screen at
    // t0 + (i + 1) (t1 - t0) / pixels, all of them at t0_ns when the call costs nothing. Returns
    // the pixels drawn.
    long draw(VideoState& video, const DrawOp& op, int64_t t0_ns, int64_t t1_ns, long pixels = 0);
    // A platform call at t_ns finds the text screen and cursor as video holds them.
    void text_seen(const VideoState& video, int64_t t_ns);
    // Program time has reached t_ns: the frames scanned out by then go to the sink.
    void scan(const VideoState& video, int64_t t_ns);
    // The run ends at t_ns: after the frames scanned out by then, the frame whose scan has begun
    // (frame 0 in any case) is ended, its rows not yet reached showing the screen as it stands.
    void finish(const VideoState& video, int64_t t_ns);

    // The newest frame scanned out, or null before the first.
    const Frame* newest() const { return scanned_any_ ? &done_ : nullptr; }
    // The frame being scanned.
    int64_t scanning() const { return k_; }
    // Whether the screen as it stands is what the newest frame scanned out shows in every row:
    // until it changes, every frame scanned looks the same.
    bool settled(const VideoState& video) const { return as_newest(video); }
    // Counts the changes to the screen as it stands (drawing, text, mode): the same count, the
    // same screen.
    uint64_t edits() const { return edits_; }

private:
    struct Part;  // a drawing call's pixels, drawn as they fall due
    struct TextState {
        TextScreen text;
        int cursor_row = 0, cursor_col = 0, cursor_type = 0;
    };
    bool fits(const VideoState& video) const;
    int64_t row_ns(int64_t k, int row) const;
    // Copies the rows whose beam time is before t_ns, drawing part's pixels due at each first,
    // and sends the frames done by t_ns.
    void scan_to(const VideoState& video, int64_t t_ns, Part* part);
    void copy_row(const VideoState& video, int row);
    // Whether the screen still stands as the newest frame scanned out shows it in every row.
    bool as_newest(const VideoState& video) const;
    // The rows passed while lazy_ become real copies, before the screen changes.
    void materialize();
    void complete(const VideoState& video);
    void shape(Frame& frame, const VideoState& video) const;

    FrameSink* sink_;
    bool shaped_ = false;  // a mode was set
    // Text mode set at this time: no row is copied until program time has moved past it.
    int64_t hold_ns_ = INT64_MIN;
    int64_t k_ = 0;      // the frame being scanned
    int row_ = 0;        // its rows before this one are copied
    int rows_ = 0;       // a frame's rows: pixel rows, or 25 text rows and the cursor
    bool first_ = true;  // the frame being scanned is its mode's first
    Frame scanning_;     // the frame being scanned
    Frame done_;         // the newest scanned out
    bool scanned_any_ = false;
    // A row of the frame being scanned, or its cursor (shown or hidden, its shape, or where a
    // shown one stands), looks other than in the frame before: its version moves on.
    bool changed_ = false;
    TextState seen_;                   // the text screen as the last platform call found it
    std::vector<uint8_t> row_blinks_;  // text rows of scanning_ holding a blinking character
    uint64_t version_ = 0;
    uint64_t edits_ = 0;
    // A still screen costs no copies: while nothing changes, the frame being scanned is the
    // newest one again, its rows passed without being copied (lazy_), and it goes out as that
    // frame under its own number.
    bool lazy_ = false;
    uint64_t row0_edits_ = 0;  // edits_ when the frame being scanned passed its first row
    uint64_t done_edits_ = 0;  // the same for the newest frame scanned out
};

}  // namespace qx
