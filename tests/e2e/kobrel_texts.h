// What kobrel prints, as the port tests on the simulated ports and on the virtual PC expect it.
#pragma once

#include <string>

namespace qx::test {

// The banner kobrel prints first, its spelling its own.
inline const std::string kKobrelBanner =
    "\n\n---------------------\n\n"
    "QX soft.\nTest Program...\n\n"
    "Usage:\n Kobrel [src] [dst] \n and write character's to send...\n"
    "or Kobrel [src] 0 (To send 0xFF to [src]\n"
    "\nNote: [src] & [dst] on Hex\n\n---------------------";

// The heading of a run that sends each key to src and reads dst back.
inline std::string kobrel_send_header(const std::string& src, const std::string& dst) {
    return "\n\nWriting: " + src + " to " + dst + " \n(Press key to send)";
}

// The heading of a run that toggles src between 0xFF and 0x00.
inline std::string kobrel_toggle_header(const std::string& src) {
    return "\n\nWriting: " + src + " \n(Press key to switch bettewn 0 and 0xFF)";
}

}  // namespace qx::test
