// What the display shows, as the runtime last gave it: so that a frame that looks as the shown
// one does costs a comparison of two numbers and no present.
#pragma once

#include <cstdint>

#include "platform/core/frame_composer.h"
#include "platform/core/video.h"

namespace qx {

class ShownScreen {
public:
    // Whether frame, presented at program time t_ns, would look as the screen last shown does:
    // a frame of the same version (no frame scanned since changed a row, the cursor, the mode or
    // the palette) with whatever blinks on it in the same phase.
    bool unchanged(const Frame& frame, int64_t t_ns) const;
    // frame, at program time t_ns, is what the display shows now.
    void note_shown(const Frame& frame, int64_t t_ns);
    // The same for the screen as it stands (video, after `edits` changes: FrameComposer::edits),
    // which the web page is shown while program time stands still.
    bool unchanged(uint64_t edits, const VideoState& video, int64_t t_ns) const;
    void note_shown(uint64_t edits, const VideoState& video, int64_t t_ns);
    // The display's picture is not known (it could not show the last one): the next is shown.
    void forget() { valid_ = false; }

private:
    bool valid_ = false;
    bool as_it_stands_ = false;  // what is shown is the screen as it stood, not a frame
    uint64_t version_ = 0;       // the frame's version, or the count of edits
    int phase_ = 0;
};

// What blinks on the screen as it stands: kCursorBlinks, kCharsBlink (nothing in graphics).
int blinking(const VideoState& video);
// The phase of what blinks at program time t_ns: bit 0 the cursor lit, bit 1 blinking characters
// lit (each bit 0 where that thing does not blink).
int blink_phase(int blinking, int64_t t_ns);

}  // namespace qx
