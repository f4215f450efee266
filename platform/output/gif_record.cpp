#include "platform/output/gif_record.h"

#include <fcntl.h>
#include <gif_lib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

#include "platform/core/clock.h"
#include "platform/core/planted_link.h"
#include "platform/core/quote.h"
#include "platform/output/frame_argb.h"
#include "platform/output/gif_write.h"
#include "platform/output/text_look.h"
#include "platform/output/text_pixels.h"

namespace qx {
namespace {

// What the signal handler needs of each open recording: its file and where its trailer stands;
// while the recording is being rewritten at a larger size, the bytes it had before (the handler
// puts them back: a whole recording, where the rewrite is not whole yet).
struct EmergencySlot {
    std::atomic<int> fd{-1};
    std::atomic<int64_t> end{0};
    std::atomic<const char*> before{nullptr};
    std::atomic<int64_t> before_size{0};
};
constexpr int kSlots = 4;
EmergencySlot g_slots[kSlots];
static_assert(std::atomic<int64_t>::is_always_lock_free);
static_assert(std::atomic<const char*>::is_always_lock_free);

// The browser's grid: web browsers show a GIF image for 20 ms at least.
constexpr int64_t kBrowserStepNs = 20'000'000;

// A slot is reserved (-2, which the handler passes over) before its end is set, so that the
// handler never pairs a file with another one's end.
int take_slot(int fd, int64_t end) {
    for (int i = 0; i < kSlots; ++i) {
        int expected = -1;
        if (!g_slots[i].fd.compare_exchange_strong(expected, -2)) continue;
        g_slots[i].end.store(end);
        g_slots[i].fd.store(fd);
        return i;
    }
    return -1;
}

// Writes all of data at offset. Async-signal-safe.
bool pwrite_all(int fd, const char* data, size_t size, int64_t offset) noexcept {
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, data, size, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
        offset += n;
    }
    return true;
}

// Cuts the file back to its last complete frame and its trailer. Async-signal-safe.
void put_trailer_back(int fd, int64_t end) noexcept {
    const int saved = errno;
    if (ftruncate(fd, end + 1) != 0) {
        // A device (/dev/full, a pipe's other end) cannot be cut; the trailer is all there is.
    }
    const char trailer = kGifTrailer;
    pwrite_all(fd, &trailer, 1, end);
    errno = saved;
}

std::span<const Rgb> text_colors() {
    static const std::array<Rgb, 16> colors = [] {
        std::array<Rgb, 16> c{};
        for (int i = 0; i < 16; ++i)
            c[static_cast<size_t>(i)] = text_color(i);
        return c;
    }();
    return colors;
}

// The colour number of black in colors, else of the darkest colour.
int black_in(std::span<const Rgb> colors) {
    int best = 0, best_sum = 1 << 30;
    for (size_t i = 0; i < colors.size(); ++i) {
        const int sum = colors[i].r + colors[i].g + colors[i].b;
        if (sum < best_sum) {
            best_sum = sum;
            best = static_cast<int>(i);
        }
    }
    return best;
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

std::string reason(const std::string& path) {
    return quoted(path) + ": " + std::strerror(errno);
}

std::string os_reason(const std::string& path, int code) {
    return quoted(path) + ": " + std::strerror(code);
}

// Puts a recording's bytes from before its rewrite back in place. Async-signal-safe.
void put_back_before(int fd, const char* bytes, int64_t size) noexcept {
    const int saved = errno;
    pwrite_all(fd, bytes, static_cast<size_t>(size), 0);
    if (ftruncate(fd, size) != 0) {
        // A device cannot be cut: what follows the trailer is never read.
    }
    errno = saved;
}

// Where a picture of width x height stands in a file of file_w x file_h: scaled up by the largest
// whole factor that fits and centred, on black.
struct Placement {
    int scale = 1;
    int left = 0;
    int top = 0;
};

Placement place(int file_w, int file_h, int width, int height) {
    Placement p;
    p.scale = whole_multiple(width, height, file_w, file_h);
    p.left = (file_w - p.scale * width) / 2;
    p.top = (file_h - p.scale * height) / 2;
    return p;
}

// Row r of an image of the file at (out_x, out_y), out_w wide, showing the width x height colour
// numbers `pixels` (rows packed) placed at p, through map: each pixel scale times across and
// down, black outside.
void placed_row(const uint8_t* pixels, int width, int height, const Placement& p, int out_x,
                int out_y, int out_w, const std::array<uint8_t, 256>& map, uint8_t black, int r,
                uint8_t* row) {
    const int k = p.scale;
    const int y = out_y + r - p.top;
    if (y < 0 || y >= height * k) {
        std::memset(row, black, static_cast<size_t>(out_w));
        return;
    }
    const uint8_t* src = pixels + static_cast<ptrdiff_t>(y / k) * width;
    for (int i = 0; i < out_w; ++i) {
        const int x = out_x + i - p.left;
        row[i] = x < 0 || x >= width * k ? black : map[src[x / k]];
    }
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
        for (int x = 0; x < w; ++x, out += across)
            std::memset(out, in[x], static_cast<size_t>(across));
    }
    std::swap(picture.pixels, scratch);
    picture.width = out_w;
    picture.height = out_h;
}

}  // namespace

