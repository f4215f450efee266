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

namespace {

// Where output pixel i of `size` samples a picture of n * src_size pixels repeating each source
// pixel n times: source pixels a and b and the weight of b, 0 to 256.
struct Tap {
    int a = 0, b = 0;
    uint32_t weight = 0;
};

std::vector<Tap> taps(int size, int src_size, int n) {
    std::vector<Tap> out(static_cast<size_t>(size));
    const int big = n * src_size;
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
    return out;
}

// a and b mixed, b by weight / 256, channel by channel.
inline uint32_t mix(uint32_t a, uint32_t b, uint32_t weight) {
    if (weight == 0) return a;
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

}  // namespace

void sharp_scale_argb(const uint32_t* src, int src_w, int src_h, uint32_t* dst, int dst_pitch,
                      int out_w, int out_h) {
    if (src_w <= 0 || src_h <= 0 || out_w <= 0 || out_h <= 0) return;
    const int n = whole_multiple(src_w, src_h, out_w, out_h);
    const std::vector<Tap> down = taps(out_h, src_h, n);
    if (out_w == n * src_w) {
        std::vector<uint32_t> blend;
        // Whole across: each output row is a source row, or a blend of two, with every pixel
        // repeated n times; a row like the one above it is a copy of it.
        for (int y = 0; y < out_h; ++y) {
            const Tap& t = down[static_cast<size_t>(y)];
            uint32_t* out = dst + static_cast<ptrdiff_t>(y) * (dst_pitch / 4);
            if (y > 0) {
                const Tap& above = down[static_cast<size_t>(y - 1)];
                if (above.a == t.a && above.b == t.b && above.weight == t.weight) {
                    std::memcpy(out, out - dst_pitch / 4, static_cast<size_t>(out_w) * 4);
                    continue;
                }
            }
            const uint32_t* a = src + static_cast<ptrdiff_t>(t.a) * src_w;
            const uint32_t* b = src + static_cast<ptrdiff_t>(t.b) * src_w;
            if (t.weight == 0) {
                repeat_row(a, src_w, n, out);
            } else {
                // Blended once at the source's width, then repeated across.
                blend.resize(static_cast<size_t>(src_w));
                for (int x = 0; x < src_w; ++x)
                    blend[static_cast<size_t>(x)] = mix(a[x], b[x], t.weight);
                repeat_row(blend.data(), src_w, n, out);
            }
        }
        return;
    }
    const std::vector<Tap> across = taps(out_w, src_w, n);
    // Each source row scaled across, the first time an output row needs it.
    std::vector<uint32_t> rows(static_cast<size_t>(src_h) * static_cast<size_t>(out_w));
    std::vector<bool> done(static_cast<size_t>(src_h), false);
    auto row = [&](int y) -> const uint32_t* {
        uint32_t* r = &rows[static_cast<size_t>(y) * static_cast<size_t>(out_w)];
        if (!done[static_cast<size_t>(y)]) {
            const uint32_t* in = src + static_cast<ptrdiff_t>(y) * src_w;
            for (int x = 0; x < out_w; ++x) {
                const Tap& t = across[static_cast<size_t>(x)];
                r[x] = mix(in[t.a], in[t.b], t.weight);
            }
            done[static_cast<size_t>(y)] = true;
        }
        return r;
    };
    for (int y = 0; y < out_h; ++y) {
        const Tap& t = down[static_cast<size_t>(y)];
        uint32_t* out = dst + static_cast<ptrdiff_t>(y) * (dst_pitch / 4);
        const uint32_t* a = row(t.a);
        if (t.weight == 0) {
            std::memcpy(out, a, static_cast<size_t>(out_w) * 4);
            continue;
        }
        const uint32_t* b = row(t.b);
        for (int x = 0; x < out_w; ++x)
            out[x] = mix(a[x], b[x], t.weight);
    }
}

}  // namespace qx
