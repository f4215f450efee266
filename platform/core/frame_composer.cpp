#include "platform/core/frame_composer.h"

#include <algorithm>
#include <cstring>

namespace qx {
namespace {

// Drawing calls that cost nothing and come at one moment are kept as one picture past this many
// (at max speed on the virtual clock a spiral pass draws a million lines at one moment).
constexpr int kInstantRun = 32;
// Past this many calls waiting, the oldest reach the screen at once (a bound, never met when
// program time moves).
constexpr size_t kMaxPending = 1 << 16;

bool same_text(const TextScreen& a, const TextScreen& b) {
    return a.bytes() == b.bytes();
}

}  // namespace

int64_t FrameComposer::beam_ns(int64_t k, int y, int lines) {
    return k * kFrameNs + (lines > 0 ? kVisibleNs * y / lines : 0);
}

void FrameComposer::mode_set(const VideoState& video, int64_t t_ns) {
    pending_.clear();
    instant_run_ = 0;
    width_ = video.graphics ? video.width : 0;
    height_ = video.graphics ? video.height : 0;
    shown_.assign(video.framebuffer.begin(), video.framebuffer.end());
    shown_.resize(static_cast<size_t>(width_) * static_cast<size_t>(height_), 0);
    texts_.clear();
    text_seen(video, t_ns);
    out_valid_ = false;
}

void FrameComposer::before_drawing(const VideoState& video, int64_t t_ns, bool instant) {
    if (pending_.empty() || !pending_.back().snapshot || !pending_.back().picture.empty()) return;
    // The live snapshot stays live only through more drawing at its own moment.
    if (instant && pending_.back().t0 == t_ns) return;
    pending_.back().picture = video.framebuffer;
}

void FrameComposer::drawn(const DrawOp& op, long pixels, int64_t t0_ns, int64_t t1_ns) {
    if (pixels <= 0 || width_ <= 0) return;
    // Wholly before the next frame to compose begins: it is on the screen for all of that frame.
    if (pending_.empty() && t1_ns <= next_frame_ * kFrameNs) {
        Canvas canvas = shown_canvas();
        draw_op(canvas, op);
        return;
    }
    if (t0_ns == t1_ns) {
        const auto at_this_moment = [&](const Pending& p) {
            return !p.snapshot && p.t0 == t0_ns && p.t1 == t0_ns;
        };
        if (!pending_.empty() && pending_.back().snapshot && pending_.back().picture.empty() &&
            pending_.back().t0 == t0_ns)
            return;  // the live snapshot holds it already
        instant_run_ = !pending_.empty() && at_this_moment(pending_.back()) ? instant_run_ + 1 : 1;
        if (instant_run_ > kInstantRun) {
            // The run and this call become the frame buffer as it now stands.
            while (!pending_.empty() && at_this_moment(pending_.back()))
                pending_.pop_back();
            Pending snap;
            snap.snapshot = true;
            snap.t0 = snap.t1 = t0_ns;
            pending_.push_back(std::move(snap));
            instant_run_ = 0;
            return;
        }
    } else {
        instant_run_ = 0;
    }
    Pending p;
    p.op = op;
    p.pixels = pixels;
    p.t0 = t0_ns;
    p.t1 = t1_ns;
    pending_.push_back(std::move(p));
    if (pending_.size() > kMaxPending) {
        // The frame buffer as it now stands, from this call's end.
        pending_.clear();
        Pending snap;
        snap.snapshot = true;
        snap.t0 = snap.t1 = t1_ns;
        pending_.push_back(std::move(snap));
    }
}

void FrameComposer::text_seen(const VideoState& video, int64_t t_ns) {
    if (!texts_.empty()) {
        TextState& last = texts_.back();
        const bool same = same_text(last.text, video.text) && last.cursor_row == video.cursor_row &&
                          last.cursor_col == video.cursor_col &&
                          last.cursor_type == video.cursor_type;
        if (same) return;
        if (last.t >= t_ns) texts_.pop_back();  // changed again at the same moment
    }
    texts_.push_back({t_ns, video.text, video.cursor_row, video.cursor_col, video.cursor_type});
}

void FrameComposer::advance(const VideoState& video, int64_t t_ns) {
    while (!pending_.empty()) {
        Pending& p = pending_.front();
        if (p.t0 > t_ns) return;
        if (p.snapshot) {
            const std::vector<uint8_t>& from = p.picture.empty() ? video.framebuffer : p.picture;
            if (from.size() == shown_.size()) std::memcpy(shown_.data(), from.data(), from.size());
            pending_.pop_front();
            continue;
        }
        const long due =
            p.t1 <= t_ns ? p.pixels : static_cast<long>((t_ns - p.t0) * p.pixels / (p.t1 - p.t0));
        if (due > p.done) {
            Canvas canvas = shown_canvas();
            draw_op(canvas, p.op, p.done, due - p.done);
            p.done = due;
        }
        if (p.done < p.pixels) return;
        pending_.pop_front();
    }
    instant_run_ = 0;
}

const VideoState& FrameComposer::compose(const VideoState& video, int64_t k, bool& changed) {
    next_frame_ = std::max(next_frame_, k);
    // A mode nobody said was set is taken as it stands.
    if (video.graphics != (width_ > 0) ||
        (video.graphics && (width_ != video.width || height_ != video.height ||
                            shown_.size() != video.framebuffer.size())))
        mode_set(video, k * kFrameNs);
    if (!out_valid_ || out_.graphics != video.graphics || out_.width != video.width ||
        out_.height != video.height || out_.palette != video.palette) {
        out_ = video;  // a new mode (or the first frame): its fields, then its pictures below
        out_valid_ = false;
    }
    out_.text_attr = video.text_attr;
    out_.colors = video.colors;
    if (video.graphics) {
        compose_graphics(video, k, changed);
    } else {
        compose_text(k, changed);
    }
    if (!out_valid_) changed = true;
    out_valid_ = true;
    next_frame_ = k + 1;
    return out_;
}

void FrameComposer::compose_graphics(const VideoState& video, int64_t k, bool& changed) {
    changed = false;
    const int w = width_, h = height_;
    out_.framebuffer.resize(shown_.size());
    for (int y = 0; y < h; ++y) {
        advance(video, beam_ns(k, y, h));
        const size_t at = static_cast<size_t>(y) * static_cast<size_t>(w);
        if (std::memcmp(&out_.framebuffer[at], &shown_[at], static_cast<size_t>(w)) != 0) {
            std::memcpy(&out_.framebuffer[at], &shown_[at], static_cast<size_t>(w));
            changed = true;
        }
    }
    // What reaches the screen before the next frame begins is on it for all of that frame.
    advance(video, (k + 1) * kFrameNs);
    // With nothing waiting, the picture is the frame buffer: anything that reached the frame
    // buffer without a drawing call is taken up here.
    if (pending_.empty() && shown_ != video.framebuffer) shown_ = video.framebuffer;
}

void FrameComposer::compose_text(int64_t k, bool& changed) {
    changed = false;
    if (texts_.empty()) return;
    // Row r shows the newest state no later than the beam's arrival at its first scan line.
    auto state_at = [&](int64_t t) -> const TextState& {
        const TextState* found = &texts_.front();
        for (const TextState& s : texts_) {
            if (s.t > t) break;
            found = &s;
        }
        return *found;
    };
    constexpr int kRowBytes = kTextColumns * 2;
    for (int r = 0; r < kTextRows; ++r) {
        const TextState& s = state_at(beam_ns(k, r * 16, kTextRows * 16));
        for (int i = 0; i < kRowBytes; ++i) {
            const long at = r * kRowBytes + i;
            const uint8_t b = s.text.read(at);
            if (out_.text.read(at) != b) {
                out_.text.write(at, b);
                changed = true;
            }
        }
    }
    const TextState& last = state_at(beam_ns(k, kTextRows * 16 - 1, kTextRows * 16));
    if (out_.cursor_row != last.cursor_row || out_.cursor_col != last.cursor_col ||
        out_.cursor_type != last.cursor_type)
        changed = true;
    out_.cursor_row = last.cursor_row;
    out_.cursor_col = last.cursor_col;
    out_.cursor_type = last.cursor_type;
    // States older than the one the next frame's first row shows are done with.
    const int64_t next_start = (k + 1) * kFrameNs;
    while (texts_.size() > 1 && texts_[1].t <= next_start)
        texts_.pop_front();
}

}  // namespace qx
