// The window backend: the screen in a resizable SDL window, the keyboard from its events.
//
// Every SDL call runs on a presenter thread of the backend's own, so that however long a present
// takes (a large window, a software renderer) the program's delays never wait for it. The
// program's thread hands over copies of the screen and takes the keys the presenter read; when a
// new screen comes before the last was shown, the older one is dropped. The presenter shows the
// last screen again by itself when the window is exposed or resized, and sleeps otherwise.
#include "platform/display/sdl/display_sdl.h"

#include <SDL.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/core/quote.h"
#include "platform/display/sdl/sdl_keys.h"
#include "platform/display/sdl/sdl_x11.h"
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

int initial_window_scale(int usable_w, int usable_h) {
    // Room for a title bar above the window, which the usable area does not count.
    constexpr int kTitleBar = 40;
    return std::max(1, std::min(usable_w / 640, (usable_h - kTitleBar) / 480));
}

namespace {

// SDL's video drivers that draw nowhere a person could see.
bool invisible_driver(const char* name) {
    return name && (std::strcmp(name, "offscreen") == 0 || std::strcmp(name, "dummy") == 0 ||
                    std::strcmp(name, "evdev") == 0);
}

// Whether OpenGL can only be software here: asked to be, no GPU device this user may open, or
// an X server without direct rendering (Xvfb, a remote display). SDL's software renderer is then
// the faster one by far, and starts sooner.
bool software_gl_only(SDL_Window* window) {
    const char* forced = std::getenv("LIBGL_ALWAYS_SOFTWARE");
    if (forced && *forced && std::strcmp(forced, "0") != 0) return true;
    bool device = access("/dev/nvidiactl", R_OK | W_OK) == 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
        if (entry.path().filename().string().rfind("renderD", 0) == 0 &&
            access(entry.path().c_str(), R_OK | W_OK) == 0)
            device = true;
    }
    return !device || sdl_x11_software_gl_only(window);
}

struct WindowDeleter {
    void operator()(SDL_Window* w) const { SDL_DestroyWindow(w); }
};
struct RendererDeleter {
    void operator()(SDL_Renderer* r) const { SDL_DestroyRenderer(r); }
};
struct TextureDeleter {
    void operator()(SDL_Texture* t) const { SDL_DestroyTexture(t); }
};

// A screen handed to the presenter, with the program time it stood at (for the text blink).
struct Frame {
    VideoState video;
    int64_t program_ns = 0;
};

// What the program's thread and the presenter share; everything under `mutex`.
struct Shared {
    std::mutex mutex;
    std::condition_variable input;  // keys or host requests came, or the presenter ended
    std::condition_variable done;   // a call finished
    Frame next;                     // the newest screen not yet taken
    bool has_next = false;
    std::deque<std::function<void()>> calls;
    uint64_t calls_done = 0;
    bool stop = false;
    std::deque<uint8_t> keys;
    HostRequests requests;
    bool ended = false;  // the presenter has left its loop
};

class Presenter {
public:
    Presenter(Shared& shared, int wake_fd, std::string program_name, bool square_pixels)
        : shared_(shared),
          wake_fd_(wake_fd),
          program_name_(std::move(program_name)),
          square_pixels_(square_pixels) {}

