// The run's recordings of presented frames: the one QX_RECORD names, from the first frame to the
// end, and the one the window's hotkey starts and stops; and its screenshots, at the times
// QX_SHOT_AT names and whenever one is asked for.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/settings.h"
#include "platform/core/video.h"
#include "platform/display/display.h"
#include "platform/output/gif_record.h"

namespace qx {

class Recordings {
public:
    // What goes wrong is said in one line (without the program's name) through tell.
    using Tell = std::function<void(const std::string& line)>;
    // Opens QX_RECORD's file, if one is named. One that cannot be opened is told, and the run
    // goes on unrecorded.
    void start(const Settings& settings, Tell tell);
    // The frame presented from program time start_ns on, for every recording running.
    void add_frame(const VideoState& frame, int64_t start_ns);
    // Starts a recording into dir as <program>-NNNN.gif, numbered after the highest such file
    // there, with the first frame whose scan starts at now_ns or later, or stops the one the hotkey
    // started at now_ns. Returns the file, or "" when none could be started.
    std::string toggle(const std::string& dir, const std::string& program, int64_t now_ns,
                       bool& started);
    bool active() const { return named_ || hotkey_; }
    // Every recording ends at end_ns, its file complete. Safe to call again.
    void end(int64_t end_ns);

    // Whether a screenshot QX_SHOT_AT names is due at now_ns, one not yet taken; each is due once.
    bool shot_due(int64_t now_ns);
    // Takes a screenshot of video now: kept by display when it keeps them, else written into
    // QX_SHOT's folder as <program>-NNNN.png, numbered on from this run's last. Returns the file,
    // or "" with the failure told on standard error.
    std::string take_screenshot(Display& display, const VideoState& video,
                                const std::string& program);

private:
    void finish(std::unique_ptr<GifRecording>& recording, int64_t end_ns);
    void add(std::unique_ptr<GifRecording>& recording, const VideoState& frame, int64_t start_ns);

    Tell tell_;
    std::unique_ptr<GifRecording> named_;   // QX_RECORD
    std::unique_ptr<GifRecording> hotkey_;  // the window's Ctrl+Alt+F5
    int64_t hotkey_from_ns_ = 0;            // its frames start no earlier
    RecordTiming timing_ = RecordTiming::Browser;
    RecordShape shape_ = RecordShape::Monitor;
    std::string shot_dir_;             // QX_SHOT
    std::vector<int64_t> shot_at_ns_;  // QX_SHOT_AT
    size_t next_shot_ = 0;             // the first of them not yet taken
    int shot_number_ = 0;              // this run's last screenshot
};

}  // namespace qx
