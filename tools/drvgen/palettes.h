// The default palettes of the qx drivers, built from their structure rather than typed in.
#pragma once

#include <string>
#include <vector>

#include "platform/core/driver_file.h"

namespace qx::drvgen {

// The palette a driver source names ("rgbi": the 16 standard colours; "vga256": the 256-colour
// default of 16 standard colours, a grey ramp, hue wheels and black). Empty for an unknown name.
std::vector<Rgb> make_palette(const std::string& kind);

// A 6-bit DAC level (0..63) as an 8-bit channel, with 63 giving 255.
uint8_t dac_to_8bit(int level);

}  // namespace qx::drvgen
