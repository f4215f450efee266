// The colour text screen: 80 x 25 cells of a character byte and an attribute byte, row-major.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace qx {

inline constexpr int kTextColumns = 80;
inline constexpr int kTextRows = 25;
inline constexpr int kTextBytes = kTextColumns * kTextRows * 2;  // 4000

class TextScreen {
public:
    TextScreen() { clear(0x07); }
    // The byte at offset (0 .. 3999); 0 outside.
    uint8_t read(long offset) const;
    // Sets the byte at offset; a write outside the 4000 bytes is dropped.
    void write(long offset, uint8_t value);
    // Every cell a space in attribute attr.
    void clear(uint8_t attr);
    const std::array<uint8_t, kTextBytes>& bytes() const { return bytes_; }

private:
    std::array<uint8_t, kTextBytes> bytes_{};
};

}  // namespace qx
