#include "platform/runtime/shown_screen.h"

#include "platform/core/clock.h"
#include "platform/output/frame_argb.h"

namespace qx {
namespace {

bool same_screen(const VideoState& a, const VideoState& b) {
    if (a.graphics != b.graphics) return false;
    if (a.graphics)
        return a.width == b.width && a.height == b.height && a.framebuffer == b.framebuffer &&
               a.palette == b.palette;
    return a.text.bytes() == b.text.bytes() && a.cursor_type == b.cursor_type &&
           (a.cursor_type == 0 || (a.cursor_row == b.cursor_row && a.cursor_col == b.cursor_col));
}

}  // namespace

int blink_phase(const VideoState& video, int64_t t_ns) {
    if (video.graphics) return -1;
    const int64_t frame = t_ns / kFrameNs;
    int phase = 0;
    if (video.cursor_type != 0) phase |= static_cast<int>((frame / kCursorHalfFrames) % 2);
    const auto& bytes = video.text.bytes();
    for (size_t i = 1; i < bytes.size(); i += 2) {
        if (bytes[i] & 0x80) {
            phase |= static_cast<int>((frame / kBlinkHalfFrames) % 2) << 1;
            break;
        }
    }
    return phase;
}

bool ShownScreen::unchanged(const VideoState& video, int64_t t_ns) const {
    return valid_ && blink_phase(video, t_ns) == phase_ && same_screen(video, video_);
}

void ShownScreen::shown(const VideoState& video, int64_t t_ns) {
    video_ = video;
    phase_ = blink_phase(video, t_ns);
    valid_ = true;
}

}  // namespace qx
