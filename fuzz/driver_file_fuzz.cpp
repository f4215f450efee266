// Driver files come from disk: any bytes must give a verdict, never a crash.
#include <cstddef>
#include <cstdint>

#include "platform/core/driver_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto result = qx::parse_driver_file({data, size});
    if (result.error == qx::DriverLoadError::None) {
        for (const auto& mode : result.driver.modes) {
            if (mode.palette.size() != static_cast<size_t>(mode.colors)) __builtin_trap();
        }
    }
    return 0;
}
