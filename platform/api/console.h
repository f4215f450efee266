// qx console services: keyboard, text screen, cursor, delay, rand, the ROM font, the I/O ports
// and the BIOS serial service, as the qx programs use them.
#pragma once

#include <cstdint>
#include <cstdlib>

// Nonzero when a key is waiting; consumes nothing.
int kbhit();
// Waits for a key and returns its byte 0..255 without echo. An extended key gives 0, then its
// scan code on the next call.
int getch();
// Every text screen cell a space in the current text attribute; cursor to row 0, column 0.
void clrscr();

enum cursor_types : int16_t { _NOCURSOR = 0, _SOLIDCURSOR = 1, _NORMALCURSOR = 2 };
void _setcursortype(int16_t cursor_type);

// Returns after ms milliseconds of program time.
void delay(unsigned ms);

// The C library's generator as the programs knew it: a 32-bit state, 1 at start and never
// seeded; state = state * 22695477 + 1, result (state >> 16) & 0x7FFF. It takes the place of
// the host's rand for the whole program.
// (glibc declares the C library's functions noexcept for C++; the web build's C library does not.)
#ifdef __GLIBC__
#define QX_LIBC_NOEXCEPT noexcept
#else
#define QX_LIBC_NOEXCEPT
#endif
extern "C" int rand(void) QX_LIBC_NOEXCEPT;  // NOLINT(readability-redundant-declaration)

namespace qx {
// The 4000 bytes of the text screen, set once the machine exists (null before). TextByte goes
// through it directly: a scroll step moves some 2,000 bytes, and a call per byte would cost more
// than the moving.
extern uint8_t* g_text_bytes;
// Builds the machine if need be; returns the text screen's bytes (and sets g_text_bytes).
uint8_t* text_bytes_slow();
inline uint8_t* text_bytes() {
    uint8_t* bytes = g_text_bytes;
    return bytes ? bytes : text_bytes_slow();
}
inline constexpr unsigned long kTextMemoryBytes = 4000;
}  // namespace qx

// One byte of the colour text memory at segment B800h. Cell (row r, column c) is at byte
// 160 r + 2 c: the character, then the attribute. Reads outside the 4000 shown bytes give 0 and
// writes there are dropped.
class TextByte {
public:
    explicit TextByte(long offset) : offset_(offset) {}
    TextByte& operator=(uint8_t value) {
        uint8_t* bytes = qx::text_bytes();
        if (static_cast<unsigned long>(offset_) < qx::kTextMemoryBytes) bytes[offset_] = value;
        return *this;
    }
    TextByte& operator=(const TextByte& other) { return *this = static_cast<uint8_t>(other); }
    TextByte(const TextByte&) = default;
    operator uint8_t() const {
        const uint8_t* bytes = qx::text_bytes();
        return static_cast<unsigned long>(offset_) < qx::kTextMemoryBytes ? bytes[offset_] : 0;
    }

private:
    long offset_ = 0;
};

// A far pointer into the text memory: plain pointer arithmetic, bounds kept by TextByte.
class TextPtr {
public:
    constexpr TextPtr() = default;
    constexpr explicit TextPtr(long offset) : offset_(offset) {}
    TextByte operator*() const { return TextByte(offset_); }
    TextByte operator[](long i) const { return TextByte(offset_ + i); }
    TextPtr operator+(long n) const { return TextPtr(offset_ + n); }
    TextPtr operator-(long n) const { return TextPtr(offset_ - n); }
    long operator-(TextPtr other) const { return offset_ - other.offset_; }
    TextPtr& operator+=(long n) {
        offset_ += n;
        return *this;
    }
    TextPtr& operator-=(long n) {
        offset_ -= n;
        return *this;
    }
    TextPtr& operator++() {
        ++offset_;
        return *this;
    }
    TextPtr operator++(int) {
        TextPtr old = *this;
        ++offset_;
        return old;
    }
    long offset() const { return offset_; }
    bool operator==(const TextPtr&) const = default;

private:
    long offset_ = 0;
};

// The first byte of the colour text memory (B800:0000).
inline TextPtr text_memory() {
    return TextPtr(0);
}

// BIOS video service 10h, function 11h, subfunction 30h: the address of a ROM font.
// font 06h is the 8 x 16 font (256 glyphs, 16 bytes each, bit 7 leftmost); 03h the 8 x 8 one.
const uint8_t* bios_font_address(uint8_t font);

// Processor port output and input: one byte to or from a 16-bit port.
void outp(uint16_t port, uint8_t value);
uint8_t inp(uint16_t port);

// Register block of a software interrupt, as the BIOS services take it.
struct WordRegs {
    uint16_t ax, bx, cx, dx, si, di, cflag, flags;
};
struct ByteRegs {
    uint8_t al, ah, bl, bh, cl, ch, dl, dh;
};
union REGS {
    WordRegs x;
    ByteRegs h;
};
// Calls a BIOS service. Supported: 14h (serial port: functions 01h and 04h on the port in DX).
int int86(int interrupt, union REGS* in, union REGS* out);
