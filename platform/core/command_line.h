// The two options every qx program answers: --help and --version, written exactly so, as its
// first argument. Anything else on a command line is the program's own (velaro, tirsen and serie
// ignore it, kobrel reads port numbers, the patchers a file name).
#pragma once

#include <cstring>

namespace qx {

enum class StandardOption { None, Help, Version };

inline StandardOption standard_option(int argc, const char* const argv[]) {
    if (argc < 2 || argv[1] == nullptr) return StandardOption::None;
    if (std::strcmp(argv[1], "--help") == 0) return StandardOption::Help;
    if (std::strcmp(argv[1], "--version") == 0) return StandardOption::Version;
    return StandardOption::None;
}

}  // namespace qx
