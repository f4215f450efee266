// The window backend: the screen in a resizable SDL window, the keyboard from its events. All of
// it runs on the program's own thread, inside the platform calls that present and poll.
#include "platform/display/sdl/display_sdl.h"

#include <SDL.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <utility>

#include "platform/display/sdl/sdl_keys.h"
#include "platform/output/frame_argb.h"

namespace qx {

PictureRect fit_picture(int out_w, int out_h, int src_w, int src_h, bool square_pixels) {
    if (out_w <= 0 || out_h <= 0 || src_w <= 0 || src_h <= 0) return {};
    const int base_w = src_w;
    const int base_h = square_pixels ? src_h : std::max(1, src_w * 3 / 4);
    PictureRect r;
    const int k = std::min(out_w / base_w, out_h / base_h);
    if (k >= 1) {
        r.w = base_w * k;
        r.h = base_h * k;
    } else if (static_cast<int64_t>(out_w) * base_h <= static_cast<int64_t>(out_h) * base_w) {
        r.w = out_w;
        r.h = std::max(1, static_cast<int>(static_cast<int64_t>(out_w) * base_h / base_w));
    } else {
        r.h = out_h;
        r.w = std::max(1, static_cast<int>(static_cast<int64_t>(out_h) * base_w / base_h));
    }
    r.x = (out_w - r.w) / 2;
    r.y = (out_h - r.h) / 2;
    return r;
}

namespace {

struct WindowDeleter {
    void operator()(SDL_Window* w) const { SDL_DestroyWindow(w); }
};
struct RendererDeleter {
    void operator()(SDL_Renderer* r) const { SDL_DestroyRenderer(r); }
};
struct TextureDeleter {
    void operator()(SDL_Texture* t) const { SDL_DestroyTexture(t); }
};

class SdlDisplay final : public Display {
public:
    SdlDisplay(SDL_Window* window, SDL_Renderer* renderer, bool square_pixels)
        : window_(window), renderer_(renderer), square_pixels_(square_pixels) {}
    ~SdlDisplay() override { restore(); }

    bool delivers_keys() const override { return true; }

    void present(const VideoState& video) override {
        if (!render(video)) return;
        SDL_RenderPresent(renderer_.get());
        ++frame_;
    }

    Polled poll() override {
        Polled polled;
        if (!window_) return polled;
        SDL_Event event{};
        while (next_event(event))
            handle(event, polled);
        return polled;
    }

    void wait(int64_t timeout_ns) override {
        if (!window_) return;
        const int ms = static_cast<int>(std::clamp<int64_t>(timeout_ns / 1'000'000, 1, 1000));
        SDL_Event event{};
        if (SDL_WaitEventTimeout(&event, ms) == 1) pending_.push_back(event);
    }

    void restore() override {
        if (!window_) return;
        sharp_.reset();
        texture_.reset();
        renderer_.reset();
        window_.reset();
        pending_.clear();
        SDL_Quit();
    }

    // Draws the frame into the renderer's back buffer; false when there is no window.
    bool render(const VideoState& video) {
        if (!renderer_) return false;
        const bool graphics = video.graphics && video.width > 0 && video.height > 0 &&
                              video.framebuffer.size() >= static_cast<size_t>(video.width) *
                                                              static_cast<size_t>(video.height);
        const int w = graphics ? video.width : kTextPixelWidth;
        const int h = graphics ? video.height : kTextPixelHeight;
        if (!texture_ || texture_w_ != w || texture_h_ != h) {
            texture_.reset(SDL_CreateTexture(renderer_.get(), SDL_PIXELFORMAT_ARGB8888,
                                             SDL_TEXTUREACCESS_STREAMING, w, h));
            texture_w_ = w;
            texture_h_ = h;
        }
        void* pixels = nullptr;
        int pitch = 0;
        if (texture_ && SDL_LockTexture(texture_.get(), nullptr, &pixels, &pitch) == 0) {
            auto* out = static_cast<uint32_t*>(pixels);
            if (graphics) {
                indexed_to_argb(video.framebuffer.data(), w, h, w, palette_lut(video.palette), out,
                                pitch);
            } else {
                text_to_argb(video, frame_, out, pitch);
            }
            SDL_UnlockTexture(texture_.get());
        }
        int out_w = 0, out_h = 0;
        SDL_GetRendererOutputSize(renderer_.get(), &out_w, &out_h);
        const PictureRect r = fit_picture(out_w, out_h, w, h, square_pixels_);
        const SDL_Rect dst{r.x, r.y, r.w, r.h};
        SDL_Texture* shown = sharpen(w, h, r);
        SDL_SetRenderDrawColor(renderer_.get(), 0, 0, 0, 255);
        SDL_RenderClear(renderer_.get());
        if (shown) SDL_RenderCopy(renderer_.get(), shown, nullptr, &dst);
        return true;
    }

