// The screen as 32-bit pixels (0xAARRGGBB, alpha opaque, or a page's byte order): graphics frames
// through a palette lookup, the text screen through the ROM font with blink and cursor; and where
// a picture goes in an output (its fit, its whole multiple) and its sharp scaling, for every sink.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/core/video.h"
#include "platform/output/text_pixels.h"

namespace qx {

using ArgbLut = std::array<uint32_t, 256>;

// How a sink packs a pixel in 32 bits: 0xAARRGGBB (a window), or the bytes R, G, B, A in memory
// order, as a page's canvas takes them (0xAABBGGRR on a little-endian machine).
enum class PixelOrder { Argb, RgbaBytes };

// One opaque ARGB pixel.
constexpr uint32_t argb(const Rgb& c) {
    return 0xFF000000u | (uint32_t{c.r} << 16) | (uint32_t{c.g} << 8) | uint32_t{c.b};
}

// One opaque pixel in `order`.
constexpr uint32_t pixel(const Rgb& c, PixelOrder order) {
    if (order == PixelOrder::Argb) return argb(c);
    return 0xFF000000u | (uint32_t{c.b} << 16) | (uint32_t{c.g} << 8) | uint32_t{c.r};
}

// The pixel of each colour number: palette entries as given, numbers past its end black.
ArgbLut palette_lut(std::span<const Rgb> palette, PixelOrder order = PixelOrder::Argb);

// Converts width x height colour numbers (rows src_stride bytes apart) into ARGB pixels (rows
// dst_pitch bytes apart, a multiple of 4) through lut.
void indexed_to_argb(const uint8_t* src, int width, int height, int src_stride, const ArgbLut& lut,
                     uint32_t* dst, int dst_pitch);

// Draws the text screen of video into kTextPixelWidth x kTextPixelHeight ARGB pixels (rows
// dst_pitch bytes apart) as it shows at frame number `frame` of the 70 Hz count (see
// text_to_indexed): the text screen's one rasteriser through the 16 text colours as ARGB (or
// packed in another order).
void text_to_argb(const VideoState& video, uint64_t frame, uint32_t* dst, int dst_pitch,
                  PixelOrder order = PixelOrder::Argb);

struct PictureRect {
    int x = 0, y = 0, w = 0, h = 0;
    bool operator==(const PictureRect&) const = default;
};

// Where a src_w x src_h picture goes in an out_w x out_h output: with the 4:3 shape of a period
// monitor (its own shape when square_pixels), centred, at the largest whole multiple of that
// shape's size that fits, else as the largest rectangle of that shape.
PictureRect fit_picture(int out_w, int out_h, int src_w, int src_h, bool square_pixels);

// The largest whole multiple of a src_w x src_h picture that fits out_w x out_h, 1 at least: what
// sharp scaling repeats pixels by before it filters, and what a recording scales a smaller mode
// by.
int whole_multiple(int src_w, int src_h, int out_w, int out_h);

// The source row that output row y repeats when a src_h rows high picture is shown out_h rows
// high with no blending (an indexed output): the row under the output row's centre, so that each
// source row is repeated the same number of times or one more, in a fixed pattern (200 rows in
// 480: 2, 3, 2, 3, 2 ...).
constexpr int repeated_row(int y, int src_h, int out_h) {
    return static_cast<int>((2 * static_cast<int64_t>(y) + 1) * src_h /
                            (2 * static_cast<int64_t>(out_h)));
}

// How many times sharp scaling repeats each source pixel across and down before it filters.
struct ScaleSteps {
    int across = 1, down = 1;
    bool operator==(const ScaleSteps&) const = default;
};

// The smallest whole steps that reach out_w x out_h from src_w x src_h, across and down apart, 1
// at least: a page's canvas is scaled down to from there, so that no pixel of the canvas holds
// more than two of the picture's in either direction.
ScaleSteps reaching_steps(int src_w, int src_h, int out_w, int out_h);

// Whether two rows of width pixels are alike.
bool rows_alike(const uint32_t* a, const uint32_t* b, int width);

// Output rows [first, first + count).
struct RowSpan {
    int first = 0, count = 0;
    bool operator==(const RowSpan&) const = default;
};

// Sharp scaling: src_w x src_h ARGB pixels (rows packed) to out_w x out_h (rows dst_pitch bytes
// apart), as if up by `steps`, pixels repeated, then to the output size with linear filtering,
// each output pixel sampling that picture at its centre; so only the edges between source pixels
// blend, and at whole steps nothing does. It keeps its tables and rows from one call to the next:
// a picture of the same sizes every frame allocates nothing.
class SharpScaler {
public:
    // With `changed` (a flag for each source row, nonzero where it differs from the picture of
    // the last call) the output rows that sample unchanged rows only are not written: dst still
    // holds them from the last call, to the same sizes. Empty, or the sizes or steps new, every
    // row is written. Returns the rows written, the first to the last.
    RowSpan scale(const uint32_t* src, int src_w, int src_h, uint32_t* dst, int dst_pitch,
                  int out_w, int out_h, ScaleSteps steps, std::span<const uint8_t> changed = {});

    // Where output pixel i samples the picture at its steps: source pixels a and b and the
    // weight of b, 0 to 256.
    struct Tap {
        int a = 0, b = 0;
        uint32_t weight = 0;
    };

    // Sharp scaling by the whole multiple n that fits (whole_multiple) both ways, then linearly
    // up to the output size, every row written: a window's picture. The rows of the picture at n
    // times are worked out once each, so a scale that stays whole across (as the window's always
    // does) costs little more than a copy.
    void scale_whole(const uint32_t* src, int src_w, int src_h, uint32_t* dst, int dst_pitch,
                     int out_w, int out_h);

private:
    bool plan(int src_w, int src_h, int out_w, int out_h, ScaleSteps steps);
    const uint32_t* across_row(const uint32_t* src, int y);

    int src_w_ = 0, src_h_ = 0, out_w_ = 0, out_h_ = 0;
    ScaleSteps steps_;
    std::vector<Tap> across_, down_;
    std::vector<uint32_t> rows_;   // source rows scaled across, as the output rows need them
    std::vector<uint8_t> valid_;   // which of them show their source row as it is now
    std::vector<uint8_t> alike_;   // which source rows are like the row above them
    std::vector<int> first_;       // the first row of the run of like rows each is in
    std::vector<uint32_t> blend_;  // a blend of two source rows, before it is repeated across
};

}  // namespace qx
