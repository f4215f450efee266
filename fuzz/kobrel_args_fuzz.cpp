// kobrel's command line: any arguments are either refused or read as the ports they name.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The program, built in with its main renamed: read_ports is what is tried.
#define QX_PROGRAM_SOURCE "kobrel/kobrel.cpp"
#define QX_PROGRAM_MAIN kobrel_main
#include "tests/program_source.h"

// The fuzzer keeps the C library's own stdout (no console stream is linked in): nothing written
// is lost that this target looks at.
int qx::console_write_error() {
    return 0;
}

namespace {

// Hexadecimal digits after an optional 0x or 0X, worth at most FFFF, and their value; -1 for
// anything else.
long expected_port(const std::string& text) {
    size_t at = text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') ? 2 : 0;
    if (text.size() - at < 1) return -1;
    long value = 0;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        int digit = 0;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return -1;
        value = value * 16 + digit;
        if (value > 0xFFFF) return -1;
    }
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The arguments, split at each NUL as the kernel hands them over; at least one.
    std::vector<std::string> args{"kobrel", ""};
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0)
            args.emplace_back();
        else
            args.back() += static_cast<char>(data[i]);
    }
    if (args.size() > 32) return 0;
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    const auto argc = static_cast<int16_t>(args.size());
    const PortArguments got = read_ports(argc, argv.data());
    const long src = expected_port(args[1]);
    // The second argument is a port only when there are exactly two.
    const long dst = argc == 3 ? expected_port(args[2]) : 0;
    if (src < 0 || dst < 0) {
        const char* first_bad = src < 0 ? argv[1] : argv[2];
        if (got.bad != first_bad) __builtin_trap();
        return 0;
    }
    if (got.bad != nullptr || static_cast<uint16_t>(got.src) != src ||
        static_cast<uint16_t>(got.dst) != dst)
        __builtin_trap();
    return 0;
}
