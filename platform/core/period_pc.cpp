/*
 * Gives the cost of graphics calls in whole nanoseconds, from the period machine's figures divided
 * by a speed factor.
 */
#include "platform/core/period_pc.h"

namespace qx {
namespace {

// Testing for 0 first avoids a division by zero; the cast drops any fraction. 87500 ns at speed 2
// gives 43750.
int64_t at_speed(double period_ns, double speed) {
    if (speed <= 0) return 0;
    return static_cast<int64_t>(period_ns / speed);
}

}  // namespace

int64_t drawing_cost_ns(long pixels, double speed) {
    return at_speed(period_pc::kDrawCallNs + period_pc::kPixelNs * static_cast<double>(pixels),
                    speed);
}

int64_t state_call_cost_ns(double speed) {
    return at_speed(period_pc::kStateCallNs, speed);
}

int64_t plotted_point_cost_ns(double speed) {
    return at_speed(period_pc::kPlottedPointNs, speed);
}

int64_t mode_set_cost_ns(bool graphics, double speed) {
    return at_speed(graphics ? period_pc::kGraphicsModeSetNs : period_pc::kTextModeSetNs, speed);
}

}  // namespace qx
