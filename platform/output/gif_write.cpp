#include "platform/output/gif_write.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace qx {
namespace {

// The codes of a table hold 12 bits at most; the table is cleared once code 4095 is due.
constexpr int kLastCode = 4095;

// The power of two a table of n colours is padded to (2 at least), as a number of bits.
int table_bits(size_t n) {
    int bits = 1;
    while ((size_t{1} << bits) < n)
        ++bits;
    return bits;
}

void put_le16(std::string& out, int value) {
    out.push_back(static_cast<char>(value & 0xff));
    out.push_back(static_cast<char>((value >> 8) & 0xff));
}

// The longest run of one colour a code can stand for, and a slot for each length from 1.
constexpr size_t kRunsPerColour = kLastCode + 2;

// How many of the first `limit` bytes at p are v.
int same_bytes(const uint8_t* p, uint8_t v, int limit) {
    const uint64_t eight = 0x0101010101010101u * v;
    int n = 0;
    for (; n + 8 <= limit; n += 8) {
        uint64_t word = 0;
        std::memcpy(&word, p + n, 8);
        if (word != eight) break;
    }
    while (n < limit && p[n] == v)
        ++n;
    return n;
}

bool fits(int value) {
    return value >= 1 && value <= 65535;
}

}  // namespace

std::unique_ptr<GifEncoder> GifEncoder::begin(int width, int height, std::span<const Rgb> global,
                                              std::string& error) {
    if (!fits(width) || !fits(height) || global.empty() || global.size() > 256) {
        error = "a GIF picture of this size or these colours cannot be made";
        return nullptr;
    }
    std::unique_ptr<GifEncoder> encoder(new GifEncoder());
    encoder->width_ = width;
    encoder->height_ = height;
    encoder->global_bits_ = table_bits(global.size());
    std::string& out = encoder->bytes_;
    out.append("GIF89a");
    put_le16(out, width);
    put_le16(out, height);
    // A global table, of 8 bits a primary, unsorted; background colour 0, square pixels.
    out.push_back(static_cast<char>(0x80 | 0x70 | (encoder->global_bits_ - 1)));
    out.push_back(0);
    out.push_back(0);
    encoder->put_table(global, 1 << encoder->global_bits_);
    // Played in a loop, as animated pictures are shared.
    static constexpr char kLoop[] = "\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00";
    out.append(kLoop, sizeof kLoop - 1);
    return encoder;
}

void GifEncoder::put_table(std::span<const Rgb> colors, int size) {
    for (int i = 0; i < size; ++i) {
        const Rgb c =
            static_cast<size_t>(i) < colors.size() ? colors[static_cast<size_t>(i)] : Rgb{0, 0, 0};
        bytes_.push_back(static_cast<char>(c.r));
        bytes_.push_back(static_cast<char>(c.g));
        bytes_.push_back(static_cast<char>(c.b));
    }
}

bool GifEncoder::image(int x, int y, int w, int h, std::span<const Rgb> local, int delay_cs,
                       const uint8_t* pixels, ptrdiff_t stride, std::string& error,
                       const std::array<uint8_t, 256>* numbers) {
    if (!fits(w) || !fits(h) || x < 0 || y < 0 || x > 65535 || y > 65535 || local.size() > 256) {
        error = "a GIF image of this size or these colours cannot be made";
        return false;
    }
    const int delay = std::clamp(delay_cs, 0, kGifMaxDelayCs);
    // The control extension: left as it is (disposal 1), no transparent colour, the delay.
    bytes_.append("\x21\xf9\x04\x04", 4);
    put_le16(bytes_, delay);
    bytes_.append("\xff\x00", 2);
    // The image descriptor, with its own table when it has one.
    bytes_.push_back(0x2c);
    put_le16(bytes_, x);
    put_le16(bytes_, y);
    put_le16(bytes_, w);
    put_le16(bytes_, h);
    int bits = global_bits_;
    if (local.empty()) {
        bytes_.push_back(0);
    } else {
        bits = table_bits(local.size());
        bytes_.push_back(static_cast<char>(0x80 | (bits - 1)));
        put_table(local, 1 << bits);
    }
    compress(bits, w, h, pixels, stride, numbers);
    return true;
}

