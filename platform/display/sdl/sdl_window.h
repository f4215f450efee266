// The window backend's window and renderer: SDL started on the program's thread before the
// presenter's exists, the window made on the presenter's thread, with the renderer that is
// fastest here (SDL's software one where OpenGL could only be software), and undone there.
#pragma once

#include <memory>
#include <string>

#include "platform/display/sdl/sdl_library.h"

namespace qx {

struct WindowDeleter {
    void operator()(SDL_Window* w) const { SDL_DestroyWindow(w); }
};
struct RendererDeleter {
    void operator()(SDL_Renderer* r) const { SDL_DestroyRenderer(r); }
};
struct TextureDeleter {
    void operator()(SDL_Texture* t) const { SDL_DestroyTexture(t); }
};
using TexturePtr = std::unique_ptr<SDL_Texture, TextureDeleter>;

struct SdlWindow {
    std::unique_ptr<SDL_Window, WindowDeleter> window;
    std::unique_ptr<SDL_Renderer, RendererDeleter> renderer;
    int event_fd = -1;  // where the window's events arrive (its X connection), or -1
    // A software renderer draws into the window's own surface, which keeps its pixels from one
    // present to the next.
    bool keeps_pixels = false;
    bool sdl_up = false;

    // Starts SDL's video (the connection to the display, and X's input method, which reads the
    // locale's table of compose sequences); false with why when it cannot (close then undoes
    // what was done). Called on the program's thread while it is the process's only one: the
    // C library reads that table a character at a time, and without other threads it takes no
    // lock for each.
    bool start(std::string& why);
    // Opens a window titled title, black, with its renderer and text input, once start has
    // succeeded; false with why when it cannot (close then undoes what was done).
    bool open(const std::string& title, std::string& why);
    // Destroys the renderer and the window and ends SDL's video. Safe to call twice.
    void close();
};

}  // namespace qx
