// Driver files come from disk: any bytes must give a verdict, never a crash. Each input is parsed
// as it is (the signature, version and checksum checks) and again with its checksum made right,
// so that the checks of every field behind the checksum are reached too.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/core/driver_file.h"

namespace {

void check(std::span<const uint8_t> bytes) {
    const auto result = qx::parse_driver_file(bytes);
    if (result.error != qx::DriverLoadError::None) return;
    if (result.driver.modes.empty() || !qx::is_driver_name(result.driver.name)) __builtin_trap();
    for (const auto& mode : result.driver.modes) {
        if (mode.palette.size() != static_cast<size_t>(mode.colors)) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    check({data, size});
    if (size < 4) return 0;
    std::vector<uint8_t> fixed(data, data + size);
    const uint32_t crc = qx::driver_file_crc32(std::span<const uint8_t>(fixed).first(size - 4));
    for (int i = 0; i < 4; ++i)
        fixed[size - 4 + static_cast<size_t>(i)] = static_cast<uint8_t>(crc >> (8 * i));
    check(fixed);
    return 0;
}
