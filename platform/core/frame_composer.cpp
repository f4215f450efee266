/*
 * Turns drawing calls, text snapshots and the passing of program time into whole frames, copying
 * each row as the beam reaches it. Each public call that moves time first takes up a mode that no
 * longer fits, then scan_to copies the rows due and complete ends a full frame. Two frames
 * alternate: scanning_ is filled while done_ holds the newest finished one. Rows due before a
 * change must be copied before it, so calls have to come in time order. While the edit count
 * stands still, rows are only counted, and materialize fetches them from done_ once a change
 * comes.
 */
#include "platform/core/frame_composer.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace qx {
namespace {

constexpr int kTextRowBytes = kTextColumns * 2;
constexpr int kTextScanLines = kTextRows * 16;
constexpr int kCursorRow = kTextRows;  // the cursor is taken as the beam passes the last line

}  // namespace

// A drawing call's pixels, drawn on the frame buffer as they fall due.
struct FrameComposer::Part {
    Canvas canvas;
    const DrawOp* op = nullptr;
    long pixels = 0;
    int64_t t0 = 0, t1 = 0;
    long due = 0;    // pixels due so far
    long drawn = 0;  // pixels written so far

    // Draws the pixels due by t_ns (t0 <= t_ns).
    void to(int64_t t_ns) {
        // With 10 pixels over 1000 ns, 250 ns in gives 250 * 10 / 1000 = 2 due, pixel 0 having
        // fallen due at 100. draw builds a Part only when t1 > t0, so the divisor is never zero.
        const long now_due =
            t_ns >= t1 ? pixels : static_cast<long>((t_ns - t0) * pixels / (t1 - t0));
        if (now_due <= due) return;
        drawn += draw_op(canvas, *op, due, now_due - due);
        due = now_due;
    }
};

int64_t FrameComposer::beam_ns(int64_t k, int y, int lines) {
    return k * kFrameNs + (lines > 0 ? kVisibleNs * y / lines : 0);
}

int64_t FrameComposer::row_ns(int64_t k, int row) const {
    if (scanning_.picture.graphics) return beam_ns(k, row, rows_);
    return beam_ns(k, row == kCursorRow ? kTextScanLines - 1 : row * 16, kTextScanLines);
}

// A new palette or colour count still fits, since complete picks those up without a restart. The
// buffer size must match because copy_row takes whole rows of width bytes from it.
bool FrameComposer::fits(const VideoState& video) const {
    const VideoState& p = scanning_.picture;
    if (!shaped_ || video.graphics != p.graphics) return false;
    return !video.graphics || (video.width == p.width && video.height == p.height &&
                               video.framebuffer.size() == static_cast<size_t>(video.width) *
                                                               static_cast<size_t>(video.height));
}

void FrameComposer::shape(Frame& frame, const VideoState& video) const {
    frame.picture = video;
    if (video.graphics) {
        frame.picture.framebuffer.resize(static_cast<size_t>(video.width) *
                                         static_cast<size_t>(video.height));
    }
    frame.blinking = 0;
}

void FrameComposer::mode_set(const VideoState& video, int64_t t_ns) {
    shaped_ = true;
    // In text mode scan_to does nothing until time is later than t_ns, so text_seen calls at that
    // same time can still replace seen_ before the rows already passed are copied.
    hold_ns_ = video.graphics ? INT64_MIN : t_ns;
    rows_ = video.graphics ? std::max(video.height, 0) : kTextRows + 1;
    shape(scanning_, video);
    row_ = 0;
    // Skips the comparisons with done_, which may still have another mode's size, and forces a new
    // version.
    first_ = true;
    changed_ = false;
    seen_ = {video.text, video.cursor_row, video.cursor_col, video.cursor_type};
    row_blinks_.assign(kTextRows, 0);
    lazy_ = false;
    ++edits_;
}

void FrameComposer::resume(const VideoState& video, int64_t t_ns) {
    // With k_ at 5 and t_ns in frame 9, scanning goes on at 9 and 5 to 8 never reach the sink; max
    // keeps frame numbers from running back.
    k_ = std::max(k_, t_ns / kFrameNs);
    mode_set(video, t_ns);
}

