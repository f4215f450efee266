// The window backend: the screen in a resizable SDL window, the keyboard from its events.
//
// SDL starts on the program's thread (sdl_window.h says why); every SDL call after that runs on a
// presenter thread of the backend's own, so that however long a present takes (a large window, a
// software renderer) the program's delays never wait for it. The program's thread hands over
// copies of the screen and takes the keys the presenter read; when a new screen comes before the
// last was shown, the older one is dropped. The presenter shows the last screen again by itself
// when the window is exposed or resized, and sleeps otherwise.
//
// This file is that hand-off, and the probe tests drive the window with. The presenter's pieces
// are files of their own: the window and its renderer (sdl_window), its events (sdl_events, with
// the key codes in sdl_keys) and the render paths (sdl_render).
#include "platform/display/sdl/display_sdl.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/display/sdl/sdl_environment.h"
#include "platform/display/sdl/sdl_events.h"
#include "platform/display/sdl/sdl_library.h"
#include "platform/display/sdl/sdl_reach.h"
#include "platform/display/sdl/sdl_render.h"
#include "platform/display/sdl/sdl_window.h"
#include "platform/display/sdl/sdl_x11.h"

namespace qx {
namespace {

// A screen handed to the presenter, with the program time it stood at (for the text blink).
struct HandedScreen {
    VideoState video;
    int64_t program_ns = 0;
};

// What the program's thread and the presenter share; everything under `mutex`.
struct Shared {
    std::mutex mutex;
    std::condition_variable input;  // keys or host requests came, or the presenter ended
    std::condition_variable done;   // a call finished
    HandedScreen next;              // the newest screen not yet taken
    bool has_next = false;
    std::deque<std::function<void()>> calls;
    uint64_t calls_done = 0;
    bool stop = false;
    std::deque<uint8_t> keys;
    HostRequests requests;
    bool ended = false;  // the presenter has left its loop
};

// The presenter's thread: the window, its events and its renders, and the screens handed to it.
class Presenter {
public:
    Presenter(Shared& shared, int wake_fd, std::string program_name, bool square_pixels)
        : shared_(shared),
          wake_fd_(wake_fd),
          program_name_(std::move(program_name)),
          render_(square_pixels) {}

    // SDL's start, on the program's thread before the presenter's exists; false with why (and
    // SDL ended again) when it cannot start.
    bool start_sdl(std::string& why) {
        if (window_.start(why)) return true;
        close();
        if (why.empty()) why = "cannot open a window";
        return false;
    }

    // The thread's whole life once SDL has started: the window (whose outcome goes to started),
    // the loop, the way out. Everything else here runs on that thread too.
    void run(std::promise<std::string>& started) {
        std::string why;
        if (!window_.open(program_name_, why)) {
            close();
            started.set_value(why.empty() ? "cannot open a window" : why);
            end_loop();
            return;
        }
        warm_up();
        started.set_value("");
        loop();
        // A window destroyed from outside, or a lost connection, leaves nothing that may be used
        // or freed (the X server would answer each with an error): it is all left to the end of
        // the process, which follows at once.
        if (!sdl_x11_window_gone()) close();
        end_loop();
    }

    // The window's pieces, for the calls made on the thread.
    const SdlWindow& window() const { return window_; }
    SdlRender& render() { return render_; }

private:
    void close() {
        render_.reset();
        window_.close();
    }

    // A black picture of the usual graphics mode's size, drawn the way every frame is. A GL
    // renderer builds its shaders and textures at their first use, which Mesa's software
    // rasteriser on a slow machine (an emulated PC) takes seconds over: done here, while the
    // program waits for the window, its first frames are shown as they are drawn instead of
    // being passed over for that time.
    void warm_up() {
        if (window_.keeps_pixels) return;
        VideoState black;
        black.graphics = true;
        black.width = 320;
        black.height = 200;
        black.colors = 256;
        black.framebuffer.assign(320 * 200, 0);
        black.palette.assign(256, Rgb{});
        if (render_.render(window_, black, 0)) render_.present(window_);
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
        pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {window_.event_fd, POLLIN, 0}};
        const int count = window_.event_fd >= 0 ? 2 : 1;
        ::poll(fds, static_cast<nfds_t>(count), window_.event_fd >= 0 ? 1000 : 5);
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
        if (render_.render(window_, frame_.video, frame_.program_ns)) render_.present(window_);
    }

