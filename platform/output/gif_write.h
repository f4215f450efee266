// Animated GIF encoding into memory, on giflib: a header, then images one at a time, each with its
// delay. The caller writes the bytes where it wants them (a recording appends them to its file).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "platform/core/driver_file.h"

struct GifFileType;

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
    // bytes(). Returns nothing, with the reason in error, when giflib cannot start.
    static std::unique_ptr<GifEncoder> begin(int width, int height, std::span<const Rgb> global,
                                             std::string& error);
    ~GifEncoder();
    GifEncoder(const GifEncoder&) = delete;
    GifEncoder& operator=(const GifEncoder&) = delete;

    // Fills `row` (w colour numbers) with image row y (0 .. h - 1).
    using RowFn = std::function<void(int y, uint8_t* row)>;

    // Appends an image of w x h pixels at (x, y) that stays on the screen (it is not disposed of)
    // for delay_cs (0 .. kGifMaxDelayCs) hundredths of a second before the next one is drawn over
    // it; its colour numbers index local (up to 256 colours), or the global table when local is
    // empty. False, with the reason in error, when giflib fails.
    bool image(int x, int y, int w, int h, std::span<const Rgb> local, int delay_cs,
               const RowFn& rows, std::string& error);

    // What was encoded and not yet taken; the caller clears it once written.
    std::string& bytes() { return bytes_; }
    int width() const { return width_; }
    int height() const { return height_; }

private:
    GifEncoder() = default;
    static int output(GifFileType* gif, const unsigned char* data, int size);

    GifFileType* gif_ = nullptr;
    std::string bytes_;
    int width_ = 0;
    int height_ = 0;
};

}  // namespace qx
