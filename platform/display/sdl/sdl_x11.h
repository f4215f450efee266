// What the window backend needs to know of the X server its window may live on. Kept apart from
// the rest of the backend: the X headers define names (None, Bool, Status) that clash with
// ordinary C++.
#pragma once

struct SDL_Window;
union SDL_Event;

namespace qx {

// Where events for the window arrive: the descriptor of its X connection, or -1 when the window
// is not on X (or qx was built without the X headers).
int sdl_x11_event_fd(SDL_Window* window);
// Whether the window's X server offers OpenGL only in software: it has no direct-rendering
// extension (DRI2, DRI3, or the NVIDIA driver's own). False when the window is not on X.
bool sdl_x11_software_gl_only(SDL_Window* window);
// From now on, an X error about the window (destroyed from outside, say) or a lost connection is
// noted instead of ending the process. A lost connection leaves the calling thread parked for
// good: nothing may use X any more. Call on the thread that uses the window.
void sdl_x11_watch(SDL_Window* window);
// Whether the watched window is gone: destroyed, or its connection lost.
bool sdl_x11_window_gone();
// Whether nothing may call X any more (the connection is lost).
bool sdl_x11_connection_lost();
// Whether event is the X server's word that the watched window was destroyed.
bool sdl_x11_is_destroyed(const SDL_Event& event);

}  // namespace qx
