// Reading and validating qx driver files (*.BGI): the modes a driver offers and its default
// palette. The format is documented in drivers/FORMAT.md.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/core/rgb.h"

namespace qx {

struct DriverMode {
    int width = 0;
    int height = 0;
    int colors = 0;            // 2..256
    std::vector<Rgb> palette;  // colors entries: the mode's default palette
};

struct DriverFile {
    std::string name;  // upper case, as in the file
    std::vector<DriverMode> modes;
};

// The fixed values and limits of the format, shared by the reader and the generator.
inline constexpr std::array<uint8_t, 8> kDriverMagic = {'Q', 'X', 'D', 'R', 'V', '\r', '\n', 0x1A};
inline constexpr uint16_t kDriverFormatVersion = 1;
inline constexpr size_t kDriverNameMax = 8;
inline constexpr int kDriverModesMax = 16;
inline constexpr int kDriverSizeMax = 4096;
inline constexpr int kDriverColorsMin = 2;
inline constexpr int kDriverColorsMax = 256;

// The graphics error codes a load can give.
enum class DriverLoadError : int16_t { None = 0, FileNotFound = -3, Invalid = -4, ReadError = -12 };

struct DriverLoadResult {
    DriverLoadError error = DriverLoadError::None;
    DriverFile driver;
    std::string path;    // the file that was read (or last tried)
    std::string detail;  // why it failed, in words, for a diagnostic line; empty on success
};

// The checksum of a driver file: zlib's CRC-32 (the reflected polynomial 0xEDB88320).
uint32_t driver_file_crc32(std::span<const uint8_t> bytes);

// True when name is a valid driver name: 1..8 characters, each A-Z, 0-9 or '_'.
bool is_driver_name(const std::string& name);

// Parses the bytes of a driver file; every field is checked. Invalid on any fault.
DriverLoadResult parse_driver_file(std::span<const uint8_t> bytes);

// Finds and reads <NAME>.BGI (name upper-cased) in the first of folders that has it ("" is the
// current folder). That folder decides: FileNotFound when no folder has the file, or when what it
// has under that name is not a regular file (a folder, a FIFO, a device: never read, detail says
// what it is); Invalid when it fails validation or names another driver; ReadError when it cannot
// be read (no permission, I/O error).
DriverLoadResult load_driver_file(const std::string& name, const std::vector<std::string>& folders);

}  // namespace qx
