// What the running program says of itself: whether it is a graphics program (it draws on a
// graphics screen, so it may open a window, and a terminal shows it on the alternate screen) or a
// line program that writes to its terminal as it goes.
#pragma once

namespace qx {

// False unless the program defines it, once, in its main's file:
//     const bool qx::graphics_program = true;
// A constant, so that it holds before anything runs (the machine is built before main).
extern const bool graphics_program;

}  // namespace qx
