// The headless backend: nothing is shown and no key is typed; screenshots and the trace are how a
// run is seen.
#include "platform/display/display.h"

namespace qx {
namespace {

class NoneDisplay final : public Display {
public:
    void present(const VideoState&) override {}
    bool shows_frames() const override { return false; }
    void restore() override {}
};

}  // namespace

std::unique_ptr<Display> make_display_none(const DisplayContext&, std::string&) {
    return std::make_unique<NoneDisplay>();
}

}  // namespace qx
