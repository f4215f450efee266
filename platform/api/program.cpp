/*
 * Turns a leading option into text on standard output and an exit status. standard_option sorts
 * the arguments; for help, the usage line and description come straight from the ProgramUsage, and
 * print_settings looks up the setting names it lists in kSettings. Both kinds of text then meet at
 * one flush, whose outcome decides between 0 and usage.write_failed.
 */
#include "platform/api/program.h"

#include <errno.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/core/error_line.h"

namespace qx {

namespace {

struct SettingHelp {
    const char* name;
    // A line break inside the text is followed by 14 spaces: the margin of 2, the name column of
    // 11 and the space after it.
    const char* text;
};

// One line per setting, as --help shows it; the manual pages and docs/settings.md say more.
constexpr SettingHelp kSettings[] = {
    {"QX_VIDEO",
     "sdl (a window), tty (the terminal) or none (headless); over ssh, set\n"
     "              COLORTERM=truecolor where the terminal takes 24-bit colour"},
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
    {"QX_RECORD", "a .gif file the whole run is recorded into, every presented frame"},
    {"QX_RECORD_TIMING",
     "browser (the default: frames on a 20 ms grid, as browsers play) or exact (70 Hz)"},
};

// Splits names, which must not be null, at single spaces and prints in that order, not the
// table's. A name without a row prints nothing. For "QX_VIDEO QX_SPEED" the first name ends at 8,
// the second starts at 9 and runs to the end, 17.
void print_settings(const char* names) {
    std::printf("\nSettings (environment variables):\n");
    const std::string list = names;
    size_t at = 0;
    while (at < list.size()) {
        size_t end = list.find(' ', at);
        if (end == std::string::npos) end = list.size();
        const std::string name = list.substr(at, end - at);
        for (const SettingHelp& s : kSettings) {
            if (name != s.name) continue;
            // A name too long for the column stands on a line of its own.
            if (name.size() > 11)
                std::printf("  %s\n  %-11s %s\n", s.name, "", s.text);
            else
                std::printf("  %-11s %s\n", s.name, s.text);
        }
        // After the last name this is one past the size, which ends the loop.
        at = end + 1;
    }
}

}  // namespace

std::optional<int> answer_standard_option(int argc, char* argv[], const ProgramUsage& usage) {
    const StandardOption option = standard_option(argc, argv);
    if (option == StandardOption::None) return std::nullopt;
    errno = 0;
    switch (option) {
        case StandardOption::None:
            break;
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
    // The text is a few hundred bytes, held in the stream's buffer until this flush: a write that
    // fails does so here, and errno still says why.
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        // errno was cleared before printing, so no older error is reported; EIO stands in when the
        // stream failed without setting it.
        const int error = errno != 0 ? errno : EIO;
        error_line("could not write to standard output: %s", std::strerror(error));
        return usage.write_failed;
    }
    // An optional holding 0 still counts as an answer; only nullopt means carry on.
    return 0;
}

}  // namespace qx
