// Key scripts come from the environment.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/core/keyscript.h"

// Feeds the raw input to the parser as one script and traps if accepted keys break order or size,
// or a refusal carries no message.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string error;
    const auto keys =
        qx::parse_key_script(std::string_view(reinterpret_cast<const char*>(data), size), error);
    if (keys) {
        int64_t last = 0;
        for (const auto& k : *keys) {
            // Equal times pass; as last starts at 0, a negative first time traps too.
            if (k.at_ns < last || k.bytes.empty() || k.bytes.size() > 2) __builtin_trap();
            last = k.at_ns;
        }
    } else if (error.empty()) {
        __builtin_trap();
    }
    return 0;
}
