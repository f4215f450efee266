// SDL as the window backend reaches it: loaded the first time a window is wanted, never linked,
// so that a run without a window (headless, in a terminal) maps neither SDL nor the dozens of
// libraries it brings. The backend's files include this in place of <SDL.h> and call SDL by its
// own names: inside namespace qx each name is a pointer of the function's own type, resolved in
// the system's library on first use.
#pragma once

#include <SDL.h>

#include <span>
#include <string>

// Every SDL function the window backend calls, but the one that needs the X headers (sdl_x11
// finds that itself). A function used and not listed here is a link error (SDL is not linked),
// never a library loaded at start-up.
#define QX_SDL_FUNCTIONS(X)       \
    X(SDL_CreateRenderer)         \
    X(SDL_CreateTexture)          \
    X(SDL_CreateWindow)           \
    X(SDL_Delay)                  \
    X(SDL_DestroyRenderer)        \
    X(SDL_DestroyTexture)         \
    X(SDL_DestroyWindow)          \
    X(SDL_EventState)             \
    X(SDL_GetCurrentVideoDriver)  \
    X(SDL_GetDisplayUsableBounds) \
    X(SDL_GetError)               \
    X(SDL_GetHint)                \
    X(SDL_GetNumRenderDrivers)    \
    X(SDL_GetRenderDriverInfo)    \
    X(SDL_GetRendererInfo)        \
    X(SDL_GetRendererOutputSize)  \
    X(SDL_GetWindowFlags)         \
    X(SDL_GetWindowPixelFormat)   \
    X(SDL_GetWindowSize)          \
    X(SDL_GetWindowSurface)       \
    X(SDL_GetWindowTitle)         \
    X(SDL_Init)                   \
    X(SDL_LockTexture)            \
    X(SDL_PeepEvents)             \
    X(SDL_PollEvent)              \
    X(SDL_PumpEvents)             \
    X(SDL_Quit)                   \
    X(SDL_RenderClear)            \
    X(SDL_RenderCopy)             \
    X(SDL_RenderPresent)          \
    X(SDL_RenderReadPixels)       \
    X(SDL_RenderTargetSupported)  \
    X(SDL_SetHint)                \
    X(SDL_SetRenderDrawColor)     \
    X(SDL_SetRenderTarget)        \
    X(SDL_SetTextureBlendMode)    \
    X(SDL_SetTextureScaleMode)    \
    X(SDL_SetWindowFullscreen)    \
    X(SDL_SetWindowMinimumSize)   \
    X(SDL_SetWindowSize)          \
    X(SDL_ShowCursor)             \
    X(SDL_StartTextInput)         \
    X(SDL_UnlockTexture)          \
    X(SDL_UpdateWindowSurfaceRects)

namespace qx {

// The library loaded, by the name its package gives it, from the system's own search path.
inline constexpr const char* kSdlLibrary = "libSDL2-2.0.so.0";

// NOLINTBEGIN(bugprone-macro-parentheses): the arguments of these macros are names declared
#define QX_SDL_POINTER(name) extern decltype(&::name) name;
QX_SDL_FUNCTIONS(QX_SDL_POINTER)
#undef QX_SDL_POINTER
// NOLINTEND(bugprone-macro-parentheses)

// Loads SDL and finds every function above, once per process; true when all are there, else
// false with why (the loader's own words). Until it has succeeded each function, called, tries
// the load itself and ends the process with a line saying why when it fails.
bool load_sdl(std::string& why);

// One function of a library loaded by hand: its name, and what stores its address.
struct LibraryFunction {
    const char* name;
    void (*take)(void* address);
};
// Loads library (a soname, from the system's search path) and hands each function its address;
// false with why when the library or one of them is missing (the library is then let go).
bool load_functions(const char* library, std::span<const LibraryFunction> functions,
                    std::string& why);

}  // namespace qx
