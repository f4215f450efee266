// The screen as ARGB pixels for a window.
#include "platform/output/frame_argb.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "platform/output/text_look.h"

namespace qx {

ArgbLut palette_lut(std::span<const Rgb> palette, PixelOrder order) {
    ArgbLut lut{};
    for (size_t i = 0; i < lut.size(); ++i)
        lut[i] = i < palette.size() ? pixel(palette[i], order) : pixel({}, order);
    return lut;
}

void indexed_to_argb(const uint8_t* src, int width, int height, int src_stride, const ArgbLut& lut,
                     uint32_t* dst, int dst_pitch) {
    const uint32_t* table = lut.data();
    for (int y = 0; y < height; ++y) {
        const uint8_t* in = src + static_cast<ptrdiff_t>(y) * src_stride;
        uint32_t* out = dst + static_cast<ptrdiff_t>(y) * (dst_pitch / 4);
        int x = 0;
        // Four independent lookups a step, which the processor overlaps: loads and stores alone
        // set the pace.
        for (; x + 4 <= width; x += 4) {
            const uint32_t a = table[in[x]], b = table[in[x + 1]];
            const uint32_t c = table[in[x + 2]], d = table[in[x + 3]];
            out[x] = a;
            out[x + 1] = b;
            out[x + 2] = c;
            out[x + 3] = d;
        }
        for (; x < width; ++x)
            out[x] = table[in[x]];
    }
}

void text_to_argb(const VideoState& video, uint64_t frame, uint32_t* dst, int dst_pitch,
                  PixelOrder order) {
    using Colors = std::array<uint32_t, 16>;
    static const std::array<Colors, 2> colors = [] {
        std::array<Colors, 2> c{};
        for (size_t i = 0; i < 16; ++i) {
            c[0][i] = pixel(text_color(static_cast<int>(i)), PixelOrder::Argb);
            c[1][i] = pixel(text_color(static_cast<int>(i)), PixelOrder::RgbaBytes);
        }
        return c;
    }();
    text_to_pixels(video, frame, colors[order == PixelOrder::Argb ? 0 : 1], dst, dst_pitch);
}

PictureRect fit_picture(int out_w, int out_h, int src_w, int src_h, bool square_pixels) {
    if (out_w <= 0 || out_h <= 0 || src_w <= 0 || src_h <= 0) return {};
    const int base_w = src_w;
    const int base_h = square_pixels ? src_h : std::max(1, src_w * 3 / 4);
    PictureRect r;
    const int k = std::min(out_w / base_w, out_h / base_h);
    if (k >= 1) {
        r.w = base_w * k;
        r.h = base_h * k;
    } else if (static_cast<int64_t>(out_w) * base_h <= static_cast<int64_t>(out_h) * base_w) {
        r.w = out_w;
        r.h = std::max(1, static_cast<int>(static_cast<int64_t>(out_w) * base_h / base_w));
    } else {
        r.h = out_h;
        r.w = std::max(1, static_cast<int>(static_cast<int64_t>(out_h) * base_w / base_h));
    }
    r.x = (out_w - r.w) / 2;
    r.y = (out_h - r.h) / 2;
    return r;
}

int whole_multiple(int src_w, int src_h, int out_w, int out_h) {
    return std::max(1, std::min(out_w / src_w, out_h / src_h));
}

ScaleSteps reaching_steps(int src_w, int src_h, int out_w, int out_h) {
    if (src_w <= 0 || src_h <= 0) return {};
    return {std::max(1, (out_w + src_w - 1) / src_w), std::max(1, (out_h + src_h - 1) / src_h)};
}

namespace {

using Tap = SharpScaler::Tap;

// The taps of an output `size` pixels long sampling a picture of n * src_size pixels that repeats
// each source pixel n times.
void taps(std::vector<Tap>& out, int size, int src_size, int n) {
    out.resize(static_cast<size_t>(size));
    const int64_t big = static_cast<int64_t>(n) * src_size;
    for (int i = 0; i < size; ++i) {
        // The sample point in the n-times picture, in 1/256ths of its pixels.
        const int64_t u = ((2 * static_cast<int64_t>(i) + 1) * big * 256) / (2 * size) - 128;
        const int64_t lo = std::clamp<int64_t>(u >> 8, 0, big - 1);
        const int64_t hi = std::min<int64_t>(lo + 1, big - 1);
        Tap& t = out[static_cast<size_t>(i)];
        t.a = static_cast<int>(lo / n);
        t.b = static_cast<int>(hi / n);
        t.weight = u < 0 || t.a == t.b ? 0 : static_cast<uint32_t>(u & 255);
    }
}

// a and b mixed, b by weight / 256, channel by channel. Most neighbours are alike (a glyph's
// inside, a filled area): they cost a compare.
inline uint32_t mix(uint32_t a, uint32_t b, uint32_t weight) {
    if (weight == 0 || a == b) return a;
    const uint32_t keep = 256 - weight;
    const uint32_t rb = (((a & 0xFF00FFu) * keep + (b & 0xFF00FFu) * weight) >> 8) & 0xFF00FFu;
    const uint32_t ag =
        ((((a >> 8) & 0xFF00FFu) * keep + ((b >> 8) & 0xFF00FFu) * weight)) & 0xFF00FF00u;
    return rb | ag;
}

// The w pixels of in, each n times, into out.
void repeat_row(const uint32_t* in, int w, int n, uint32_t* out) {
    switch (n) {
        case 1:
            std::memcpy(out, in, static_cast<size_t>(w) * 4);
            return;
        case 2:
            for (int x = 0; x < w; ++x)
                out[2 * x] = out[2 * x + 1] = in[x];
            return;
        case 4:
            for (int x = 0; x < w; ++x)
                out[4 * x] = out[4 * x + 1] = out[4 * x + 2] = out[4 * x + 3] = in[x];
            return;
        default:
            for (int x = 0; x < w; ++x)
                for (int k = 0; k < n; ++k)
                    *out++ = in[x];
    }
}

bool same_tap(const Tap& a, const Tap& b) {
    return a.a == b.a && a.b == b.b && a.weight == b.weight;
}

}  // namespace

bool rows_alike(const uint32_t* a, const uint32_t* b, int width) {
    // Words of two pixels at a time: the page's build compares bytes one by one otherwise.
    int x = 0;
    for (; x + 2 <= width; x += 2) {
        uint64_t p = 0, q = 0;
        std::memcpy(&p, a + x, 8);
        std::memcpy(&q, b + x, 8);
        if (p != q) return false;
    }
    return x == width || a[x] == b[x];
}

bool SharpScaler::plan(int src_w, int src_h, int out_w, int out_h, ScaleSteps steps) {
    if (src_w == src_w_ && src_h == src_h_ && out_w == out_w_ && out_h == out_h_ && steps == steps_)
        return false;
    src_w_ = src_w, src_h_ = src_h, out_w_ = out_w, out_h_ = out_h, steps_ = steps;
    taps(down_, out_h, src_h, steps.down);
    if (out_w == steps.across * src_w) {
        across_.clear();
        rows_.clear();
    } else {
        taps(across_, out_w, src_w, steps.across);
        rows_.resize(static_cast<size_t>(src_h) * static_cast<size_t>(out_w));
    }
    blend_.resize(static_cast<size_t>(src_w));
    valid_.assign(static_cast<size_t>(src_h), 0);
    alike_.assign(static_cast<size_t>(src_h), 0);
    first_.assign(static_cast<size_t>(src_h), 0);
    return true;
}

const uint32_t* SharpScaler::across_row(const uint32_t* src, int y) {
    y = first_[static_cast<size_t>(y)];
    uint32_t* r = &rows_[static_cast<size_t>(y) * static_cast<size_t>(out_w_)];
    if (valid_[static_cast<size_t>(y)] == 0) {
        const uint32_t* in = src + static_cast<ptrdiff_t>(y) * src_w_;
        const Tap* t = across_.data();
        for (int x = 0; x < out_w_; ++x)
            r[x] = mix(in[t[x].a], in[t[x].b], t[x].weight);
        valid_[static_cast<size_t>(y)] = 1;
    }
    return r;
}

RowSpan SharpScaler::scale(const uint32_t* src, int src_w, int src_h, uint32_t* dst, int dst_pitch,
                           int out_w, int out_h, ScaleSteps steps,
                           std::span<const uint8_t> changed) {
    if (src_w <= 0 || src_h <= 0 || out_w <= 0 || out_h <= 0) return {};
    steps.across = std::max(1, steps.across);
    steps.down = std::max(1, steps.down);
    const bool all =
        plan(src_w, src_h, out_w, out_h, steps) || changed.size() != static_cast<size_t>(src_h);
    const auto is_changed = [&](int y) { return all || changed[static_cast<size_t>(y)] != 0; };
    // Runs of like rows (a filled area, the inside of a glyph) are scaled across once, as their
    // first row; a blend of two like rows is a copy.
    for (int y = 0; y < src_h; ++y) {
        const size_t i = static_cast<size_t>(y);
        if (is_changed(y)) valid_[i] = 0;
        if (y > 0 && (is_changed(y) || is_changed(y - 1)))
            alike_[i] = rows_alike(src + static_cast<ptrdiff_t>(y) * src_w,
                                   src + static_cast<ptrdiff_t>(y - 1) * src_w, src_w)
                            ? 1
                            : 0;
        first_[i] = y > 0 && alike_[i] != 0 ? first_[i - 1] : y;
    }
    const ptrdiff_t stride = dst_pitch / 4;
    const size_t row_bytes = static_cast<size_t>(out_w) * 4;
    int first = -1, last = -1;
    for (int y = 0; y < out_h; ++y) {
        const Tap& t = down_[static_cast<size_t>(y)];
        const bool blends =
            t.weight != 0 && first_[static_cast<size_t>(t.a)] != first_[static_cast<size_t>(t.b)];
        if (!is_changed(t.a) && (t.weight == 0 || !is_changed(t.b))) continue;
        if (first < 0) first = y;
        last = y;
        uint32_t* out = dst + y * stride;
        // A row like the one above it (written too, then) is a copy of it.
        if (y > 0 && same_tap(down_[static_cast<size_t>(y - 1)], t)) {
            std::memcpy(out, out - stride, row_bytes);
            continue;
        }
        const uint32_t* a = src + static_cast<ptrdiff_t>(t.a) * src_w;
        const uint32_t* b = src + static_cast<ptrdiff_t>(t.b) * src_w;
        if (across_.empty()) {
            // Whole across: a source row, or a blend of two blended once at the source's width,
            // with every pixel repeated.
            if (!blends) {
                repeat_row(a, src_w, steps.across, out);
            } else {
                for (int x = 0; x < src_w; ++x)
                    blend_[static_cast<size_t>(x)] = mix(a[x], b[x], t.weight);
                repeat_row(blend_.data(), src_w, steps.across, out);
            }
            continue;
        }
        // Each source row scaled across once, the first time an output row needs it.
        a = across_row(src, t.a);
        if (!blends) {
            std::memcpy(out, a, row_bytes);
            continue;
        }
        b = across_row(src, t.b);
        for (int x = 0; x < out_w; ++x)
            out[x] = mix(a[x], b[x], t.weight);
    }
    return first < 0 ? RowSpan{} : RowSpan{first, last - first + 1};
}

void SharpScaler::scale_whole(const uint32_t* src, int src_w, int src_h, uint32_t* dst,
                              int dst_pitch, int out_w, int out_h) {
    if (src_w <= 0 || src_h <= 0 || out_w <= 0 || out_h <= 0) return;
    const int n = whole_multiple(src_w, src_h, out_w, out_h);
    scale(src, src_w, src_h, dst, dst_pitch, out_w, out_h, {n, n});
}

}  // namespace qx
