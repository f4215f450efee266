#include "platform/runtime/recordings.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/core/error_line.h"
#include "platform/core/quote.h"
#include "platform/output/screenshot.h"

namespace qx {
void Recordings::start(const Settings& settings, Tell tell) {
    tell_ = std::move(tell);
    shot_dir_ = settings.shot_dir;
    shot_at_ns_ = settings.shot_at_ns;
    timing_ = settings.record_timing;
    shape_ = settings.square_pixels ? RecordShape::Square : RecordShape::Monitor;
    if (!settings.record_path) return;
    std::string error;
    named_ = GifRecording::open(*settings.record_path, GifRecording::Create::Replace, timing_,
                                shape_, error);
    if (!named_) {
        tell_("cannot record: " + error);
        return;
    }
}

void Recordings::add(std::unique_ptr<GifRecording>& recording, const VideoState& frame,
                     int64_t start_ns) {
    if (!recording) return;
    std::string error;
    if (recording->add(frame, start_ns, error)) return;
    tell_("recording stopped: " + error);
    recording.reset();
}

void Recordings::add_frame(const VideoState& frame, int64_t start_ns) {
    add(named_, frame, start_ns);
    // Frames are presented once scanned out: the one scanned when the hotkey came is not its.
    if (start_ns >= hotkey_from_ns_) add(hotkey_, frame, start_ns);
}

void Recordings::finish(std::unique_ptr<GifRecording>& recording, int64_t end_ns) {
    if (!recording) return;
    std::string error;
    if (!recording->finish(end_ns, error)) tell_("recording stopped: " + error);
    recording.reset();
}

std::string Recordings::toggle(const std::string& dir, const std::string& program, int64_t now_ns,
                               bool& started) {
    started = false;
    if (hotkey_) {
        std::string file = hotkey_->path();
        finish(hotkey_, now_ns);
        return file;
    }
    const std::string folder = dir.empty() ? std::string(".") : dir;
    // A folder named for screenshots is made when it is not there yet.
    if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
        tell_("cannot record: " + quoted(folder) + ": " + std::strerror(errno));
        return {};
    }
    // The number after the highest there: a recording never replaces one made before, and the
    // numbers go on in the order they were made. Another program taking the same number
    // meanwhile makes this one move on.
    std::string error;
    int number = highest_number(folder, program, {".gif"});
    for (int attempt = 0; attempt < 100; ++attempt) {
        ++number;
        char name[64];
        std::snprintf(name, sizeof name, "/%s-%04d.gif", program.c_str(), number);
        hotkey_ =
            GifRecording::open(folder + name, GifRecording::Create::New, timing_, shape_, error);
        if (hotkey_) {
            hotkey_from_ns_ = now_ns;
            started = true;
            return hotkey_->path();
        }
        if (errno != EEXIST) break;
    }
    tell_("cannot record: " + error);
    return {};
}

void Recordings::end(int64_t end_ns) {
    finish(named_, end_ns);
    finish(hotkey_, end_ns);
}

bool Recordings::shot_due(int64_t now_ns) {
    if (next_shot_ >= shot_at_ns_.size() || shot_at_ns_[next_shot_] > now_ns) return false;
    ++next_shot_;
    return true;
}

std::string Recordings::take_screenshot(Display& display, const VideoState& video,
                                        const std::string& program) {
    // This run's numbers count up; in a folder, past any screenshot already there too.
    int number = shot_number_ + 1;
    std::string error;
    std::string file = display.keep_screenshot(video, number);
    if (file.empty()) file = write_screenshot(video, shot_dir_, program, number, error);
    if (!file.empty()) shot_number_ = number;
    if (file.empty()) error_line("screenshot: %s", error.c_str());
    return file;
}

}  // namespace qx
