// The console fonts the build reads: any bytes must give a verdict, never a crash.
#include <cstddef>
#include <cstdint>

#include "tools/fontgen/psf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto result = qx::psf::parse({data, size});
    if (result.font) {
        for (char32_t cp : {U'A', U'\u2588', U'\u263A', U'\u00D1'}) {
            if (auto glyph = qx::psf::find_glyph(*result.font, cp)) {
                volatile uint8_t sink = 0;
                for (uint8_t b : *glyph)
                    sink = static_cast<uint8_t>(sink ^ b);
            }
        }
    }
    return 0;
}