    void handle(const SDL_Event& event) {
        if (sdl_x11_is_destroyed(event)) return;
        std::lock_guard lock(shared_.mutex);
        HostRequests& requests = shared_.requests;
        std::deque<uint8_t>& keys = shared_.keys;
        const size_t keys_before = keys.size();
        const HostRequests requests_before = requests;
        const EventOutcome outcome = events_.handle(event, window_.window.get(), keys, requests);
        if (outcome.redraw) redraw_ = true;
        if (outcome.lost_pixels) render_.lost_pixels();
        if (keys.size() != keys_before || requests.quit != requests_before.quit ||
            requests.screenshot != requests_before.screenshot ||
            requests.record != requests_before.record ||
            requests.speed_steps != requests_before.speed_steps)
            shared_.input.notify_all();
    }

    Shared& shared_;
    int wake_fd_;
    std::string program_name_;
    SdlWindow window_;
    SdlRender render_;
    SdlEvents events_;
    HandedScreen frame_;  // the screen shown last
    bool have_frame_ = false;
    bool redraw_ = false;
};

class SdlDisplay final : public Display, public WindowProbe {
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
        // A display that takes the connection and never answers would hold SDL for ever.
        if (std::string why = unanswered_display(); !why.empty()) return why;
        // SDL is loaded here, the first time a window is wanted, and only then.
        if (std::string why; !load_sdl(why)) return "cannot load SDL: " + why;
        // Set while this is the only thread that could read the environment.
        prepare_window_environment();
        std::promise<std::string> started;
        auto outcome = started.get_future();
        // Signals stay with the program's thread, whose handlers restore the terminal: blocked
        // while SDL starts and the presenter is made, so that no thread of theirs takes one.
        sigset_t all, before;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &before);
        // SDL starts here, while this is the process's only thread (sdl_window.h says why).
        if (std::string why; !presenter_.start_sdl(why)) {
            pthread_sigmask(SIG_SETMASK, &before, nullptr);
            return why;
        }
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

    bool present_and_read(const VideoState& video, std::vector<uint32_t>& argb, int& width,
                          int& height) override {
        bool ok = false;
        if (!call([&](Presenter& p) {
                if (!p.render().render(p.window(), video, 0)) return;
                ok = sdl_read_back(p.window(), argb, width, height);
                p.render().present(p.window());
            }))
            return false;
        return ok;
    }

    bool present_now(const VideoState& video) override {
        bool ok = false;
        call([&](Presenter& p) {
            ok = p.render().render(p.window(), video, 0);
            if (ok) p.render().present(p.window());
        });
        return ok;
    }

    bool read_shown(std::vector<uint32_t>& argb, int& width, int& height) override {
        bool ok = false;
        call([&](Presenter& p) { ok = sdl_read_back(p.window(), argb, width, height); });
        return ok;
    }

    void resize(int width, int height) override {
        call([&](Presenter& p) {
            SDL_Window* window = p.window().window.get();
            if (!window) return;
            int w = 0, h = 0;
            SDL_GetWindowSize(window, &w, &h);
            if (w == width && h == height) return;
            SDL_SetWindowSize(window, width, height);
            // The X server answers in its own time: the new size has taken once its event is
            // queued (a second at most; a window manager could refuse the size).
            for (int i = 0; i < 1000; ++i) {
                SDL_PumpEvents();
                SDL_Event events[16];
                const int n =
                    SDL_PeepEvents(events, 16, SDL_PEEKEVENT, SDL_WINDOWEVENT, SDL_WINDOWEVENT);
                bool taken = false;
                for (int k = 0; k < n; ++k)
                    taken = taken ||
                            (events[k].window.event == SDL_WINDOWEVENT_SIZE_CHANGED &&
                             events[k].window.data1 == width && events[k].window.data2 == height);
                if (taken) break;
                SDL_Delay(1);
            }
        });
    }

    std::string title() override {
        std::string title;
        call([&](Presenter& p) {
            if (p.window().window) title = SDL_GetWindowTitle(p.window().window.get());
        });
        return title;
    }

    void settle() override {
        call([](Presenter&) {});
    }

    std::string renderer_name() override {
        std::string name;
        call([&](Presenter& p) {
            SDL_RendererInfo info{};
            if (p.window().renderer && SDL_GetRendererInfo(p.window().renderer.get(), &info) == 0)
                name = info.name;
        });
        return name;
    }

private:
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

ProbedWindow open_probed_window(const DisplayContext& context, std::string& why) {
    auto display = std::make_unique<SdlDisplay>(context);
    why = display->start();
    if (!why.empty()) return {};
    WindowProbe* probe = display.get();
    return {std::move(display), probe};
}

}  // namespace qx
