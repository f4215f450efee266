// The web page backend: the screen drawn into the page's canvas, the keys from the page's key
// presses. The program runs on the page's one thread: its waits hand the thread back to the
// browser through the compiler's suspension of the call (ASYNCIFY, runtime/page_pacing.cpp), so
// that the page shows the picture and takes keys while the program's main stays a straight
// line; a present only draws. The
// page's side of each call is in web/qx-library.js and web/qx-page.js (Module.qxPage). Built
// only for the web build, it needs none of the compiler's headers.
#include <algorithm>
#include <cstdio>
#include <span>
#include <utility>
#include <vector>

#include "platform/core/clock.h"
#include "platform/display/display.h"
#include "platform/display/web/web_keys.h"
#include "platform/output/frame_argb.h"
#include "platform/output/screenshot.h"

namespace qx {
namespace {

// What the page's handlers leave for the next poll. They run only while the program waits.
struct PageInput {
    static constexpr size_t kMaxWaitingBytes = 256;
    std::vector<uint8_t> keys;
    HostRequests requests;
    char key[64] = {};   // the key press being handed over: its `key`...
    char code[64] = {};  // ...and its `code`
};
PageInput g_input;

}  // namespace
}  // namespace qx

// The page's side, in web/qx-library.js.
extern "C" {
int qx_page_present();
// Lays the canvas out for a width x height frame; its size in pixels into size[0] and size[1].
void qx_page_fit(int width, int height, int square, int* size);
// Rows [top, top + rows) of the canvas's width x height pixels, 4 bytes each (R, G, B, A), onto it.
void qx_page_show(const uint8_t* rgba, int width, int height, int top, int rows);
void qx_page_graphics_shot(const char* name, const uint8_t* pixels, int width, int height,
                           const uint8_t* palette, int colors, const uint8_t* view, int view_width,
                           int view_height);
void qx_page_text_shot(const char* name, const uint8_t* cells, int size, const uint8_t* picture,
                       int width, int height);
}

namespace qx {
namespace {

class WebDisplay;
WebDisplay* g_display = nullptr;  // the one display, for the page's repaints

class WebDisplay final : public Display {
public:
    WebDisplay(std::string program, bool square_pixels, Clock* clock)
        : program_(std::move(program)), square_pixels_(square_pixels), clock_(clock) {
        g_display = this;
    }
    ~WebDisplay() override {
        if (g_display == this) g_display = nullptr;
    }
    WebDisplay(const WebDisplay&) = delete;
    WebDisplay& operator=(const WebDisplay&) = delete;

    bool delivers_keys() const override { return true; }

    // The browser shows it at its next turn; what that turn costs is the browser's, not the
    // present's.
    void present(const VideoState& video) override { draw(video); }

    void show_last_frame(const VideoState& video) override { draw(video); }

    Polled poll() override {
        Polled polled;
        polled.keys = std::exchange(g_input.keys, {});
        polled.requests = std::exchange(g_input.requests, HostRequests{});
        return polled;
    }

    // No wait of its own: the runtime's waits in a page suspend the program by direct calls
    // (runtime/page_pacing.cpp), which a call through the display's interface could not do
    // (web/web_build.cmake).

    void restore() override {}

    std::string keep_screenshot(const VideoState& video, int number) override {
        char stem[64];
        std::snprintf(stem, sizeof stem, "%s-%04d", program_.c_str(), number);
        if (video.graphics) {
            std::vector<uint8_t> palette;
            for (const Rgb& c : video.palette)
                palette.insert(palette.end(), {c.r, c.g, c.b});
            // The page makes the view's picture from RGB pixels.
            int view_w = 0, view_h = 0;
            const std::vector<uint8_t> numbers = render_view(video, view_w, view_h);
            std::vector<uint8_t> view(numbers.size() * 3);
            for (size_t i = 0; i < numbers.size(); ++i) {
                const Rgb c = numbers[i] < video.palette.size() ? video.palette[numbers[i]] : Rgb{};
                view[i * 3] = c.r;
                view[i * 3 + 1] = c.g;
                view[i * 3 + 2] = c.b;
            }
            std::string name = std::string(stem) + ".png";
            qx_page_graphics_shot(name.c_str(), video.framebuffer.data(), video.width, video.height,
                                  palette.data(), static_cast<int>(video.palette.size()),
                                  view.data(), view_w, view_h);
            return name;
        }
        const std::vector<uint8_t> picture = render_text_screen(video);
        std::string name = std::string(stem) + ".scr";
        qx_page_text_shot(name.c_str(), video.text.bytes().data(),
                          static_cast<int>(video.text.bytes().size()), picture.data(),
                          kTextPixelWidth, kTextPixelHeight);
        return name;
    }

