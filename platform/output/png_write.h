// Writing screenshots as PNG files.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/core/rgb.h"
#include "platform/output/atomic_file.h"

namespace qx {

// Both write all or nothing (atomic_file.h): file is either the whole picture or untouched, and
// with FileAt::New is never put over a file already there (EEXIST); with a set, the file joins it.
// On failure they return false and set error to "<file>: <reason>", the reason being the system's
// own words (strerror) where it has them. level is zlib's compression level, 0 to 9, or -1 for
// zlib's default (6), with one fixed way of filtering the rows; or kPngSmallest: a few ways of
// filtering and compressing are tried and the smallest file is kept (screenshots of a few colours
// and long runs come out near the size the best tools make, in a few milliseconds).
inline constexpr int kPngSmallest = 10;

// An 8-bit indexed PNG of width x height pixels, one byte per pixel, rows top down; pixel values
// are the colour numbers and must each be below palette.size() (1..256 entries).
bool write_indexed_png(const std::string& file, int width, int height,
                       std::span<const uint8_t> pixels, std::span<const Rgb> palette,
                       std::string& error, int level = kPngSmallest, FileAt at = FileAt::Replace,
                       FileSet* set = nullptr);

// A PNG of width x height RGB pixels, 3 bytes per pixel, rows top down. Where the picture has no
// more than 256 colours it is written with a palette of them (1, 2, 4 or 8 bits a pixel, as few
// as hold them), else as 24-bit RGB: either way a reader gets these pixels back.
bool write_rgb_png(const std::string& file, int width, int height, std::span<const uint8_t> rgb,
                   std::string& error, int level = kPngSmallest, FileAt at = FileAt::Replace,
                   FileSet* set = nullptr);

}  // namespace qx