    // Sharp scaling: the frame (w x h, in texture_) goes up by the largest whole multiple that
    // fits r, pixels repeated, and from there to r with linear filtering, so that only the edges
    // between source pixels blend and every source pixel is the same size on the screen. At a
    // whole multiple the frame is scaled as it is. Returns the texture to draw into r.
    SDL_Texture* sharpen(int w, int h, const PictureRect& r) {
        if (!texture_) return nullptr;
        const int n = std::max(1, std::min(r.w / w, r.h / h));
        SDL_SetTextureScaleMode(texture_.get(), SDL_ScaleModeNearest);
        if ((r.w == n * w && r.h == n * h) || !SDL_RenderTargetSupported(renderer_.get()))
            return texture_.get();
        if (!sharp_ || sharp_w_ != n * w || sharp_h_ != n * h) {
            sharp_.reset(SDL_CreateTexture(renderer_.get(), SDL_PIXELFORMAT_ARGB8888,
                                           SDL_TEXTUREACCESS_TARGET, n * w, n * h));
            sharp_w_ = n * w;
            sharp_h_ = n * h;
            if (sharp_) SDL_SetTextureScaleMode(sharp_.get(), SDL_ScaleModeLinear);
        }
        if (!sharp_ || SDL_SetRenderTarget(renderer_.get(), sharp_.get()) != 0)
            return texture_.get();
        SDL_RenderCopy(renderer_.get(), texture_.get(), nullptr, nullptr);
        SDL_SetRenderTarget(renderer_.get(), nullptr);
        return sharp_.get();
    }

    bool read_back(std::vector<uint32_t>& argb, int& width, int& height) {
        if (!renderer_ || SDL_GetRendererOutputSize(renderer_.get(), &width, &height) != 0)
            return false;
        argb.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
        return SDL_RenderReadPixels(renderer_.get(), nullptr, SDL_PIXELFORMAT_ARGB8888, argb.data(),
                                    width * 4) == 0;
    }

    void finish_frame() {
        if (!renderer_) return;
        SDL_RenderPresent(renderer_.get());
        ++frame_;
    }

    SDL_Window* window() const { return window_.get(); }

private:
    bool next_event(SDL_Event& event) {
        if (!pending_.empty()) {
            event = pending_.front();
            pending_.pop_front();
            return true;
        }
        return SDL_PollEvent(&event) == 1;
    }

    void handle(const SDL_Event& event, Polled& polled) {
        HostRequests& requests = polled.requests;
        switch (event.type) {
            case SDL_QUIT:
                requests.quit = true;
                break;
            case SDL_WINDOWEVENT:
                if (event.window.event == SDL_WINDOWEVENT_CLOSE) requests.quit = true;
                break;
            case SDL_KEYDOWN: {
                const KeyBytes k = map_sdl_key(event.key.keysym.sym, event.key.keysym.mod);
                // A press that gave its bytes here must not give its character again through the
                // text input that follows it (before the next press).
                suppress_text_ = k.count > 0 || k.host != HostKey::None;
                if (k.host != HostKey::None) {
                    if (!event.key.repeat) host_key(k.host, requests);
                    break;
                }
                polled.keys.insert(polled.keys.end(), k.bytes.begin(), k.bytes.begin() + k.count);
                break;
            }
            case SDL_TEXTINPUT:
                if (std::exchange(suppress_text_, false)) break;
                for (uint8_t b : sdl_text_to_cp437(event.text.text))
                    polled.keys.push_back(b);
                break;
            default:
                break;
        }
    }

