// Linked into every platform program: the machine is built, and its settings checked, before main
// runs, so that a malformed setting is refused before the program does anything.
#include "platform/runtime/runtime.h"

namespace {

[[maybe_unused]] const bool g_started = (qx::Runtime::get(), true);

}  // namespace