void gif_recordings_emergency_end() noexcept {
    for (auto& slot : g_slots) {
        const int fd = slot.fd.load();
        if (fd < 0) continue;
        const char* before = slot.before.load();
        if (before)
            put_back_before(fd, before, slot.before_size.load());
        else
            put_trailer_back(fd, slot.end.load());
    }
}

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
    if (slot_ >= 0) {
        g_slots[slot_].fd.store(-1);
        g_slots[slot_].before.store(nullptr);
    }
    slot_ = -1;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool GifRecording::fail(const std::string& why, std::string& error) {
    error = why;
    failed_ = true;
    if (fd_ >= 0 && header_) put_trailer_back(fd_, end_);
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
            int l = 0;
            while (l < left && ra[l] == rb[l])
                ++l;
            left = std::min(left, l);
            int r = w - 1;
            while (r > right && ra[r] == rb[r])
                --r;
            right = std::max(right, r);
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
    if (slot_ >= 0) g_slots[slot_].fd.store(-1);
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
    if (!pwrite_all(fd_, bytes.data(), bytes.size(), at)) {
        bytes.clear();
        return fail(reason(path_), error);
    }
    end_ = at + static_cast<int64_t>(bytes.size()) - 1;
    bytes.clear();
    header_ = true;
    if (slot_ < 0) {
        slot_ = take_slot(fd_, end_);
    } else {
        g_slots[slot_].end.store(end_);
    }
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
    std::array<uint8_t, 256> same{};
    for (size_t i = 0; i < same.size(); ++i)
        same[i] = static_cast<uint8_t>(i);
    const Placement whole{1, 0, 0};
    const auto rows = [&](int r, uint8_t* row) {
        placed_row(shown_.pixels.data(), shown_.width, shown_.height, whole, 0, 0, shown_.width,
                   same, 0, r, row);
    };
    if (!encoder->image(0, 0, shown_.width, shown_.height, {}, 0, rows, why))
        return fail(path_ + ": " + why, error);
    bytes.push_back(kGifTrailer);
    if (!pwrite_all(fd_, bytes.data(), bytes.size(), 0)) return fail(reason(path_), error);
    const auto size = static_cast<int64_t>(bytes.size());
    if (ftruncate(fd_, size) != 0) {
        // What follows the trailer is never read.
    }
    if (slot_ < 0) {
        slot_ = take_slot(fd_, size - 1);
    } else {
        g_slots[slot_].end.store(size - 1);
    }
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
    if (!pwrite_all(fd_, le, sizeof le, waiting_delay_at_)) return fail(reason(path_), error);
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
    const auto rows = [&](int r, uint8_t* row) {
        placed_row(picture.pixels.data(), picture.width, picture.height, p, out.x, out.y, out.w,
                   map, black, r, row);
    };
    std::string why;
    if (!encoder_->image(out.x, out.y, out.w, out.h, local, delay_cs, rows, why))
        return fail(path_ + ": " + why, error);
    return write_out(encoder_->bytes(), error);
}

namespace {

// Reads what a recording held before its rewrite, for giflib's decoder.
struct MemoryReader {
    const std::string* bytes = nullptr;
    size_t at = 0;
    static int read(GifFileType* gif, GifByteType* data, int size) {
        auto* self = static_cast<MemoryReader*>(gif->UserData);
        const size_t n = std::min(static_cast<size_t>(size), self->bytes->size() - self->at);
        std::copy_n(self->bytes->data() + self->at, n, data);
        self->at += n;
        return static_cast<int>(n);
    }
};

struct DecoderCloser {
    void operator()(GifFileType* gif) const {
        int ignored = 0;
        DGifCloseFile(gif, &ignored);
    }
};

}  // namespace