// The image's codes, packed low bit first into blocks of up to 255 bytes. The table holds, for
// each code, the code of its string followed by each colour the image uses (0: none yet): the
// colours are numbered densely, so that the table for the few colours most images use stays
// small. With four colours or fewer it also holds each code's strings a few colours longer (four
// for two colours, two for three or four), and a step along the input takes that many pixels
// where it can.
void GifEncoder::compress(int table_bits_of_image, int w, int h, const uint8_t* pixels,
                          ptrdiff_t stride, const std::array<uint8_t, 256>* numbers) {
    const int bits = std::max(2, table_bits_of_image);
    const unsigned mask = (1u << bits) - 1;
    bytes_.push_back(static_cast<char>(bits));
    std::array<uint8_t, 256> used{};
    for (int r = 0; r < h; ++r) {
        const uint8_t* row = pixels + r * stride;
        // A row like the one before it (a picture's rows repeated) has no colour of its own.
        if (r > 0 && std::memcmp(row, row - stride, static_cast<size_t>(w)) == 0) continue;
        for (int i = 0; i < w; ++i)
            used[row[i]] = 1;
    }
    std::array<uint8_t, 256> code_of{};  // the root code of each colour number as given
    for (unsigned v = 0; v < 256; ++v)
        code_of[v] = static_cast<uint8_t>((numbers ? (*numbers)[v] : v) & mask);
    std::array<uint8_t, 256> dense{};  // by root code
    std::array<uint8_t, 256> roots{};  // the masked colour numbers used
    std::array<bool, 256> is_root{};
    int n = 0;
    for (unsigned v = 0; v < 256; ++v) {
        const uint8_t c = code_of[v];
        if (!used[v] || is_root[c]) continue;
        is_root[c] = true;
        dense[c] = static_cast<uint8_t>(n);
        roots[static_cast<size_t>(n++)] = c;
    }
    std::array<uint8_t, 256> dense_of{};  // by colour number as given
    for (unsigned v = 0; v < 256; ++v)
        dense_of[v] = dense[code_of[v]];
    // A code's row of children is a power of two wide, so that finding it takes a shift.
    unsigned shift = 0;
    while ((1 << shift) < n)
        ++shift;
    const int span = shift <= 1 ? 4 : shift == 2 ? 2 : 0;  // pixels a long step takes
    const bool pairs = span > 0;
    const unsigned shift2 = static_cast<unsigned>(span) * shift;
    next_.resize(static_cast<size_t>(kLastCode + 1) << shift);
    if (pairs) {
        next2_.resize(static_cast<size_t>(kLastCode + 1) << shift2);
        parent_.resize(kLastCode + 1);
        last_.resize(kLastCode + 1);
    }
    uint16_t* const next = next_.data();
    uint16_t* const next2 = next2_.data();
    const size_t row_bytes = sizeof(uint16_t) << shift, row2_bytes = sizeof(uint16_t) << shift2;
    unsigned at = code_of[pixels[0]];  // the code of the string so far
    // The runs of the first 16 colours used are known (of more, the table would be large).
    const int run_colours = std::min(n, 16);
    run_of_.resize(kLastCode + 1);
    run_colour_.resize(kLastCode + 1);
    runs_.resize(static_cast<size_t>(run_colours) * kRunsPerColour);
    longest_run_.resize(static_cast<size_t>(run_colours));
    const auto clear_roots = [&] {
        for (int j = 0; j < n; ++j) {
            const size_t root = roots[static_cast<size_t>(j)];
            std::memset(next + (root << shift), 0, row_bytes);
            if (pairs) std::memset(next2 + (root << shift2), 0, row2_bytes);
            run_of_[root] = j < run_colours ? 1 : 0;
            if (j >= run_colours) continue;
            run_colour_[root] = static_cast<uint8_t>(j);
            runs_[static_cast<size_t>(j) * kRunsPerColour + 1] = static_cast<uint16_t>(root);
            longest_run_[static_cast<size_t>(j)] = 1;
        }
    };
    // A string starting with a run of one colour goes straight to the longest run of it known
    // that the run holds: the one the walk a pixel at a time would come to.
    const auto run_on = [&](const uint8_t* row, int& i) {
        const uint8_t v = row[i - 1];
        const size_t colour = dense_of[v];
        if (colour >= static_cast<size_t>(run_colours)) return;
        const int longest = longest_run_[colour];
        if (longest < 2) return;
        const int length = same_bytes(row + i, v, std::min(longest - 1, w - i));
        if (length == 0) return;
        at = runs_[colour * kRunsPerColour + 1 + static_cast<size_t>(length)];
        i += length;
    };

    const unsigned clear = 1u << bits, eof = clear + 1;
    unsigned made = eof + 1;   // the next code to be made
    int code_bits = bits + 1;  // the width codes are written at
    unsigned widen_at = 1u << code_bits;
    std::string& out = bytes_;
    const size_t data_at = out.size();
    uint64_t acc = 0;
    int held = 0;  // bits in acc
    const auto put = [&](unsigned code) {
        acc |= static_cast<uint64_t>(code) << held;
        held += code_bits;
        while (held >= 8) {
            out.push_back(static_cast<char>(acc & 0xff));
            acc >>= 8;
            held -= 8;
        }
        if (made >= widen_at && code <= kLastCode) widen_at = 1u << ++code_bits;
    };
    clear_roots();
    put(clear);
    for (int r = 0; r < h; ++r) {
        const uint8_t* row = pixels + r * stride;
        int i = r == 0 ? 1 : 0;
        if (r == 0) run_on(row, i);
        while (i < w) {
            const unsigned d = dense_of[row[i]];
            if (pairs && i + span <= w) {
                unsigned key = d;
                for (int j = 1; j < span; ++j)
                    key = (key << shift) | dense_of[row[i + j]];
                const unsigned two = next2[(at << shift2) + key];
                if (two != 0) {
                    at = two;
                    i += span;
                    continue;
                }
            }
            uint16_t& child = next[(at << shift) + d];
            if (child != 0) {
                at = child;
                ++i;
                continue;
            }
            put(at);
            if (made >= kLastCode) {
                put(clear);
                made = eof + 1;
                code_bits = bits + 1;
                widen_at = 1u << code_bits;
                clear_roots();
            } else {
                child = static_cast<uint16_t>(made);
                std::memset(next + (size_t{made} << shift), 0, row_bytes);
                // A run one pixel longer than the longest of its colour so far, or not a run.
                const bool longer_run = run_of_[at] != 0 && run_colour_[at] == d;
                run_of_[made] = longer_run ? static_cast<uint16_t>(run_of_[at] + 1) : 0;
                if (longer_run) {
                    run_colour_[made] = static_cast<uint8_t>(d);
                    runs_[d * kRunsPerColour + run_of_[made]] = static_cast<uint16_t>(made);
                    longest_run_[d] = run_of_[made];
                }
                if (pairs) {
                    parent_[made] = static_cast<uint16_t>(at);
                    last_[made] = static_cast<uint8_t>(d);
                    // The new string is span colours longer than its ancestor span codes up.
                    unsigned key = 0, up = made;
                    int j = 0;
                    for (; j < span && up >= clear; ++j) {
                        key |= unsigned{last_[up]} << (shift * static_cast<unsigned>(j));
                        up = parent_[up];
                    }
                    if (j == span)
                        next2[(size_t{up} << shift2) + key] = static_cast<uint16_t>(made);
                    std::memset(next2 + (size_t{made} << shift2), 0, row2_bytes);
                }
                ++made;
            }
            at = code_of[row[i]];
            ++i;
            run_on(row, i);
        }
    }
    put(at);
    put(eof);
    while (held > 0) {
        out.push_back(static_cast<char>(acc & 0xff));
        acc >>= 8;
        held -= 8;
    }
    // The codes' bytes in blocks: each led by its length, the last followed by an empty one.
    const size_t length = out.size() - data_at;
    const size_t blocks = (length + 254) / 255;
    out.resize(out.size() + blocks + 1);
    char* base = out.data() + data_at;
    for (size_t b = blocks; b-- > 0;) {
        const size_t from = b * 255, size = std::min<size_t>(255, length - from);
        std::memmove(base + from + b + 1, base + from, size);
        base[from + b] = static_cast<char>(size);
    }
    base[length + blocks] = 0;
}

}  // namespace qx
