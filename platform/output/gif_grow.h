// A recording rewritten at a larger size, over itself: when a larger mode comes, what was
// recorded at the old size is rewritten once at the new one, each image scaled and placed as a
// frame of the old size is in the new file.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "platform/core/driver_file.h"
#include "platform/output/gif_write.h"

namespace qx {

struct RegrownRecording {
    std::unique_ptr<GifEncoder> encoder;  // the rewrite's, to go on with
    int64_t end = 0;                      // where its trailer stands
};

// Rewrites the recording in fd (path, for the reasons), whose trailer stands at end and whose
// pictures are old_w x old_h, at width x height with the global colour table global, through
// fd: never another file put at the name. The old bytes are kept in memory while the rewrite goes
// over them and slot (the recording's in the signal handler's table, or -1) points at them, so
// that a signal meanwhile puts them back; after each image the rewrite so far ends in a trailer
// of its own. False, with the reason in why, when the rewrite cannot be made: the file then holds
// its old bytes, a whole GIF.
bool rewrite_at_size(int fd, int slot, const std::string& path, int64_t end, int old_w, int old_h,
                     int width, int height, std::span<const Rgb> global, RegrownRecording& out,
                     std::string& why);

}  // namespace qx
