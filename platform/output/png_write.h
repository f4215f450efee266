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
// On
// failure they return false and set error to
// "<file>: <reason>", the reason being the system's own words (strerror) where it has them.
// level is zlib's compression level, 0 to 9, or -1 for zlib's default (6). Screenshots are taken
// while a program runs, so the default is the fastest level: for these pictures of few colours
// and long runs it costs little in size and saves most of the time.
inline constexpr int kPngFastLevel = 1;

// An 8-bit indexed PNG of width x height pixels, one byte per pixel, rows top down; pixel values
// are the colour numbers and must each be below palette.size() (1..256 entries).
bool write_indexed_png(const std::string& file, int width, int height,
                       std::span<const uint8_t> pixels, std::span<const Rgb> palette,
                       std::string& error, int level = kPngFastLevel, FileAt at = FileAt::Replace,
                       FileSet* set = nullptr);

// A 24-bit RGB PNG of width x height pixels, 3 bytes per pixel, rows top down.
bool write_rgb_png(const std::string& file, int width, int height, std::span<const uint8_t> rgb,
                   std::string& error, int level = kPngFastLevel, FileAt at = FileAt::Replace,
                   FileSet* set = nullptr);

}  // namespace qx