long FrameComposer::draw(VideoState& video, const DrawOp& op, int64_t t0_ns, int64_t t1_ns,
                         long pixels) {
    if (!fits(video)) mode_set(video, t0_ns);
    scan_to(video, t0_ns, nullptr);  // the rows the beam passes before the call
    // With lazy_ left set, complete would send done_ again and the new pixels would be missing
    // from the frame.
    materialize();
    long drawn = 0;
    if (!video.graphics || t1_ns <= t0_ns) {
        drawn = draw_op(video.canvas(), op);
    } else {
        Part part;
        part.canvas = video.canvas();
        part.op = &op;
        part.pixels = pixels;
        part.t0 = t0_ns;
        part.t1 = t1_ns;
        scan_to(video, t1_ns, &part);  // the rows the beam passes during it
        // Part::to runs only at row times before t1, so the pixels due after the last such row are
        // drawn here; on return the buffer holds the whole call.
        drawn = part.drawn + draw_op(part.canvas, op, part.due);
    }
    // Counted after the scan: a frame whose first row passed during the call recorded the lower
    // count, so as_newest rejects it and the next frame is really copied.
    if (drawn > 0) ++edits_;
    return drawn;
}

void FrameComposer::text_seen(const VideoState& video, int64_t t_ns) {
    if (!fits(video)) mode_set(video, t_ns);
    if (video.graphics) return;
    scan_to(video, t_ns, nullptr);  // the rows the beam passed showed the state seen before
    // Moving a hidden cursor counts as an edit here, though copy_row does not take it for a
    // changed look.
    if (seen_.text.bytes() == video.text.bytes() && seen_.cursor_row == video.cursor_row &&
        seen_.cursor_col == video.cursor_col && seen_.cursor_type == video.cursor_type)
        return;
    materialize();
    seen_ = {video.text, video.cursor_row, video.cursor_col, video.cursor_type};
    ++edits_;
}

void FrameComposer::scan(const VideoState& video, int64_t t_ns) {
    if (!fits(video)) mode_set(video, t_ns);
    scan_to(video, t_ns, nullptr);
}

void FrameComposer::finish(const VideoState& video, int64_t t_ns) {
    scan(video, t_ns);
    // Nothing is left to end when t_ns lies in the blanking after its frame went out, or exactly
    // at a frame's start. Frame 0 is exempt from the second test, so a run ending at 0 still gives
    // a frame.
    if (k_ > t_ns / kFrameNs || (k_ * kFrameNs >= t_ns && k_ != 0)) return;
    if (lazy_) row_ = rows_;  // nothing changed: its rows not reached are the newest frame's too
    while (row_ < rows_)
        copy_row(video, row_++);
    complete(video);
}

void FrameComposer::scan_to(const VideoState& video, int64_t t_ns, Part* part) {
    if (t_ns <= hold_ns_) return;
    for (;;) {
        if (row_ < rows_) {
            const int64_t beam = row_ns(k_, row_);
            // A row whose beam time equals t_ns waits, so a change made at t_ns shows in it.
            if (beam >= t_ns) return;
            if (part) part->to(beam);
            if (row_ == 0) {
                row0_edits_ = edits_;
                // Decided once per frame; during a drawing call the buffer is changing, so rows
                // must be copied.
                lazy_ = !part && as_newest(video);
            }
            if (lazy_) {
                ++row_;
            } else {
                copy_row(video, row_++);
            }
            continue;
        }
        if (frame_done_ns(k_) > t_ns) return;
        // If frame 5 goes out with time at 10.95 frames, 10.95 - 400/449 is about 10.06, so k_
        // jumps to 10 and 6 to 9 are left out.
        complete(video);
        // With nothing drawn meanwhile, the frames up to the newest scanned out by t_ns all show
        // the screen as it stands: a sink that does not want each gets only the newest.
        if (!part && !sink_->every_frame()) k_ = std::max(k_, (t_ns - kVisibleNs) / kFrameNs);
    }
}

