// The web build has no GIF library: a page makes no recordings (QX_RECORD is refused with its
// reason, and the window's hotkey there is the page's).
#include "platform/output/gif_record.h"
#include "platform/output/gif_write.h"

namespace qx {

std::unique_ptr<GifRecording> GifRecording::open(const std::string& path, Create, RecordTiming,
                                                 RecordShape, std::string& error) {
    error = path + ": recordings are not made in a web page";
    return nullptr;
}

GifRecording::~GifRecording() = default;

bool GifRecording::add(const VideoState&, int64_t, std::string& error) {
    error = path_ + ": recordings are not made in a web page";
    return false;
}

bool GifRecording::finish(int64_t, std::string& error) {
    error = path_ + ": recordings are not made in a web page";
    return false;
}

void gif_recordings_emergency_end() noexcept {}

}  // namespace qx