    // The thread's whole life: start-up (whose outcome goes to started), the loop, the way out.
    // Everything else here runs on that thread too.
    void run(std::promise<std::string>& started) {
        std::string why;
        if (!open(why)) {
            close();
            started.set_value(why.empty() ? "cannot open a window" : why);
            end_loop();
            return;
        }
        started.set_value("");
        loop();
        // A window destroyed from outside, or a lost connection, leaves nothing that may be used
        // or freed (the X server would answer each with an error): it is all left to the end of
        // the process, which follows at once.
        if (!sdl_x11_window_gone()) close();
        end_loop();
    }

private:
    bool open(std::string& why) {
        // The runtime owns SIGINT and SIGTERM (they restore the terminal and end the program).
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
        // An X display and no Wayland one: X only, so that an unreachable DISPLAY is said so
        // (and Wayland's own complaints stay out of the user's terminal).
        const char* x = std::getenv("DISPLAY");
        const char* wayland = std::getenv("WAYLAND_DISPLAY");
        if (x && *x && !(wayland && *wayland)) SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
        if (SDL_Init(SDL_INIT_VIDEO) != 0) {
            why = SDL_GetError();
            if (x && *x && why.find("x11") != std::string::npos)
                why = std::string("cannot reach the display ") + quoted(x);
            // SDL names the driver it was asked for as it was given.
            const char* asked = std::getenv("SDL_VIDEODRIVER");
            if (const size_t at = asked && *asked ? why.find(asked) : std::string::npos;
                at != std::string::npos)
                why.replace(at, std::strlen(asked), quoted(asked));
            return false;
        }
        sdl_up_ = true;
        const char* driver = SDL_GetCurrentVideoDriver();
        if (invisible_driver(driver)) {
            const char* asked = std::getenv("SDL_VIDEODRIVER");
            why = std::string("SDL's ") + driver + " video driver shows nothing" +
                  (asked && *asked ? "" : ": no display reachable");
            return false;
        }
        int width = 640, height = 480;
        SDL_Rect usable{};
        if (SDL_GetDisplayUsableBounds(0, &usable) == 0) {
            const int k = initial_window_scale(usable.w, usable.h);
            width *= k;
            height *= k;
        }
        window_.reset(SDL_CreateWindow(program_name_.c_str(), SDL_WINDOWPOS_CENTERED,
                                       SDL_WINDOWPOS_CENTERED, width, height,
                                       SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI));
        if (!window_) {
            why = SDL_GetError();
            return false;
        }
        SDL_SetWindowMinimumSize(window_.get(), 320, 240);
        // No vsync: frames follow program time, not the monitor.
        const char* asked = SDL_GetHint(SDL_HINT_RENDER_DRIVER);
        if (asked && *asked) {
            // The user's SDL_RENDER_DRIVER: SDL follows it.
            renderer_.reset(SDL_CreateRenderer(window_.get(), -1, 0));
        } else if (software_gl_only(window_.get())) {
            // Without this SDL builds a hidden OpenGL context even for a window surface.
            SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
            renderer_.reset(SDL_CreateRenderer(window_.get(), -1, SDL_RENDERER_SOFTWARE));
        } else {
            renderer_.reset(SDL_CreateRenderer(window_.get(), -1, SDL_RENDERER_ACCELERATED));
        }
        if (!renderer_)
            renderer_.reset(SDL_CreateRenderer(window_.get(), -1, SDL_RENDERER_SOFTWARE));
        if (!renderer_) {
            why = SDL_GetError();
            return false;
        }
        // An OpenGL renderer may have made the window anew: it is watched from here on.
        sdl_x11_watch(window_.get());
        event_fd_ = sdl_x11_event_fd(window_.get());
        SDL_RendererInfo info{};
        // A software renderer draws into the window's own surface, which keeps its pixels from
        // one present to the next: only a new size needs the borders cleared.
        keeps_pixels_ = SDL_GetRendererInfo(renderer_.get(), &info) == 0 &&
                        (info.flags & SDL_RENDERER_SOFTWARE) != 0;
        SDL_StartTextInput();
        // Black at once, before the program's first frame.
        SDL_SetRenderDrawColor(renderer_.get(), 0, 0, 0, 255);
        SDL_RenderClear(renderer_.get());
        SDL_RenderPresent(renderer_.get());
        return true;
    }

    void close() {
        scaled_.reset();
        sharp_.reset();
        texture_.reset();
        renderer_.reset();
        window_.reset();
        if (sdl_up_) SDL_Quit();
        sdl_up_ = false;
    }

    void end_loop() {
        std::lock_guard lock(shared_.mutex);
        shared_.ended = true;
        shared_.calls.clear();
        shared_.done.notify_all();
        shared_.input.notify_all();
    }

    void loop() {
        for (;;) {
            SDL_Event event{};
            while (SDL_PollEvent(&event) == 1)
                handle(event);
            if (sdl_x11_window_gone()) {
                gone();
                return;
            }
            // The screen first, then the calls made on the thread (which see what it shows).
            std::unique_lock lock(shared_.mutex);
            if (shared_.stop) return;
            if (shared_.has_next) {
                std::swap(frame_, shared_.next);
                shared_.has_next = false;
                have_frame_ = true;
                lock.unlock();
                show();
                continue;
            }
            if (redraw_ && have_frame_) {
                lock.unlock();
                show();
                continue;
            }
            if (!shared_.calls.empty()) {
                auto call = std::move(shared_.calls.front());
                shared_.calls.pop_front();
                lock.unlock();
                call();
                lock.lock();
                ++shared_.calls_done;
                shared_.done.notify_all();
                continue;
            }
            lock.unlock();
            sleep();
        }
    }

