#include "platform/api/program.h"

#include <cstdio>
#include <string>

namespace qx {

namespace {

struct SettingHelp {
    const char* name;
    const char* text;
};

// One line per setting, as --help shows it; the README and the manual pages say more.
constexpr SettingHelp kSettings[] = {
    {"QX_VIDEO", "sdl (a window), tty (the terminal) or none (headless)"},
    {"QX_SPEED", "drawing speed: period (as a PC of its time), max, or a factor such as 2"},
    {"QX_CLOCK", "real, or virtual (program time moves only by delays, drawing and keys)"},
    {"QX_KEYS", "a key script in place of the keyboard: T:K,... (T in ms of program time)"},
    {"QX_TRACE", "a file to append one line per platform event to"},
    {"QX_SHOT", "the folder screenshots go to (default: the current folder)"},
    {"QX_SHOT_AT", "program times in ms, comma-separated, at which screenshots are taken"},
    {"QX_PIXELS", "4:3 (the shape of a period monitor, the default) or square"},
    {"QX_PORTS", "direct (the real I/O ports, the default) or sim (a simulated port space)"},
    {"QX_COM2", "the device that stands for the second serial port (default: /dev/ttyS1)"},
    {"QX_CHARSET", "utf-8 (the default) or cp437: what console output is written in"},
};

void print_settings(const char* names) {
    std::printf("\nSettings (environment variables):\n");
    const std::string list = names;
    size_t at = 0;
    while (at < list.size()) {
        size_t end = list.find(' ', at);
        if (end == std::string::npos) end = list.size();
        const std::string name = list.substr(at, end - at);
        for (const SettingHelp& s : kSettings)
            if (name == s.name) std::printf("  %-11s %s\n", s.name, s.text);
        at = end + 1;
    }
}

}  // namespace

bool answer_standard_option(int argc, char* argv[], const ProgramUsage& usage) {
    switch (standard_option(argc, argv)) {
        case StandardOption::None:
            return false;
        case StandardOption::Version:
            std::printf("%s (qx) %s\n", usage.name, QX_VERSION);
            break;
        case StandardOption::Help:
            std::printf("Usage: %s%s%s\n       %s --help | --version\n\n%s", usage.name,
                        *usage.arguments != '\0' ? " " : "", usage.arguments, usage.name,
                        usage.about);
            print_settings(usage.settings);
            std::printf("\nMore in the manual page: man %s\n", usage.name);
            break;
    }
    std::fflush(stdout);
    return true;
}

}  // namespace qx