    void host_key(HostKey key, HostRequests& requests) {
        switch (key) {
            case HostKey::Fullscreen: {
                const bool full = (SDL_GetWindowFlags(window_.get()) & SDL_WINDOW_FULLSCREEN) != 0;
                SDL_SetWindowFullscreen(window_.get(), full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
                SDL_ShowCursor(full ? SDL_ENABLE : SDL_DISABLE);
                break;
            }
            case HostKey::Screenshot:
                requests.screenshot = true;
                break;
            case HostKey::Record:
                requests.record = true;
                break;
            case HostKey::Slower:
                --requests.speed_steps;
                break;
            case HostKey::Faster:
                ++requests.speed_steps;
                break;
            case HostKey::None:
                break;
        }
    }

    std::unique_ptr<SDL_Window, WindowDeleter> window_;
    std::unique_ptr<SDL_Renderer, RendererDeleter> renderer_;
    std::unique_ptr<SDL_Texture, TextureDeleter> texture_;
    int texture_w_ = 0;
    int texture_h_ = 0;
    std::unique_ptr<SDL_Texture, TextureDeleter> sharp_;  // the frame at a whole multiple
    int sharp_w_ = 0;
    int sharp_h_ = 0;
    bool square_pixels_ = false;
    uint64_t frame_ = 0;  // frames presented: the count the text blink runs on
    bool suppress_text_ = false;
    std::deque<SDL_Event> pending_;  // taken by wait, handled by the next poll
};

// The first window: the largest whole multiple of 640 x 480 that leaves a margin on the desktop.
void initial_window_size(int& width, int& height) {
    int k = 1;
    SDL_Rect usable{};
    if (SDL_GetDisplayUsableBounds(0, &usable) == 0)
        k = std::max(1, std::min(usable.w * 9 / 10 / 640, usable.h * 9 / 10 / 480));
    width = 640 * k;
    height = 480 * k;
}

}  // namespace

std::unique_ptr<Display> make_display_sdl(const DisplayContext& context, std::string& why) {
    // The runtime owns SIGINT and SIGTERM (they restore the terminal and end the program).
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        why = SDL_GetError();
        return nullptr;
    }
    // With no display to reach, SDL falls back on a driver that shows nothing and delivers no
    // key: a window nobody sees, waiting for keys that cannot come. Only when asked for by name
    // (SDL_VIDEODRIVER, as the tests do) is such a driver taken.
    const char* driver = SDL_GetCurrentVideoDriver();
    const char* asked = std::getenv("SDL_VIDEODRIVER");
    if (driver && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0) &&
        !(asked && *asked)) {
        why = "no display to open it on";
        SDL_Quit();
        return nullptr;
    }
    int width = 0, height = 0;
    initial_window_size(width, height);
    SDL_Window* window = SDL_CreateWindow(context.program_name.c_str(), SDL_WINDOWPOS_CENTERED,
                                          SDL_WINDOWPOS_CENTERED, width, height,
                                          SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (!window) {
        why = SDL_GetError();
        SDL_Quit();
        return nullptr;
    }
    SDL_SetWindowMinimumSize(window, 320, 240);
    // No vsync: frames follow program time, and a present that waited for the monitor would
    // stretch the program's delays.
    SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED);
    if (!renderer) renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
    if (!renderer) {
        why = SDL_GetError();
        SDL_DestroyWindow(window);
        SDL_Quit();
        return nullptr;
    }
    SDL_StartTextInput();
    const bool square = context.settings && context.settings->square_pixels;
    return std::make_unique<SdlDisplay>(window, renderer, square);
}

bool sdl_present_and_read(Display& display, const VideoState& video, std::vector<uint32_t>& argb,
                          int& width, int& height) {
    auto* sdl = dynamic_cast<SdlDisplay*>(&display);
    if (!sdl || !sdl->render(video)) return false;
    const bool ok = sdl->read_back(argb, width, height);
    sdl->finish_frame();
    return ok;
}

void sdl_resize_window(Display& display, int width, int height) {
    auto* sdl = dynamic_cast<SdlDisplay*>(&display);
    if (!sdl || !sdl->window()) return;
    SDL_SetWindowSize(sdl->window(), width, height);
    SDL_PumpEvents();
}

std::string sdl_window_title(Display& display) {
    auto* sdl = dynamic_cast<SdlDisplay*>(&display);
    if (!sdl || !sdl->window()) return {};
    return SDL_GetWindowTitle(sdl->window());
}

}  // namespace qx
