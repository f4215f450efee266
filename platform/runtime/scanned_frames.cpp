#include "platform/runtime/scanned_frames.h"

namespace qx {

void ScannedFrames::add(const Frame& frame) {
    // A frame that looks as the one before it shows nothing new: the earlier one stands for it.
    if (!frames_.empty() && frames_.back().version == frame.version) return;
    if (frames_.size() >= kMostKept) frames_.pop_front();
    frames_.push_back(frame);
}

const Frame* ScannedFrames::at(int64_t t_ns) {
    while (frames_.size() >= 2 && FrameComposer::frame_done_ns(frames_[1].number) <= t_ns)
        frames_.pop_front();
    if (frames_.empty() || FrameComposer::frame_done_ns(frames_.front().number) > t_ns)
        return nullptr;
    return &frames_.front();
}

bool ScannedFrames::waiting_after(int64_t t_ns) const {
    return !frames_.empty() && FrameComposer::frame_done_ns(frames_.back().number) > t_ns;
}

}  // namespace qx
