/*
 * Tells whether a present would change the picture, by comparing a change count and a blink phase
 * with those last noted. Frames and the screen as it stands share these fields, so as_it_stands_
 * keeps a frame's version from matching a count of edits.
 */
#include "platform/runtime/shown_screen.h"

#include "platform/core/clock.h"
#include "platform/output/frame_argb.h"

namespace qx {

int blinking(const VideoState& video) {
    if (video.graphics) return 0;
    int what = video.cursor_type != 0 ? kCursorBlinks : 0;
    const auto& bytes = video.text.bytes();
    // Only the odd bytes, the attributes, are looked at; one with bit 7 set settles it.
    for (size_t i = 1; i < bytes.size(); i += 2) {
        if (bytes[i] & 0x80) return what | kCharsBlink;
    }
    return what;
}

int blink_phase(int blinking, int64_t t_ns) {
    const int64_t frame = t_ns / kFrameNs;
    int phase = 0;
    if (blinking & kCursorBlinks) phase |= static_cast<int>((frame / kCursorHalfFrames) % 2);
    // With both blinking, an odd cursor half-period and an even character one give 1, the reverse
    // 2.
    if (blinking & kCharsBlink) phase |= static_cast<int>((frame / kBlinkHalfFrames) % 2) << 1;
    return phase;
}

bool ShownScreen::unchanged(const Frame& frame, int64_t t_ns) const {
    return valid_ && !as_it_stands_ && frame.version == version_ &&
           blink_phase(frame.blinking, t_ns) == phase_;
}

void ShownScreen::note_shown(const Frame& frame, int64_t t_ns) {
    valid_ = true;
    as_it_stands_ = false;
    version_ = frame.version;
    phase_ = blink_phase(frame.blinking, t_ns);
}

bool ShownScreen::unchanged(uint64_t edits, const VideoState& video, int64_t t_ns) const {
    // Comes last, so the text is searched for blinking characters only when the edits match.
    return valid_ && as_it_stands_ && edits == version_ &&
           blink_phase(blinking(video), t_ns) == phase_;
}

void ShownScreen::note_shown(uint64_t edits, const VideoState& video, int64_t t_ns) {
    valid_ = true;
    as_it_stands_ = true;
    version_ = edits;
    phase_ = blink_phase(blinking(video), t_ns);
}

}  // namespace qx