// What was recorded so far, rewritten at the new size over itself, through the file opened at
// the start (whatever the name stands for now): each image scaled and placed as a frame of the
// old size is in the new one. The old bytes are kept in memory while the rewrite goes over them;
// a signal meanwhile puts them back, and after each image the rewrite so far ends in a trailer of
// its own: a whole GIF, whenever the process stops.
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
    std::string before;
    try {
        before.resize(static_cast<size_t>(end_) + 1);
    } catch (const std::bad_alloc&) {
        return fail(path_ + ": no memory to rewrite the recording at its new size", error);
    }
    for (size_t done = 0; done < before.size();) {
        const ssize_t n =
            ::pread(fd_, before.data() + done, before.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(reason(path_), error);
        if (n == 0) return fail(path_ + ": the recording was cut short by someone else", error);
        done += static_cast<size_t>(n);
    }
    const auto before_size = static_cast<int64_t>(before.size());
    // The handler is pointed at the old bytes for as long as they live, however this ends.
    struct BeforeInSlot {
        int slot;
        ~BeforeInSlot() {
            if (slot >= 0) g_slots[slot].before.store(nullptr);
        }
    } in_slot{slot_};
    if (slot_ >= 0) {
        g_slots[slot_].before_size.store(before_size);
        g_slots[slot_].before.store(before.data());
    }
    auto abandon = [&](const std::string& why) {
        put_back_before(fd_, before.data(), before_size);
        if (slot_ >= 0) g_slots[slot_].before.store(nullptr);
        return fail(why, error);
    };
    MemoryReader reader{&before, 0};
    int code = 0;
    std::unique_ptr<GifFileType, DecoderCloser> in(DGifOpen(&reader, &MemoryReader::read, &code));
    if (!in) return abandon(path_ + ": cannot read the recording back");
    std::string why;
    auto encoder = GifEncoder::begin(width, height, global_, why);
    if (!encoder) return abandon(path_ + ": " + why);

    const Placement p = place(width, height, width_, height_);
    const int k = p.scale;
    std::array<uint8_t, 256> same{};  // the images' colour numbers stay as they are
    for (size_t i = 0; i < same.size(); ++i)
        same[i] = static_cast<uint8_t>(i);
    int64_t written = 0;  // where the rewrite's trailer stands
    auto flush_out = [&]() {
        std::string& bytes = encoder->bytes();
        bytes.push_back(kGifTrailer);
        const bool ok = pwrite_all(fd_, bytes.data(), bytes.size(), written);
        if (ok) written += static_cast<int64_t>(bytes.size()) - 1;
        bytes.clear();
        return ok;
    };
    if (!flush_out()) return abandon(reason(path_));
    int delay_cs = 0;
    bool first = true;
    std::vector<GifPixelType> pixels;
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(in.get(), &type) == GIF_ERROR)
            return abandon(path_ + ": cannot read the recording back");
        if (type == TERMINATE_RECORD_TYPE) break;
        if (type == EXTENSION_RECORD_TYPE) {
            int ext_code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(in.get(), &ext_code, &block) == GIF_ERROR)
                return abandon(path_ + ": cannot read the recording back");
            if (ext_code == GRAPHICS_EXT_FUNC_CODE && block) {
                GraphicsControlBlock gcb{};
                if (DGifExtensionToGCB(block[0], block + 1, &gcb) == GIF_OK)
                    delay_cs = gcb.DelayTime;
            }
            while (block) {
                if (DGifGetExtensionNext(in.get(), &block) == GIF_ERROR)
                    return abandon(path_ + ": cannot read the recording back");
            }
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE) continue;
        if (DGifGetImageDesc(in.get()) == GIF_ERROR)
            return abandon(path_ + ": cannot read the recording back");
        const GifImageDesc desc = in->Image;
        pixels.resize(static_cast<size_t>(desc.Width) * static_cast<size_t>(desc.Height));
        for (int r = 0; r < desc.Height; ++r) {
            if (DGifGetLine(in.get(), pixels.data() + static_cast<ptrdiff_t>(r) * desc.Width,
                            desc.Width) == GIF_ERROR)
                return abandon(path_ + ": cannot read the recording back");
        }
        std::vector<Rgb> local;
        if (desc.ColorMap) {
            for (int i = 0; i < desc.ColorMap->ColorCount; ++i) {
                const GifColorType& c = desc.ColorMap->Colors[i];
                local.push_back(Rgb{c.Red, c.Green, c.Blue});
            }
        }
        const auto black =
            static_cast<uint8_t>(local.empty() ? black_in(global_) : black_in(local));
        // The first image covers the old screen: it takes the whole new one, border and all.
        Rect out{p.left + desc.Left * k, p.top + desc.Top * k, desc.Width * k, desc.Height * k};
        if (first) out = Rect{0, 0, width, height};
        // The image stands where the old screen's placement puts its rectangle.
        const Placement at{k, p.left + desc.Left * k, p.top + desc.Top * k};
        const auto rows = [&](int r, uint8_t* row) {
            placed_row(pixels.data(), desc.Width, desc.Height, at, out.x, out.y, out.w, same, black,
                       r, row);
        };
        if (!encoder->image(out.x, out.y, out.w, out.h, local, delay_cs, rows, why))
            return abandon(path_ + ": " + why);
        if (!flush_out()) return abandon(reason(path_));
        first = false;
        delay_cs = 0;
    }
    // The rewrite is whole and is the recording now; nothing of the old one stays after it.
    if (ftruncate(fd_, written + 1) != 0) {
        // A device cannot be cut: what follows the trailer is never read.
    }
    end_ = written;
    if (slot_ >= 0) {
        g_slots[slot_].end.store(end_);
        g_slots[slot_].before.store(nullptr);
    }
    encoder_ = std::move(encoder);
    width_ = width;
    height_ = height;
    return true;
}

}  // namespace qx
