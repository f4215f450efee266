// The period PC that program time stands for, at `period` speed: what each graphics call, and
// the arithmetic a program does for it, took on one machine of the time.
//
// The machine: a 386SX at 16 MHz (62.5 ns a clock) with a 387SX maths coprocessor, so the
// programs' double-precision arithmetic ran on the coprocessor, and a 16-bit ISA VGA card that
// takes 2 MB/s from the processor. Every figure below follows from those three facts; none is
// chosen for one program or one stage. docs/period.md gives the same table for readers.
#pragma once

#include <cstdint>

namespace qx {
namespace period_pc {

inline constexpr double kClockNs = 1000.0 / 16.0;  // the 386SX's clock, 16 MHz

// One pixel is one byte written to the card: 2 MB/s over the ISA bus is 500 ns a byte. (The
// processor's own work per pixel, the driver's stepping along a line, overlaps the bus wait.)
inline constexpr double kPixelNs = 500.0;
// A drawing call (bar, lineto, cleardevice, outtextxy): the far call into the graphics library,
// its checks and clipping, and the far call into the driver with its set-up: about 600 clocks.
inline constexpr double kDrawCallNs = 600 * kClockNs;  // 37.5 µs
// A call that only sets state (setcolor, moveto, setfillstyle, settextstyle): the far call, the
// checks and a few stores, about 150 clocks (setcolor also tells the driver).
inline constexpr double kStateCallNs = 150 * kClockNs;  // 9.4 µs

// The coprocessor: one double-precision multiplication or addition with its operand loaded from
// memory and its result stored back, the processor waiting for it (about 130 clocks).
inline constexpr double kDoubleOpNs = 130 * kClockNs;  // 8.1 µs
// floor() of the run-time library: a call, the control word saved, set to round down and put
// back, the rounding itself (about 400 clocks).
inline constexpr double kFloorNs = 400 * kClockNs;  // 25 µs
// A conversion between a 16-bit int and a double (a load of the int, or a store through the
// library's truncating helper; about 190 clocks on average).
inline constexpr double kConversionNs = 190 * kClockNs;  // 11.9 µs

// The arithmetic of one point a program computes and draws a line to: a lineto carries it (the
// point is computed just before the call). A point of a curve turned step by step, as the period's
// programs drew them: the direction turned by the step (4 multiplications, 2 additions), the two
// offsets scaled and rounded to the nearest pixel (3 multiplications, 2 additions, 2 floors), each
// added to the centre and stored as an int (4 conversions), and a share of the loop's own test and
// step (1 addition). The moveto before a line goes to a point already computed and carries none.
inline constexpr double kPlottedPointNs =
    (4 + 2 + 3 + 2 + 1) * kDoubleOpNs + 2 * kFloorNs + 4 * kConversionNs;  // 195 µs

// A mode set through the video BIOS: the card's registers and palette (256 colours of 3 bytes,
// out to the card's ports, about 1 ms with the registers), then its memory cleared at the card's
// write speed: the 64 KB of the 256-colour mode, or the 32 KB of the text mode and its 4 KB font.
// The screen goes on showing what it showed until the card is set: the picture the program left.
inline constexpr double kModeRegistersNs = 1'000'000.0;
inline constexpr double kGraphicsModeSetNs = kModeRegistersNs + 65536 * kPixelNs;       // 33.8 ms
inline constexpr double kTextModeSetNs = kModeRegistersNs + (32768 + 4096) * kPixelNs;  // 19.4 ms

}  // namespace period_pc

// What each of these cost on the period PC, divided by the speed factor `speed` (0: free).
// A drawing call that wrote `pixels` pixels.
int64_t drawing_cost_ns(long pixels, double speed);
// A call that only changes state (setcolor, moveto...).
int64_t state_call_cost_ns(double speed);
// The arithmetic of the point a lineto goes to.
int64_t plotted_point_cost_ns(double speed);
// A switch into graphics mode (graphics true) or back to text mode.
int64_t mode_set_cost_ns(bool graphics, double speed);

}  // namespace qx
