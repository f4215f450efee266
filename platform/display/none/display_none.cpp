// The headless backend: nothing is shown and no key is typed; screenshots and the trace are how a
// run is seen.
#include "platform/display/display.h"

namespace qx {
namespace {

class NoneDisplay final : public Display {
public:
    const char* name() const override { return "none"; }
    void present(const VideoState&) override {}
    HostRequests poll(std::deque<uint8_t>&) override { return {}; }
    void wait(int64_t) override {}
    bool has_keyboard() const override { return false; }
    void restore() override {}
};

}  // namespace

std::unique_ptr<Display> make_display_none() {
    return std::make_unique<NoneDisplay>();
}

}  // namespace qx

#ifndef QX_HAVE_SDL
namespace qx {

std::unique_ptr<Display> make_display_sdl(const DisplayContext&, std::string& why) {
    why = "qx was built without SDL";
    return nullptr;
}

}  // namespace qx
#endif
