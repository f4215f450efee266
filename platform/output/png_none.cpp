// The web build has no PNG library: a page keeps its screenshots itself (the display's
// keep_screenshot), so these are never reached there, and say so if they are.
#include "platform/output/png_write.h"

namespace qx {

bool write_indexed_png(const std::string& file, int, int, std::span<const uint8_t>,
                       std::span<const Rgb>, std::string& error, int, FileAt, FileSet*) {
    error = file + ": this build writes no PNG files";
    return false;
}

bool write_rgb_png(const std::string& file, int, int, std::span<const uint8_t>, std::string& error,
                   int, FileAt, FileSet*) {
    error = file + ": this build writes no PNG files";
    return false;
}

}  // namespace qx
