// The period PC's figures: each follows from the machine (a 386SX at 16 MHz with its coprocessor,
// a 16-bit ISA VGA card taking 2 MB/s), scales with the speed factor and is free at `max`; and
// what those figures make of the demo's moments against the 70 Hz beam.
#include "platform/core/period_pc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "platform/core/clock.h"
#include "platform/core/frame_composer.h"

namespace {

namespace pc = qx::period_pc;

TEST(PeriodPc, EachFigureFollowsFromTheMachine) {
    const struct {
        const char* figure;
        double ns;
        double from_the_machine;
    } cases[] = {
        {"a clock of the 16 MHz processor", pc::kClockNs, 1e9 / 16e6},
        {"a pixel: one byte at the card's 2 MB/s", pc::kPixelNs, 1e9 / 2e6},
        {"a drawing call: 600 clocks", pc::kDrawCallNs, 600 * 1e9 / 16e6},
        {"a state call: 150 clocks", pc::kStateCallNs, 150 * 1e9 / 16e6},
        {"a double-precision operation: 130 clocks", pc::kDoubleOpNs, 130 * 1e9 / 16e6},
        {"a plotted point: 12 operations, 2 floors, 4 conversions", pc::kPlottedPointNs,
         (12 * 130 + 2 * 400 + 4 * 190) * 1e9 / 16e6},
        {"graphics mode: registers, then 64 KB cleared", pc::kGraphicsModeSetNs,
         1e6 + 65536 * 1e9 / 2e6},
        {"text mode: registers, then 32 KB and the 4 KB font", pc::kTextModeSetNs,
         1e6 + 36864 * 1e9 / 2e6},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(c.ns, c.from_the_machine) << c.figure;
}

TEST(PeriodPc, CostsScaleWithTheSpeedFactorAndAreFreeAtMax) {
    const struct {
        const char* cost;
        std::function<int64_t(double)> at;
        int64_t period_ns;
    } cases[] = {
        {"a full-screen bar", [](double s) { return qx::drawing_cost_ns(64000, s); },
         37'500 + 32'000'000},
        {"a call that draws nothing", [](double s) { return qx::drawing_cost_ns(0, s); }, 37'500},
        {"setcolor", qx::state_call_cost_ns, 9'375},
        {"the point of a lineto", qx::plotted_point_cost_ns, 195'000},
        {"into graphics mode", [](double s) { return qx::mode_set_cost_ns(true, s); }, 33'768'000},
        {"into text mode", [](double s) { return qx::mode_set_cost_ns(false, s); }, 19'432'000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cost);
        EXPECT_EQ(c.at(1.0), c.period_ns);
        EXPECT_EQ(c.at(4.0), c.period_ns / 4);  // a speed factor of 4 (two Ctrl+F12 presses)
        EXPECT_EQ(c.at(0.5), c.period_ns * 2);
        EXPECT_EQ(c.at(0.0), 0) << "max speed";
        EXPECT_EQ(c.at(-1.0), 0);
    }
}

// What the figures make of the demo's moments, against the monitor's beam: 200 lines in 12.7 ms.
TEST(PeriodPc, TheDemosMomentsLastLongerThanTheBeamTakesToShowThem) {
    const double beam_row_ns = static_cast<double>(qx::kVisibleNs) / 200;
    // A full-screen fill runs down the screen slower than the beam: a digit's lower rows stay in
    // sight of the beam while the next black fill comes down over it.
    EXPECT_GT(320 * pc::kPixelNs, 2 * beam_row_ns);
    // An arm of the first spiral pass (89 points, two lines each, with their moveto and setcolor
    // and 3 or so pixels a line) stands for more than two frames as it regrows.
    const double point_ns =
        2 * (2 * pc::kStateCallNs + pc::kDrawCallNs + pc::kPlottedPointNs + 3 * pc::kPixelNs);
    EXPECT_GT(89 * point_ns, 2.0 * static_cast<double>(qx::kFrameNs));
    // The last digit stays while the card is set to text mode: longer than a frame.
    EXPECT_GT(pc::kTextModeSetNs, static_cast<double>(qx::kFrameNs));
}

}  // namespace
