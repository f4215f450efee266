#include "platform/output/gif_record.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/core/clock.h"
#include "platform/core/planted_link.h"
#include "platform/core/quote.h"
#include "platform/output/frame_argb.h"
#include "platform/output/gif_grow.h"
#include "platform/output/gif_place.h"
#include "platform/output/gif_slots.h"
#include "platform/output/gif_write.h"
#include "platform/output/text_look.h"
#include "platform/output/text_pixels.h"

namespace qx {
namespace {

// The browser's grid: web browsers show a GIF image for 20 ms at least.
constexpr int64_t kBrowserStepNs = 20'000'000;

std::span<const Rgb> text_colors() {
    static const std::array<Rgb, 16> colors = [] {
        std::array<Rgb, 16> c{};
        for (int i = 0; i < 16; ++i)
            c[static_cast<size_t>(i)] = text_color(i);
        return c;
    }();
    return colors;
}

// Each colour of `colors` as a number of `table`; false when one is missing.
bool map_into(std::span<const Rgb> colors, std::span<const Rgb> table,
              std::array<uint8_t, 256>& map) {
    for (size_t i = 0; i < colors.size(); ++i) {
        const auto it = std::find(table.begin(), table.end(), colors[i]);
        if (it == table.end()) return false;
        map[i] = static_cast<uint8_t>(it - table.begin());
    }
    return true;
}

// The first column before `until` where rows a and b differ; until when none does.
int first_difference(const uint8_t* a, const uint8_t* b, int until) {
    int x = 0;
    for (; x + 8 <= until; x += 8) {
        uint64_t wa = 0, wb = 0;
        std::memcpy(&wa, a + x, 8);
        std::memcpy(&wb, b + x, 8);
        if (wa != wb) break;
    }
    while (x < until && a[x] == b[x])
        ++x;
    return x;
}

// The last column from `from` on (rows w wide) where rows a and b differ; from - 1 when none does.
int last_difference(const uint8_t* a, const uint8_t* b, int from, int w) {
    int x = w;  // columns x .. w - 1 are alike
    for (; x - 8 >= from; x -= 8) {
        uint64_t wa = 0, wb = 0;
        std::memcpy(&wa, a + x - 8, 8);
        std::memcpy(&wb, b + x - 8, 8);
        if (wa != wb) break;
    }
    while (x > from && a[x - 1] == b[x - 1])
        --x;
    return x - 1;
}

std::string reason(const std::string& path) {
    return quoted(path) + ": " + std::strerror(errno);
}

std::string os_reason(const std::string& path, int code) {
    return quoted(path) + ": " + std::strerror(code);
}

// A picture of the mode's own pixels as the period monitor shows it: 4:3 and kMonitorWidth
// pixels across at least, each pixel repeated a whole number of times across and each row as
// repeated_row gives, nothing blended. scratch holds the pixels between calls.
constexpr int kMonitorWidth = 640;

void to_monitor_shape(GifRecording::Picture& picture, std::vector<uint8_t>& scratch) {
    const int w = picture.width, h = picture.height;
    if (w <= 0 || h <= 0) return;
    const int across = std::max(1, kMonitorWidth / w);
    const int out_w = w * across;
    const int out_h = std::max(1, out_w * 3 / 4);
    if (out_w == w && out_h == h) return;
    scratch.resize(static_cast<size_t>(out_w) * static_cast<size_t>(out_h));
    int made_from = -1;  // the source row the last output row shows
    for (int y = 0; y < out_h; ++y) {
        uint8_t* out = scratch.data() + static_cast<ptrdiff_t>(y) * out_w;
        const int src_y = repeated_row(y, h, out_h);
        if (src_y == made_from) {
            std::memcpy(out, out - out_w, static_cast<size_t>(out_w));
            continue;
        }
        made_from = src_y;
        const uint8_t* in = picture.pixels.data() + static_cast<ptrdiff_t>(src_y) * w;
        if (across == 1) {
            std::memcpy(out, in, static_cast<size_t>(w));
            continue;
        }
        if (across == 2) {
            for (int x = 0; x < w; ++x)
                out[2 * x] = out[2 * x + 1] = in[x];
            continue;
        }
        for (int x = 0; x < w; ++x)
            for (int i = 0; i < across; ++i)
                *out++ = in[x];
    }
    std::swap(picture.pixels, scratch);
    picture.width = out_w;
    picture.height = out_h;
}

}  // namespace

std::unique_ptr<GifRecording> GifRecording::open(const std::string& path, Create how,
                                                 RecordTiming timing, RecordShape shape,
                                                 std::string& error) {
    // Read and write: a recording that grows reads itself back. Emptied only once it is ours.
    int flags = O_RDWR | O_CREAT | O_CLOEXEC;
    if (how == Create::New) flags |= O_EXCL | O_NOFOLLOW;
    bool planted = false;
    const int fd = open_unless_planted(path, flags, 0644, planted);
    if (fd < 0) {
        error = planted ? quoted(path) + ": " + kPlantedLinkReason : reason(path);
        return nullptr;
    }
    auto refuse = [&](const std::string& why) {
        ::close(fd);
        error = quoted(path) + ": " + why;
        return nullptr;
    };
    // Each frame is written over the trailer before it, and a larger mode rewrites the file.
    if (::lseek(fd, 0, SEEK_CUR) < 0 && errno == ESPIPE)
        return refuse(
            "a pipe or a terminal cannot take a recording, which is rewritten as it "
            "goes: record into a file");
    // A file is recorded into by one program at a time (a device such as /dev/null by any; a
    // filesystem without locks records unlocked).
    struct stat st {};
    const bool file = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (file && ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
        return refuse("another program is recording into this file");
    if (how == Create::Replace && file && st.st_size > 0 && ftruncate(fd, 0) != 0) {
        const int code = errno;
        ::close(fd);
        error = os_reason(path, code);
        return nullptr;
    }
    // A device (/dev/null) takes the bytes and gives nothing back: it is written, never read.
    const bool device = S_ISCHR(st.st_mode);
    return std::unique_ptr<GifRecording>(new GifRecording(path, fd, timing, shape, device));
}

GifRecording::GifRecording(std::string path, int fd, RecordTiming timing, RecordShape shape,
                           bool device)
    : path_(std::move(path)), fd_(fd), device_(device), timing_(timing), shape_(shape) {}

GifRecording::~GifRecording() {
    close_file();
}

void GifRecording::close_file() {
    gif_slots::release(slot_);
    slot_ = -1;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool GifRecording::fail(const std::string& why, std::string& error) {
    error = why;
    failed_ = true;
    if (fd_ >= 0 && header_) gif_slots::put_trailer_back(fd_, end_);
    // Not even the header is whole: an empty file rather than a broken one.
    if (fd_ >= 0 && !header_ && ftruncate(fd_, 0) != 0) {
    }
    close_file();
    return false;
}

void GifRecording::picture_of(const VideoState& frame, int64_t start_ns, Picture& out) {
    const bool graphics = frame.graphics && frame.width > 0 && frame.height > 0 &&
                          frame.framebuffer.size() >=
                              static_cast<size_t>(frame.width) * static_cast<size_t>(frame.height);
    if (graphics) {
        out.width = frame.width;
        out.height = frame.height;
        out.pixels.assign(
            frame.framebuffer.begin(),
            frame.framebuffer.begin() + static_cast<ptrdiff_t>(frame.width) * frame.height);
        // Colour numbers stay below the mode's colour count: the graphics services see to it.
        out.colors = frame.palette;
        if (out.colors.empty()) out.colors.push_back(Rgb{});
        if (out.colors.size() > 256) out.colors.resize(256);
    } else {
        out.width = kTextPixelWidth;
        out.height = kTextPixelHeight;
        out.pixels.resize(static_cast<size_t>(out.width) * static_cast<size_t>(out.height));
        text_to_indexed(frame, static_cast<uint64_t>(start_ns / kFrameNs), out.pixels.data(),
                        out.width);
        const auto colors = text_colors();
        out.colors.assign(colors.begin(), colors.end());
    }
    if (shape_ == RecordShape::Monitor) to_monitor_shape(out, stretched_);
}

bool GifRecording::same_source(const VideoState& frame, int64_t start_ns) const {
    if (frame.graphics || !source_text_) return false;
    const int cursor[3] = {frame.cursor_row, frame.cursor_col, frame.cursor_type};
    return frame.text.bytes() == source_screen_.bytes() &&
           std::equal(cursor, cursor + 3, source_cursor_) &&
           static_cast<uint64_t>(start_ns / kFrameNs) / kCursorHalfFrames == source_phase_;
}

void GifRecording::keep_source(const VideoState& frame, int64_t start_ns) {
    source_text_ = !frame.graphics;
    if (!source_text_) return;
    source_screen_ = frame.text;
    source_cursor_[0] = frame.cursor_row;
    source_cursor_[1] = frame.cursor_col;
    source_cursor_[2] = frame.cursor_type;
    source_phase_ = static_cast<uint64_t>(start_ns / kFrameNs) / kCursorHalfFrames;
}

int64_t GifRecording::step_at_or_after(int64_t t) const {
    const int64_t since = t - grid_base_;
    const int64_t steps = since <= 0 ? 0 : (since + kBrowserStepNs - 1) / kBrowserStepNs;
    return grid_base_ + steps * kBrowserStepNs;
}

bool GifRecording::add(const VideoState& frame, int64_t start_ns, std::string& error) {
    if (failed_) {
        error = quoted(path_) + ": the recording has ended";
        return false;
    }
    if (!lengthen_waiting(start_ns, error)) return false;
    if (timing_ == RecordTiming::Exact) return add_shown(frame, start_ns, start_ns, error);
    if (!held_) {
        grid_base_ = start_ns;
    } else {
        // The frame before this one is seen at the steps from its start to this one's; at none,
        // it is never seen.
        const int64_t step = step_at_or_after(held_start_);
        if (step < start_ns && !add_shown(held_frame_, held_start_, step, error)) return false;
    }
    held_frame_ = frame;
    held_start_ = start_ns;
    held_ = true;
    return true;
}

bool GifRecording::add_shown(const VideoState& frame, int64_t shown_ns, int64_t start_ns,
                             std::string& error) {
    if (pending_ && same_source(frame, shown_ns)) return true;
    picture_of(frame, shown_ns, next_);
    if (!pending_) {
        width_ = next_.width;
        height_ = next_.height;
        base_ns_ = start_ns;
        std::swap(shown_, next_);
        pending_rect_ = Rect{0, 0, shown_.width, shown_.height};
        pending_whole_ = true;
        pending_start_ = start_ns;
        pending_ = true;
        keep_source(frame, shown_ns);
        return write_first(error);
    }
    Rect changed{0, 0, next_.width, next_.height};
    bool whole = true;
    if (next_.width == shown_.width && next_.height == shown_.height &&
        next_.colors == shown_.colors) {
        // The rows and then the columns that differ.
        const int w = next_.width, h = next_.height;
        const uint8_t* a = shown_.pixels.data();
        const uint8_t* b = next_.pixels.data();
        int top = 0, bottom = h - 1;
        auto row_same = [&](int y) {
            return std::memcmp(a + static_cast<ptrdiff_t>(y) * w, b + static_cast<ptrdiff_t>(y) * w,
                               static_cast<size_t>(w)) == 0;
        };
        while (top < h && row_same(top))
            ++top;
        if (top == h) {
            keep_source(frame, shown_ns);
            return true;  // the same picture: the waiting frame only lasts longer
        }
        while (row_same(bottom))
            --bottom;
        int left = w, right = -1;
        for (int y = top; y <= bottom; ++y) {
            const uint8_t* ra = a + static_cast<ptrdiff_t>(y) * w;
            const uint8_t* rb = b + static_cast<ptrdiff_t>(y) * w;
            left = first_difference(ra, rb, left);
            right = last_difference(ra, rb, right + 1, w);
        }
        changed = Rect{left, top, right - left + 1, bottom - top + 1};
        whole = false;
    }
    const bool larger = next_.width > width_ || next_.height > height_;
    if (larger && !header_) {
        // Nothing written yet: the file starts at the larger size.
        width_ = std::max(width_, next_.width);
        height_ = std::max(height_, next_.height);
        whole = true;
    }
    if (!flush(start_ns, &next_, error)) return false;
    if (next_.width > width_ || next_.height > height_) {
        if (!grow(std::max(width_, next_.width), std::max(height_, next_.height), error))
            return false;
        whole = true;
    }
    std::swap(shown_, next_);
    pending_rect_ = whole ? Rect{0, 0, shown_.width, shown_.height} : changed;
    pending_whole_ = whole;
    pending_start_ = start_ns;
    keep_source(frame, shown_ns);
    return write_waiting(error);
}

bool GifRecording::finish(int64_t end_ns, std::string& error) {
    if (failed_) {
        error = quoted(path_) + ": the recording has ended";
        return false;
    }
    if (held_) {
        // The last frame is seen if a step falls in it (or if it is the only one).
        const int64_t step = step_at_or_after(held_start_);
        held_ = false;
        if ((step < end_ns || !pending_) && !add_shown(held_frame_, held_start_, step, error))
            return false;
        end_ns = step_at_or_after(end_ns);
    }
    const bool ok = !pending_ || flush(std::max(end_ns, pending_start_), nullptr, error);
    pending_ = false;
    if (!ok) return false;
    // The first frame's file of its own may have been longer than the recording that replaced it.
    if (!device_ && header_ && ftruncate(fd_, end_ + 1) != 0) {
        // What follows the trailer is never read.
    }
    failed_ = true;  // nothing more can be added
    const bool closed = fd_ < 0 || ::close(fd_) == 0;
    gif_slots::release(slot_);
    slot_ = -1;
    fd_ = -1;
    if (!closed) {
        error = reason(path_);
        return false;
    }
    return true;
}

bool GifRecording::write_out(std::string& bytes, std::string& error) {
    bytes.push_back(kGifTrailer);
    const int64_t at = header_ ? end_ : 0;
    if (!gif_slots::pwrite_all(fd_, bytes.data(), bytes.size(), at)) {
        bytes.clear();
        return fail(reason(path_), error);
    }
    end_ = at + static_cast<int64_t>(bytes.size()) - 1;
    bytes.clear();
    header_ = true;
    gif_slots::note_end(slot_, fd_, end_);
    return true;
}

bool GifRecording::write_first(std::string& error) {
    if (device_) return true;
    // The header waits for the second frame (its size and colours may be the file's), so the
    // first is put in a file of its own, which the second's header then writes over.
    std::string why;
    auto encoder = GifEncoder::begin(shown_.width, shown_.height, shown_.colors, why);
    if (!encoder) return fail(path_ + ": " + why, error);
    std::string& bytes = encoder->bytes();
    const auto image_at = static_cast<int64_t>(bytes.size());
    if (!encoder->image(0, 0, shown_.width, shown_.height, {}, 0, shown_.pixels.data(),
                        shown_.width, why))
        return fail(path_ + ": " + why, error);
    bytes.push_back(kGifTrailer);
    if (!gif_slots::pwrite_all(fd_, bytes.data(), bytes.size(), 0))
        return fail(reason(path_), error);
    const auto size = static_cast<int64_t>(bytes.size());
    if (ftruncate(fd_, size) != 0) {
        // What follows the trailer is never read.
    }
    gif_slots::note_end(slot_, fd_, size - 1);
    waiting_delay_at_ = image_at + kGifDelayOffset;
    waiting_cs_ = 0;
    waiting_written_ = true;
    return true;
}

bool GifRecording::write_waiting(std::string& error) {
    if (device_ || !header_) return true;
    const int64_t image_at = end_;
    if (!write_image(shown_, pending_rect_, pending_whole_, 0, error)) return false;
    waiting_delay_at_ = image_at + kGifDelayOffset;
    waiting_cs_ = 0;
    waiting_written_ = true;
    return true;
}

int GifRecording::waiting_delay_cs(int64_t end_ns) const {
    const int64_t end_cs = (end_ns - base_ns_ + 5'000'000) / 10'000'000;
    return static_cast<int>(std::clamp<int64_t>(end_cs - written_cs_, 0, kGifMaxDelayCs));
}

bool GifRecording::set_waiting_delay(int cs, std::string& error) {
    if (!waiting_written_ || cs == waiting_cs_) return true;
    const char le[2] = {static_cast<char>(cs & 0xff), static_cast<char>(cs >> 8)};
    if (!gif_slots::pwrite_all(fd_, le, sizeof le, waiting_delay_at_))
        return fail(reason(path_), error);
    waiting_cs_ = cs;
    return true;
}

bool GifRecording::lengthen_waiting(int64_t now_ns, std::string& error) {
    if (!pending_ || !waiting_written_) return true;
    return set_waiting_delay(waiting_delay_cs(now_ns), error);
}

bool GifRecording::flush(int64_t end_ns, const Picture* next, std::string& error) {
    // The first frame's file of its own is written over; a later frame is in the file already.
    const bool written = waiting_written_ && header_;
    waiting_written_ = false;
    if (!header_) {
        // The global table: the larger of the first two frames' colours (a text screen that
        // opens a graphics run then takes its colours from the graphics palette).
        global_ = shown_.colors;
        if (next && next->colors.size() > global_.size()) global_ = next->colors;
        std::string why;
        encoder_ = GifEncoder::begin(width_, height_, global_, why);
        if (!encoder_) return fail(path_ + ": " + why, error);
        if (!write_out(encoder_->bytes(), error)) return false;
    }
    const int64_t end_cs = (end_ns - base_ns_ + 5'000'000) / 10'000'000;
    int64_t delay = std::max<int64_t>(0, end_cs - written_cs_);
    written_cs_ = std::max(written_cs_, end_cs);
    const int first_cs = static_cast<int>(std::min<int64_t>(delay, kGifMaxDelayCs));
    if (written) {
        waiting_written_ = true;
        if (!set_waiting_delay(first_cs, error)) return false;
        waiting_written_ = false;
    } else if (!write_image(shown_, pending_rect_, pending_whole_, first_cs, error)) {
        return false;
    }
    // A frame longer than one image can say goes on in one-pixel images that change nothing.
    for (delay -= kGifMaxDelayCs; delay > 0; delay -= kGifMaxDelayCs) {
        if (!write_image(shown_, Rect{0, 0, 1, 1}, false,
                         static_cast<int>(std::min<int64_t>(delay, kGifMaxDelayCs)), error))
            return false;
    }
    return true;
}

bool GifRecording::write_image(const Picture& picture, Rect rect, bool whole, int delay_cs,
                               std::string& error) {
    std::array<uint8_t, 256> map{};
    std::span<const Rgb> local;
    if (!map_into(picture.colors, global_, map)) {
        local = picture.colors;
        for (size_t i = 0; i < map.size(); ++i)
            map[i] = static_cast<uint8_t>(i);
    }
    const uint8_t black = static_cast<uint8_t>(local.empty() ? black_in(global_) : black_in(local));
    const Placement p = place(width_, height_, picture.width, picture.height);
    const int k = p.scale;
    // In the file: the changed rectangle scaled, or the whole screen with its border.
    Rect out{p.left + rect.x * k, p.top + rect.y * k, rect.w * k, rect.h * k};
    if (whole) out = Rect{0, 0, width_, height_};
    // The rectangle straight from the picture (its numbers through map) where it shows the
    // picture's own pixels; else made row by row, in the file's colours.
    const int in_x = out.x - p.left, in_y = out.y - p.top;
    const bool own = k == 1 && in_x >= 0 && in_y >= 0 && in_x + out.w <= picture.width &&
                     in_y + out.h <= picture.height;
    std::string why;
    bool ok = false;
    if (own) {
        ok = encoder_->image(
            out.x, out.y, out.w, out.h, local, delay_cs,
            picture.pixels.data() + static_cast<ptrdiff_t>(in_y) * picture.width + in_x,
            picture.width, why, &map);
    } else {
        rows_.resize(static_cast<size_t>(out.w) * static_cast<size_t>(out.h));
        placed_rows(picture.pixels.data(), picture.width, picture.height, p, out.x, out.y, out.w,
                    out.h, map, black, rows_.data());
        ok = encoder_->image(out.x, out.y, out.w, out.h, local, delay_cs, rows_.data(), out.w, why);
    }
    if (!ok) return fail(path_ + ": " + why, error);
    return write_out(encoder_->bytes(), error);
}

bool GifRecording::grow(int width, int height, std::string& error) {
    if (device_) {
        // Nothing to read back: the device takes a recording at the new size from here on.
        std::string why;
        auto encoder = GifEncoder::begin(width, height, global_, why);
        if (!encoder) return fail(path_ + ": " + why, error);
        encoder_ = std::move(encoder);
        header_ = false;
        if (!write_out(encoder_->bytes(), error)) return false;
        width_ = width;
        height_ = height;
        return true;
    }
    RegrownRecording grown;
    std::string why;
    if (!rewrite_at_size(fd_, slot_, path_, end_, width_, height_, width, height, global_, grown,
                         why))
        return fail(why, error);
    end_ = grown.end;
    encoder_ = std::move(grown.encoder);
    width_ = width;
    height_ = height;
    return true;
}

}  // namespace qx
