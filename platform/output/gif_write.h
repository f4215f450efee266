// Animated GIF encoding into memory: a header, then images one at a time, each with its delay.
// The caller writes the bytes where it wants them (a recording appends them to its file). The
// codes are the plain greedy LZW of the format with a direct-indexed table: the longest string
// known is always taken, the table is cleared when it is full, and a code widens once the next
// code to be made needs the extra bit.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/core/driver_file.h"

namespace qx {

// The longest delay one image can carry, in GIF's unit of 10 ms.
inline constexpr int kGifMaxDelayCs = 65535;
// The trailer that ends a GIF file.
inline constexpr char kGifTrailer = ';';
// Where an image's delay stands in the bytes image() appends (two bytes, low byte first): after
// its control extension's introducer, label, size and flags.
inline constexpr int kGifDelayOffset = 4;

class GifEncoder {
public:
    // Starts a looping GIF89a of width x height pixels (1 to 65535) whose global colour table is
    // global (1 to 256 colours, padded with black to a power of two). The header's bytes wait in
    // bytes(). Returns nothing, with the reason in error, for a size or a table that cannot be.
    static std::unique_ptr<GifEncoder> begin(int width, int height, std::span<const Rgb> global,
                                             std::string& error);
    GifEncoder(const GifEncoder&) = delete;
    GifEncoder& operator=(const GifEncoder&) = delete;

    // Appends an image of w x h pixels at (x, y) that stays on the screen (it is not disposed of)
    // for delay_cs (0 .. kGifMaxDelayCs) hundredths of a second before the next one is drawn over
    // it; its colour numbers index local (up to 256 colours), or the global table when local is
    // empty. Row r of the image is the w colour numbers at pixels + r * stride, each standing for
    // numbers[it] when numbers is given. False, with the reason in error, for a size or a table
    // that cannot be.
    bool image(int x, int y, int w, int h, std::span<const Rgb> local, int delay_cs,
               const uint8_t* pixels, ptrdiff_t stride, std::string& error,
               const std::array<uint8_t, 256>* numbers = nullptr);

    // What was encoded and not yet taken; the caller clears it once written.
    std::string& bytes() { return bytes_; }
    int width() const { return width_; }
    int height() const { return height_; }

private:
    GifEncoder() = default;
    void put_table(std::span<const Rgb> colors, int size);
    void compress(int bits, int w, int h, const uint8_t* pixels, ptrdiff_t stride,
                  const std::array<uint8_t, 256>* numbers);

    std::string bytes_;
    int width_ = 0;
    int height_ = 0;
    int global_bits_ = 1;
    // Scratch: the code table (a row of children a code), the strings two colours longer, and
    // each code's parent and last colour.
    std::vector<uint16_t> next_;
    std::vector<uint16_t> next2_;
    std::vector<uint16_t> parent_;
    std::vector<uint8_t> last_;
    // Scratch: for each code the length of the run of one colour it stands for (0: not a run) and
    // that colour; for each colour the code of each run length up to the longest known.
    std::vector<uint16_t> run_of_;
    std::vector<uint8_t> run_colour_;
    std::vector<uint16_t> runs_;
    std::vector<int> longest_run_;
};

}  // namespace qx