// The look is compared with done_, because the bytes overwritten here are older than the frame
// before.
void FrameComposer::copy_row(const VideoState& video, int row) {
    Frame& f = scanning_;
    const Frame& before = done_;  // the frame before, in this mode unless first_
    const auto at = static_cast<size_t>(row);
    if (f.picture.graphics) {
        const auto w = static_cast<size_t>(f.picture.width);
        const uint8_t* from = video.framebuffer.data() + at * w;
        changed_ = changed_ || first_ ||
                   std::memcmp(from, before.picture.framebuffer.data() + at * w, w) != 0;
        std::memcpy(f.picture.framebuffer.data() + at * w, from, w);
        return;
    }
    if (row == kCursorRow) {
        const VideoState& b = before.picture;
        changed_ = changed_ || first_ || seen_.cursor_type != b.cursor_type ||
                   (seen_.cursor_type != 0 &&
                    (seen_.cursor_row != b.cursor_row || seen_.cursor_col != b.cursor_col));
        f.picture.cursor_row = seen_.cursor_row;
        f.picture.cursor_col = seen_.cursor_col;
        f.picture.cursor_type = seen_.cursor_type;
        return;
    }
    const auto offset = at * kTextRowBytes;
    const uint8_t* from = seen_.text.bytes().data() + offset;
    changed_ = changed_ || first_ ||
               std::memcmp(from, before.picture.text.bytes().data() + offset, kTextRowBytes) != 0;
    uint8_t blinks = 0;
    for (int i = 0; i < kTextRowBytes; ++i) {
        f.picture.text.write(static_cast<long>(offset) + i, from[i]);
        // Odd bytes are attributes with blink in bit 7: 0x87 sets the flag, 0x07 does not.
        if (i % 2 == 1) blinks |= from[i] & 0x80;
    }
    row_blinks_[at] = blinks;
}

// done_edits_ dates from that frame's first row, so a change in mid-scan makes the counts differ.
// The palette, colors and text_attr are compared by value because edits_ does not count them.
bool FrameComposer::as_newest(const VideoState& video) const {
    const VideoState& d = done_.picture;
    return scanned_any_ && !first_ && edits_ == done_edits_ && video.palette == d.palette &&
           video.colors == d.colors && video.text_attr == d.text_attr;
}

// row_blinks_ needs no copying: copy_row last filled it for the picture in done_, so its flags
// still hold for the rows passed.
void FrameComposer::materialize() {
    if (!lazy_) return;
    lazy_ = false;
    Frame& f = scanning_;
    const VideoState& d = done_.picture;
    for (int row = 0; row < row_; ++row) {
        const auto at = static_cast<size_t>(row);
        if (f.picture.graphics) {
            const auto w = static_cast<size_t>(f.picture.width);
            std::memcpy(f.picture.framebuffer.data() + at * w, d.framebuffer.data() + at * w, w);
        } else if (row == kCursorRow) {
            f.picture.cursor_row = d.cursor_row;
            f.picture.cursor_col = d.cursor_col;
            f.picture.cursor_type = d.cursor_type;
        } else {
            const auto offset = static_cast<long>(at * kTextRowBytes);
            for (int i = 0; i < kTextRowBytes; ++i)
                f.picture.text.write(offset + i, d.text.read(offset + i));
        }
    }
}

void FrameComposer::complete(const VideoState& video) {
    if (lazy_) {
        // Nothing changed since the newest frame began: this one shows the same.
        lazy_ = false;
        // Only the number moves on; the version stays, as the look does.
        done_.number = k_;
        ++k_;
        row_ = 0;
        sink_->scanned(done_);
        return;
    }
    done_edits_ = row0_edits_;
    Frame& f = scanning_;
    f.number = k_;
    // The mode's other fields as they stand when the frame is done.
    const bool palette_changed = !first_ && video.palette != done_.picture.palette;
    f.picture.palette = video.palette;
    f.picture.colors = video.colors;
    f.picture.text_attr = video.text_attr;
    f.blinking = 0;
    if (!f.picture.graphics) {
        if (f.picture.cursor_type != 0) f.blinking |= kCursorBlinks;
        if (std::any_of(row_blinks_.begin(), row_blinks_.end(), [](uint8_t b) { return b; }))
            f.blinking |= kCharsBlink;
    }
    if (first_ || palette_changed || changed_) ++version_;
    f.version = version_;
    // Swapping avoids copying a picture, but done_ is reused: a pointer kept from newest() shows
    // the next frame once that completes.
    std::swap(scanning_, done_);
    scanned_any_ = true;
    first_ = false;
    changed_ = false;
    ++k_;
    row_ = 0;
    // The next frame is scanned over the one before last: in this mode.
    if (scanning_.picture.graphics != done_.picture.graphics ||
        scanning_.picture.width != done_.picture.width ||
        scanning_.picture.height != done_.picture.height ||
        scanning_.picture.framebuffer.size() != done_.picture.framebuffer.size())
        shape(scanning_, done_.picture);
    sink_->scanned(done_);
}

}  // namespace qx
