// A recording of the presented frames as an animated GIF, written as the run goes.
//
// Each frame is an indexed picture in its own palette: a graphics mode's frame buffer, the text
// screen rendered with the ROM font in the 16 text colours. In the monitor's shape (the default)
// every mode fills the 4:3 of a period monitor, 640 pixels across at least: each pixel repeated a
// whole number of times across and each row 1, 2 or 3 times down in a fixed pattern, nothing
// blended (320 x 200 and the 640 x 400 text screen are both 640 x 480). With square pixels a mode
// is its own pixels (320 x 200 at 16:10). The file takes the size of the largest picture it has
// shown; a smaller one is scaled up by the largest whole factor that fits and centred on black
// (square: 320 x 200 in a 640 x 400 file, twice, no border). When a larger one comes
// later, what was recorded is rewritten once at the new size, in place: through the descriptor
// opened at the start, never by another file put at the name. A frame that shows what the one
// before it showed only lengthens that one; otherwise only the rectangle that changed is stored.
//
// Timing: Exact keeps every presented frame, its delay in GIF's 10 ms rounded on the running
// total so that the sum stays within 5 ms of the program time recorded. Browser keeps the frame
// shown at each 20 ms step of program time from the first frame (web browsers show no image for
// less than 20 ms and slow shorter delays to 100 ms): every delay is a whole number of steps, and
// the file lasts the program time recorded rounded up to the next step.
//
// The file always ends after its last complete frame: each frame is written over the trailer of
// the one before, together with a trailer of its own, and a write that fails puts the trailer
// back. The frame still on the screen is in the file too, its delay kept to the time it has been
// shown, so that a signal's handler, which cannot encode, finds every frame there. A character
// device (/dev/null) takes the bytes as they come and is never read back. A failed write ends the
// recording; the file stays a whole GIF. The file is held under an advisory lock (flock) while it
// is recorded, so that a second recording into it is refused; a pipe or a terminal, which cannot be
// rewritten in place, is refused too.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/settings.h"
#include "platform/core/video.h"

namespace qx {

class GifEncoder;

// The shape of a recording's pictures (QX_PIXELS).
enum class RecordShape {
    Monitor,  // 4:3, as the window shows them
    Square,   // each mode's own pixels
};

class GifRecording {
public:
    enum class Create {
        Replace,  // the file is made, or emptied when it exists
        New,      // the file must not exist yet (nor be a link)
    };
    // Opens the file (made, or emptied once it is locked for this recording); nothing is written
    // before the first frame. Returns nothing, with "<file>: <reason>" in error, when the file
    // cannot be opened, is not one that can be rewritten in place, or another recording holds it.
    static std::unique_ptr<GifRecording> open(const std::string& path, Create how,
                                              RecordTiming timing, RecordShape shape,
                                              std::string& error);
    ~GifRecording();
    GifRecording(const GifRecording&) = delete;
    GifRecording& operator=(const GifRecording&) = delete;

    // The frame a viewer sees from program time start_ns until the next frame's start. False when
    // writing failed: error says "<file>: <reason>", the recording is over and its file is a
    // whole GIF up to the last frame written.
    bool add(const VideoState& frame, int64_t start_ns, std::string& error);
    // The last frame lasts until end_ns; the file is closed, complete. False as add.
    bool finish(int64_t end_ns, std::string& error);
    const std::string& path() const { return path_; }

    // An indexed picture: what one frame shows in its own mode.
    struct Picture {
        int width = 0;
        int height = 0;
        std::vector<uint8_t> pixels;  // colour numbers, rows top down
        std::vector<Rgb> colors;      // what each number shows
    };

private:
    GifRecording(std::string path, int fd, RecordTiming timing, RecordShape shape, bool device);
    struct Rect {
        int x = 0, y = 0, w = 0, h = 0;
    };
    // The exact recording's add: frame, whose picture is that of program time shown_ns (the text
    // screen's blink), is shown from at_ns on.
    bool add_shown(const VideoState& frame, int64_t shown_ns, int64_t at_ns, std::string& error);
    // The first step of the browser's grid at or after t.
    int64_t step_at_or_after(int64_t t) const;
    void picture_of(const VideoState& frame, int64_t start_ns, Picture& out);
    bool same_source(const VideoState& frame, int64_t start_ns) const;
    void keep_source(const VideoState& frame, int64_t start_ns);
    bool flush(int64_t end_ns, const Picture* next, std::string& error);
    bool write_image(const Picture& picture, Rect rect, bool whole, int delay_cs,
                     std::string& error);
    bool write_out(std::string& bytes, std::string& error);
    // The waiting frame is in the file at once, with the delay it has had so far, so that a way
    // out that cannot encode (a signal) finds every frame shown there: the first in a file of
    // its own (write_first), a later one after the frames before it (write_waiting).
    bool write_first(std::string& error);
    bool write_waiting(std::string& error);
    int waiting_delay_cs(int64_t end_ns) const;
    bool set_waiting_delay(int cs, std::string& error);
    bool lengthen_waiting(int64_t now_ns, std::string& error);
    bool grow(int width, int height, std::string& error);
    bool fail(const std::string& reason, std::string& error);
    void close_file();

    std::string path_;
    int fd_ = -1;
    int slot_ = -1;        // in the table the signal handler reads
    int64_t end_ = 0;      // offset of the trailer: the file's valid length less one
    bool header_ = false;  // written
    bool failed_ = false;
    bool device_ = false;  // a character device: written as it goes, never read back or cut
    RecordTiming timing_ = RecordTiming::Browser;
    RecordShape shape_ = RecordShape::Monitor;
    std::vector<uint8_t> stretched_;  // scratch: a picture in the monitor's shape
    std::vector<uint8_t> rows_;       // scratch: an image's rows in the file's colours
    std::unique_ptr<GifEncoder> encoder_;
    std::vector<Rgb> global_;  // the file's global colour table
    int width_ = 0;            // the file's size
    int height_ = 0;
    // The frame waiting for its delay: the next different frame, or the end, gives it.
    bool pending_ = false;
    bool pending_whole_ = false;
    bool waiting_written_ = false;  // it is in the file
    Picture shown_;                 // its picture
    Rect pending_rect_;             // what changed from the frame before it, in its own mode
    int waiting_cs_ = 0;            // the delay written there
    int64_t pending_start_ = 0;
    int64_t waiting_delay_at_ = 0;  // where that delay stands in the file
    int64_t base_ns_ = 0;           // the first frame's start
    int64_t written_cs_ = 0;        // delays written so far, from base_ns_
    Picture next_;                  // scratch: the picture being added
    // What the text screen showed for the waiting frame, to tell an unchanged one cheaply.
    bool source_text_ = false;
    bool held_ = false;  // browser timing: a frame is held (below)
    TextScreen source_screen_;
    int source_cursor_[3] = {};
    uint64_t source_phase_ = 0;
    // Browser timing: the frame last added, waiting to learn which steps it is shown at.
    int64_t held_start_ = 0;
    int64_t grid_base_ = 0;  // the first frame's start: step 0
    VideoState held_frame_;
};

// For a signal handler: ends the file of every recording still open after its last complete
// frame. Async-signal-safe.
void gif_recordings_emergency_end() noexcept;

}  // namespace qx
