// What the display shows, as the runtime last gave it: so that a frame whose screen has not
// changed since costs a comparison and no present.
#pragma once

#include <cstdint>

#include "platform/core/video.h"

namespace qx {

class ShownScreen {
public:
    // Whether video at program time t_ns looks as the screen last shown did: the same mode,
    // pixels and palette, or the same text screen and cursor, and the same phase of whatever
    // blinks on it (the cursor, blinking characters).
    bool unchanged(const VideoState& video, int64_t t_ns) const;
    // video, at program time t_ns, is what the display shows now.
    void shown(const VideoState& video, int64_t t_ns);
    // The display's picture is not known (it could not show the last one): the next is shown.
    void forget() { valid_ = false; }

private:
    VideoState video_;
    int phase_ = -1;
    bool valid_ = false;
};

// What blinks on a text screen, as it stands at program time t_ns: bit 0 the cursor lit, bit 1
// blinking characters lit; -1 where nothing can blink (graphics).
int blink_phase(const VideoState& video, int64_t t_ns);

}  // namespace qx
