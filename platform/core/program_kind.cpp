#include "platform/core/program_kind.h"

namespace qx {

// A line program's: a graphics program's own definition takes the place of this one.
[[gnu::weak]] extern const bool graphics_program = false;

}  // namespace qx
