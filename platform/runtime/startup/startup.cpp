// Linked into every platform program: the machine is built, and its settings checked, before main
// runs, so that a malformed setting is refused before the program does anything. A program asked
// for --help or --version only answers (in main), so nothing is started for it: no window, no
// terminal taken over, no trace.
#include "platform/core/command_line.h"
#include "platform/runtime/runtime.h"

namespace {

#if defined(__GLIBC__)
// The C library hands the functions it runs before main the command line.
__attribute__((constructor)) void start_machine(int argc, char** argv, char** /*envp*/) {
    if (qx::standard_option(argc, argv) != qx::StandardOption::None) return;
    qx::Runtime::get();
}
#else
[[maybe_unused]] const bool g_started = (qx::Runtime::get(), true);
#endif

}  // namespace
