#include "platform/api/usage.h"

#include <errno.h>

#include <cstdio>
#include <cstring>

#include "platform/core/command_line.h"
#include "platform/core/error_line.h"
#include "platform/core/settings.h"

namespace qx {

namespace {

// The settings the program reads, one line each, in the order of the table of settings; the manual
// pages and docs/settings.md say more.
void print_settings(const char* program) {
    std::printf("\nSettings (environment variables):\n");
    for (const SettingSpec& s : setting_specs()) {
        if (!setting_read_by(s, program)) continue;
        // A name too long for the column stands on a line of its own.
        if (std::strlen(s.name) > 11)
            std::printf("  %s\n  %-11s %s\n", s.name, "", s.help);
        else
            std::printf("  %-11s %s\n", s.name, s.help);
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
            print_settings(usage.name);
            std::printf("\nMore in the manual page: man %s\n", usage.name);
            break;
    }
    // The text is a few hundred bytes, held in the stream's buffer until this flush: a write that
    // fails does so here, and errno still says why.
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        const int error = errno != 0 ? errno : EIO;
        error_line("could not write to standard output: %s", std::strerror(error));
        return usage.write_failed;
    }
    return 0;
}

}  // namespace qx