    // The last frame onto the canvas again, whole (the canvas has a new size, say).
    void repaint() {
        if (frame_w_ > 0) show(true);
    }

private:
    void draw(const VideoState& video) {
        const bool graphics = video.graphics && video.width > 0 && video.height > 0 &&
                              video.framebuffer.size() >= static_cast<size_t>(video.width) *
                                                              static_cast<size_t>(video.height);
        const int w = graphics ? video.width : kTextPixelWidth;
        const int h = graphics ? video.height : kTextPixelHeight;
        next_.resize(static_cast<size_t>(w) * static_cast<size_t>(h));
        // The canvas takes the bytes R, G, B, A in memory order.
        if (graphics) {
            indexed_to_argb(video.framebuffer.data(), w, h, w,
                            palette_lut(video.palette, PixelOrder::RgbaBytes), next_.data(), w * 4);
        } else {
            // The blink runs on the 70 Hz count of program time, as on the period monitor and in
            // the window.
            const int64_t now = clock_ ? std::max<int64_t>(clock_->now_ns(), 0) : 0;
            text_to_argb(video, static_cast<uint64_t>(now / kFrameNs), next_.data(), w * 4,
                         PixelOrder::RgbaBytes);
        }
        // Only the rows that changed since the last frame are scaled and put on the canvas again.
        const bool whole = w != frame_w_ || h != frame_h_;
        changed_.resize(static_cast<size_t>(h));
        for (int y = 0; y < h; ++y) {
            const size_t at = static_cast<size_t>(y) * static_cast<size_t>(w);
            changed_[static_cast<size_t>(y)] =
                whole || !rows_alike(&next_[at], &pixels_[at], w) ? 1 : 0;
        }
        std::swap(pixels_, next_);
        frame_w_ = w;
        frame_h_ = h;
        show(whole);
    }

    // The frame scaled sharply to the canvas's pixels (the browser scales it no further): as if
    // repeated by the smallest whole steps that reach the canvas, then scaled down smoothly, so
    // that only the edges between the frame's pixels blend.
    void show(bool whole) {
        int size[2] = {0, 0};
        qx_page_fit(frame_w_, frame_h_, square_pixels_ ? 1 : 0, size);
        const int cw = std::max(size[0], 1);
        const int ch = std::max(size[1], 1);
        canvas_.resize(static_cast<size_t>(cw) * static_cast<size_t>(ch));
        const RowSpan rows =
            scaler_.scale(pixels_.data(), frame_w_, frame_h_, canvas_.data(), cw * 4, cw, ch,
                          reaching_steps(frame_w_, frame_h_, cw, ch),
                          whole ? std::span<const uint8_t>() : std::span<const uint8_t>(changed_));
        qx_page_show(reinterpret_cast<const uint8_t*>(canvas_.data()), cw, ch, rows.first,
                     rows.count);
    }

    std::string program_;
    bool square_pixels_ = false;
    Clock* clock_ = nullptr;
    std::vector<uint32_t> pixels_;  // the last frame drawn, at its own size
    std::vector<uint32_t> next_;    // the frame being drawn
    std::vector<uint8_t> changed_;  // which of its rows differ from the last
    int frame_w_ = 0, frame_h_ = 0;
    SharpScaler scaler_;
    std::vector<uint32_t> canvas_;  // the frame at the canvas's size, as the canvas shows it
};

}  // namespace

std::unique_ptr<Display> make_display_web(const DisplayContext& context, std::string& why) {
    if (qx_page_present() == 0) {
        why = "the program was loaded without its page";
        return nullptr;
    }
    const bool square = context.settings && context.settings->square_pixels;
    return std::make_unique<WebDisplay>(context.program_name, square, context.clock);
}

}  // namespace qx

// Called by the page's handlers, while the program waits.
extern "C" {

[[gnu::used]] char* qx_web_key_text() {
    return qx::g_input.key;
}

[[gnu::used]] char* qx_web_key_code() {
    return qx::g_input.code;
}

// A key press whose key and code the page has put in qx_web_key_text and qx_web_key_code: its
// bytes wait for the program; returns the hotkey it is (0 none, 1 fullscreen, which the page
// acts on at once, 2 screenshot, 3 slower, 4 faster), or -1 when it gives the program nothing.
[[gnu::used]] int qx_web_key_down(unsigned mods) {
    qx::PageInput& in = qx::g_input;
    in.key[sizeof in.key - 1] = '\0';
    in.code[sizeof in.code - 1] = '\0';
    const qx::KeyBytes k = qx::map_page_key(in.key, in.code, mods);
    switch (k.host) {
        case qx::Hotkey::Fullscreen:
            return 1;
        case qx::Hotkey::Screenshot:
            in.requests.screenshot = true;
            return 2;
        case qx::Hotkey::Slower:
            --in.requests.speed_steps;
            return 3;
        case qx::Hotkey::Faster:
            ++in.requests.speed_steps;
            return 4;
        case qx::Hotkey::Record:  // the page has no recording hotkey
        case qx::Hotkey::None:
            break;
    }
    if (k.count == 0) return -1;
    // Until the next poll they wait here, as many as the keyboard's queue would take; the rest is
    // dropped, as a full keyboard buffer dropped it.
    if (in.keys.size() + static_cast<size_t>(k.count) <= qx::PageInput::kMaxWaitingBytes)
        in.keys.insert(in.keys.end(), k.bytes.begin(), k.bytes.begin() + k.count);
    return 0;
}

// The page's canvas has a new size (the window's, fullscreen): the last frame again, whole. Runs
// while the program waits.
[[gnu::used]] void qx_web_repaint() {
    if (qx::g_display) qx::g_display->repaint();
}

// The page's screenshot button.
[[gnu::used]] void qx_web_request_screenshot() {
    qx::g_input.requests.screenshot = true;
}
}