    // Until the program hands over something or an event comes. X's events arrive on its
    // connection; other video drivers are looked at every few milliseconds.
    void sleep() {
        pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {event_fd_, POLLIN, 0}};
        const int count = event_fd_ >= 0 ? 2 : 1;
        ::poll(fds, static_cast<nfds_t>(count), event_fd_ >= 0 ? 1000 : 5);
        uint64_t ignored = 0;
        if (fds[0].revents & POLLIN) {
            const ssize_t n = ::read(wake_fd_, &ignored, sizeof ignored);
            (void)n;
        }
    }

    void gone() {
        std::lock_guard lock(shared_.mutex);
        shared_.requests.quit = true;
        shared_.input.notify_all();
    }

    void show() {
        redraw_ = false;
        if (render(frame_.video, frame_.program_ns)) SDL_RenderPresent(renderer_.get());
    }

public:
    // Draws the screen into the renderer's back buffer; false when there is no window.
    bool render(const VideoState& video, int64_t program_ns) {
        if (!renderer_) return false;
        const bool graphics = video.graphics && video.width > 0 && video.height > 0 &&
                              video.framebuffer.size() >= static_cast<size_t>(video.width) *
                                                              static_cast<size_t>(video.height);
        const int w = graphics ? video.width : kTextPixelWidth;
        const int h = graphics ? video.height : kTextPixelHeight;
        auto to_argb = [&](uint32_t* out, int pitch) {
            if (graphics) {
                indexed_to_argb(video.framebuffer.data(), w, h, w, palette_lut(video.palette), out,
                                pitch);
            } else {
                const uint64_t frame = static_cast<uint64_t>(std::max<int64_t>(program_ns, 0)) /
                                       static_cast<uint64_t>(1'000'000'000 / 70);
                text_to_argb(video, frame, out, pitch);
            }
        };
        int out_w = 0, out_h = 0;
        SDL_GetRendererOutputSize(renderer_.get(), &out_w, &out_h);
        const PictureRect r = fit_picture(out_w, out_h, w, h, square_pixels_);
        SDL_Texture* shown = nullptr;
        if (keeps_pixels_) {
            // SDL's software renderer takes some ms a frame to filter a large picture: the frame
            // is scaled here, sharply, into a texture the size of the picture, which SDL then
            // only copies.
            frame_argb_.resize(static_cast<size_t>(w) * static_cast<size_t>(h));
            to_argb(frame_argb_.data(), w * 4);
            shown = streaming(scaled_, scaled_w_, scaled_h_, r.w, r.h);
            void* pixels = nullptr;
            int pitch = 0;
            if (shown && SDL_LockTexture(shown, nullptr, &pixels, &pitch) == 0) {
                sharp_scale_argb(frame_argb_.data(), w, h, static_cast<uint32_t*>(pixels), pitch,
                                 r.w, r.h);
                SDL_UnlockTexture(shown);
            }
        } else {
            SDL_Texture* frame = streaming(texture_, texture_w_, texture_h_, w, h);
            void* pixels = nullptr;
            int pitch = 0;
            if (frame && SDL_LockTexture(frame, nullptr, &pixels, &pitch) == 0) {
                to_argb(static_cast<uint32_t*>(pixels), pitch);
                SDL_UnlockTexture(frame);
            }
            shown = sharpen(w, h, r);
        }
        if (!keeps_pixels_ || out_w != cleared_w_ || out_h != cleared_h_ || !(r == cleared_rect_)) {
            SDL_SetRenderDrawColor(renderer_.get(), 0, 0, 0, 255);
            SDL_RenderClear(renderer_.get());
            cleared_w_ = out_w;
            cleared_h_ = out_h;
            cleared_rect_ = r;
        }
        const SDL_Rect dst{r.x, r.y, r.w, r.h};
        if (shown) SDL_RenderCopy(renderer_.get(), shown, nullptr, &dst);
        return true;
    }

    // A streaming texture of w x h in the window's format, made anew when the size changes.
    SDL_Texture* streaming(std::unique_ptr<SDL_Texture, TextureDeleter>& texture, int& tw, int& th,
                           int w, int h) {
        if (w <= 0 || h <= 0) return nullptr;
        if (!texture || tw != w || th != h) {
            texture.reset(SDL_CreateTexture(renderer_.get(), texture_format(),
                                            SDL_TEXTUREACCESS_STREAMING, w, h));
            // Opaque pixels: copied, never blended.
            if (texture) SDL_SetTextureBlendMode(texture.get(), SDL_BLENDMODE_NONE);
            tw = w;
            th = h;
        }
        return texture.get();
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
            sharp_.reset(SDL_CreateTexture(renderer_.get(), texture_format(),
                                           SDL_TEXTUREACCESS_TARGET, n * w, n * h));
            sharp_w_ = n * w;
            sharp_h_ = n * h;
            if (sharp_) {
                SDL_SetTextureScaleMode(sharp_.get(), SDL_ScaleModeLinear);
                SDL_SetTextureBlendMode(sharp_.get(), SDL_BLENDMODE_NONE);
            }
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
        if (renderer_) SDL_RenderPresent(renderer_.get());
    }

    SDL_Window* window() const { return window_.get(); }
    SDL_Renderer* renderer() const { return renderer_.get(); }

private:
    // The frame's pixels are 0xFFRRGGBB: the same bits serve as XRGB. A texture in the window's
    // own format is copied to it as it is, where any other would be converted pixel by pixel.
    uint32_t texture_format() const {
        const uint32_t window_format = SDL_GetWindowPixelFormat(window_.get());
        return window_format == SDL_PIXELFORMAT_RGB888 ? SDL_PIXELFORMAT_RGB888
                                                       : SDL_PIXELFORMAT_ARGB8888;
    }

    void handle(const SDL_Event& event) {
        if (sdl_x11_is_destroyed(event)) return;
        std::lock_guard lock(shared_.mutex);
        HostRequests& requests = shared_.requests;
        std::deque<uint8_t>& keys = shared_.keys;
        const size_t keys_before = keys.size();
        const HostRequests requests_before = requests;
        switch (event.type) {
            case SDL_QUIT:
                requests.quit = true;
                break;
            case SDL_WINDOWEVENT:
                switch (event.window.event) {
                    case SDL_WINDOWEVENT_CLOSE:
                        requests.quit = true;
                        break;
                    case SDL_WINDOWEVENT_EXPOSED:
                    case SDL_WINDOWEVENT_SHOWN:
                    case SDL_WINDOWEVENT_RESTORED:
                    case SDL_WINDOWEVENT_SIZE_CHANGED:
                        redraw_ = true;
                        break;
                    default:
                        break;
                }
                break;
            case SDL_RENDER_TARGETS_RESET:
            case SDL_RENDER_DEVICE_RESET:
                redraw_ = true;
                cleared_w_ = cleared_h_ = 0;
                break;
            case SDL_KEYDOWN: {
                const KeyBytes k = map_sdl_key(event.key.keysym.sym, event.key.keysym.mod);
                // A press that gave its bytes here must not give its character again through the
                // text input that follows it (before the next press).
                suppress_text_ = k.count > 0 || k.host != Hotkey::None;
                if (k.host != Hotkey::None) {
                    if (!event.key.repeat) host_key(k.host, requests);
                    break;
                }
                keys.insert(keys.end(), k.bytes.begin(), k.bytes.begin() + k.count);
                break;
            }
            case SDL_TEXTINPUT:
                if (std::exchange(suppress_text_, false)) break;
                for (uint8_t b : sdl_text_to_cp437(event.text.text))
                    keys.push_back(b);
                break;
            default:
                break;
        }
        if (keys.size() != keys_before || requests.quit != requests_before.quit ||
            requests.screenshot != requests_before.screenshot ||
            requests.record != requests_before.record ||
            requests.speed_steps != requests_before.speed_steps)
            shared_.input.notify_all();
    }

    void host_key(Hotkey key, HostRequests& requests) {
        switch (key) {
            case Hotkey::Fullscreen: {
                const bool full = (SDL_GetWindowFlags(window_.get()) & SDL_WINDOW_FULLSCREEN) != 0;
                SDL_SetWindowFullscreen(window_.get(), full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
                SDL_ShowCursor(full ? SDL_ENABLE : SDL_DISABLE);
                redraw_ = true;
                break;
            }
            case Hotkey::Screenshot:
                requests.screenshot = true;
                break;
            case Hotkey::Record:
                requests.record = true;
                break;
            case Hotkey::Slower:
                --requests.speed_steps;
                break;
            case Hotkey::Faster:
                ++requests.speed_steps;
                break;
            case Hotkey::None:
                break;
        }
    }

    Shared& shared_;
    int wake_fd_;
    int event_fd_ = -1;
    std::string program_name_;
    bool square_pixels_;
    bool sdl_up_ = false;
    std::unique_ptr<SDL_Window, WindowDeleter> window_;
    std::unique_ptr<SDL_Renderer, RendererDeleter> renderer_;
    std::unique_ptr<SDL_Texture, TextureDeleter> texture_;
    int texture_w_ = 0;
    int texture_h_ = 0;
    std::unique_ptr<SDL_Texture, TextureDeleter> sharp_;  // the frame at a whole multiple
    int sharp_w_ = 0;
    int sharp_h_ = 0;
    // With the software renderer: the frame as ARGB, and scaled to the picture's size.
    std::vector<uint32_t> frame_argb_;
    std::unique_ptr<SDL_Texture, TextureDeleter> scaled_;
    int scaled_w_ = 0;
    int scaled_h_ = 0;
    bool keeps_pixels_ = false;
    int cleared_w_ = 0;
    int cleared_h_ = 0;
    PictureRect cleared_rect_;
    Frame frame_;  // the screen shown last
    bool have_frame_ = false;
    bool redraw_ = false;
    bool suppress_text_ = false;
};

class SdlDisplay final : public Display {
public:
    explicit SdlDisplay(const DisplayContext& context)
        : clock_(context.clock),
          wake_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
          presenter_(shared_, wake_fd_, context.program_name,
                     context.settings && context.settings->square_pixels) {}
    ~SdlDisplay() override {
        restore();
        if (wake_fd_ >= 0) ::close(wake_fd_);
    }

    // Starts the presenter; "" once the window is up, else why not.
    std::string start() {
        if (wake_fd_ < 0) return "no event descriptor for the window";
        std::promise<std::string> started;
        auto outcome = started.get_future();
        // Signals stay with the program's thread, whose handlers restore the terminal.
        sigset_t all, before;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &before);
        thread_ = std::thread([this, &started] { presenter_.run(started); });
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        std::string why = outcome.get();
        if (!why.empty()) {
            thread_.join();
            running_ = false;
            return why;
        }
        running_ = true;
        return "";
    }

    bool delivers_keys() const override { return true; }

    void present(const VideoState& video) override {
        if (!running_) return;
        {
            std::lock_guard lock(shared_.mutex);
            shared_.next.video = video;  // the storage of the frame before is reused
            shared_.next.program_ns = clock_ ? clock_->now_ns() : 0;
            shared_.has_next = true;
        }
        wake();
    }

    Polled poll() override {
        Polled polled;
        std::lock_guard lock(shared_.mutex);
        polled.keys.assign(shared_.keys.begin(), shared_.keys.end());
        shared_.keys.clear();
        polled.requests = std::exchange(shared_.requests, HostRequests{});
        // A presenter parked in a lost connection cannot say so itself.
        if (running_ && sdl_x11_connection_lost()) polled.requests.quit = true;
        return polled;
    }

    void wait(int64_t timeout_ns) override {
        std::unique_lock lock(shared_.mutex);
        if (shared_.ended) return;
        shared_.input.wait_for(
            lock, std::chrono::nanoseconds(std::clamp<int64_t>(timeout_ns, 0, 1'000'000'000)),
            [this] {
                const HostRequests& r = shared_.requests;
                return !shared_.keys.empty() || r.quit || r.screenshot || r.record ||
                       r.speed_steps != 0 || shared_.ended;
            });
    }

    void restore() override {
        if (!running_) return;
        running_ = false;
        {
            std::lock_guard lock(shared_.mutex);
            shared_.stop = true;
        }
        wake();
        // A presenter parked inside a lost X connection never returns: the process ends without it.
        if (sdl_x11_connection_lost())
            thread_.detach();
        else
            thread_.join();
    }

    // Runs f on the presenter's thread and waits for it; false when the presenter is not running.
    bool call(std::function<void(Presenter&)> f) {
        if (!running_) return false;
        std::unique_lock lock(shared_.mutex);
        if (shared_.ended) return false;
        shared_.calls.push_back([this, &f] { f(presenter_); });
        const uint64_t target = shared_.calls_done + shared_.calls.size();
        lock.unlock();
        wake();
        lock.lock();
        shared_.done.wait(lock, [&] { return shared_.calls_done >= target || shared_.ended; });
        return shared_.calls_done >= target;
    }

private:
    void wake() {
        const uint64_t one = 1;
        const ssize_t n = ::write(wake_fd_, &one, sizeof one);
        (void)n;
    }

    Clock* clock_;
    int wake_fd_;
    Shared shared_;
    Presenter presenter_;
    std::thread thread_;
    bool running_ = false;
};

}  // namespace

std::unique_ptr<Display> make_display_sdl(const DisplayContext& context, std::string& why) {
    auto display = std::make_unique<SdlDisplay>(context);
    why = display->start();
    if (!why.empty()) return nullptr;
    return display;
}

bool sdl_present_and_read(Display& display, const VideoState& video, std::vector<uint32_t>& argb,
                          int& width, int& height) {
    auto* sdl = dynamic_cast<SdlDisplay*>(&display);
    bool ok = false;
    if (!sdl || !sdl->call([&](Presenter& p) {
            if (!p.render(video, 0)) return;
            ok = p.read_back(argb, width, height);
            p.finish_frame();
        }))
        return false;
    return ok;
}

bool sdl_present_now(Display& display, const VideoState& video) {
    auto* sdl = dynamic_cast<SdlDisplay*>(&display);
    bool ok = false;
    if (sdl) {
        sdl->call([&](Presenter& p) {
            ok = p.render(video, 0);
            if (ok) p.finish_frame();
        });
    }
    return ok;
}

bool sdl_read_shown(Display& display, std::vector<uint32_t>& argb, int& width, int& height) {
    auto* sdl = dynamic_cast<SdlDisplay*>(&display);
    bool ok = false;
    if (sdl) sdl->call([&](Presenter& p) { ok = p.read_back(argb, width, height); });
    return ok;
}

void sdl_resize_window(Display& display, int width, int height) {
    auto* sdl = dynamic_cast<SdlDisplay*>(&display);
    if (!sdl) return;
    sdl->call([&](Presenter& p) {
        if (!p.window()) return;
        int w = 0, h = 0;
        SDL_GetWindowSize(p.window(), &w, &h);
        if (w == width && h == height) return;
        SDL_SetWindowSize(p.window(), width, height);
        // The X server answers in its own time: the new size has taken once its event is
        // queued (a second at most; a window manager could refuse the size).
        for (int i = 0; i < 1000; ++i) {
            SDL_PumpEvents();
            SDL_Event events[16];
            const int n =
                SDL_PeepEvents(events, 16, SDL_PEEKEVENT, SDL_WINDOWEVENT, SDL_WINDOWEVENT);
            bool taken = false;
            for (int k = 0; k < n; ++k)
                taken =
                    taken || (events[k].window.event == SDL_WINDOWEVENT_SIZE_CHANGED &&
                              events[k].window.data1 == width && events[k].window.data2 == height);
            if (taken) break;
            SDL_Delay(1);
        }
    });
}

std::string sdl_window_title(Display& display) {
    auto* sdl = dynamic_cast<SdlDisplay*>(&display);
    std::string title;
    if (sdl) {
        sdl->call([&](Presenter& p) {
            if (p.window()) title = SDL_GetWindowTitle(p.window());
        });
    }
    return title;
}

std::string sdl_renderer_name(Display& display) {
    auto* sdl = dynamic_cast<SdlDisplay*>(&display);
    std::string name;
    if (sdl) {
        sdl->call([&](Presenter& p) {
            SDL_RendererInfo info{};
            if (p.renderer() && SDL_GetRendererInfo(p.renderer(), &info) == 0) name = info.name;
        });
    }
    return name;
}

void sdl_settle(Display& display) {
    auto* sdl = dynamic_cast<SdlDisplay*>(&display);
    if (sdl) sdl->call([](Presenter&) {});
}

}  // namespace qx
