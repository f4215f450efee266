// An X server of a test's own (Xvfb, no window manager) and what a test does with a program's
// window there: find it, type into it through the XTEST extension, read back what it shows. (X's
// Display is named ::Display, so that the header goes with qx's own headers too.)
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#ifdef QX_HAVE_XTEST
#include <X11/extensions/XTest.h>
#endif

#include <cstdint>
#include <string>
#include <vector>

#include "xvfb_server.h"

namespace qx::test {

// Windows come and go while a test looks at them (a backend may try one and drop it): a request
// about one that has gone fails, harmlessly, instead of ending the test.
inline int ignore_x_error(::Display*, XErrorEvent*) {
    return 0;
}

// The top-level window that process pid has mapped; 0 when there is none.
inline Window window_of(::Display* display, pid_t pid) {
    XSetErrorHandler(ignore_x_error);
    const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", True);
    if (pid_atom == None) return 0;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count_children = 0;
    Window found = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children,
                    &count_children))
        return 0;
    for (unsigned i = 0; i < count_children && found == 0; ++i) {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, left = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &type,
                               &format, &items, &left, &data) == Success &&
            data != nullptr && items == 1 && format == 32) {
            XWindowAttributes attributes{};
            if (static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid &&
                XGetWindowAttributes(display, children[i], &attributes) &&
                attributes.map_state == IsViewable)
                found = children[i];
        }
        if (data) XFree(data);
    }
    if (children) XFree(children);
    return found;
}

// What the window shows: its pixels as 0xRRGGBB, rows top down; false when it cannot be read.
inline bool capture_window(::Display* display, Window window, std::vector<uint32_t>& pixels,
                           int& width, int& height) {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, window, &attributes)) return false;
    width = attributes.width;
    height = attributes.height;
    XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (!image) return false;
    pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels[static_cast<size_t>(y * width + x)] =
                static_cast<uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFFu;
    XDestroyImage(image);
    return true;
}

// Gives the key that types `key` that keysym alone, without the server's own action that X
// servers bind to Ctrl+Alt with a function key (switching to a text console): the chord then
// reaches the window, as on a desktop whose keyboard is set up without those server keys.
inline void drop_server_action(::Display* display, KeySym key) {
    const KeyCode code = XKeysymToKeycode(display, key);
    KeySym only = key;
    XChangeKeyboardMapping(display, code, 1, &only, 1);
    XSync(display, False);
}

#ifdef QX_HAVE_XTEST
// Presses the keys in order and lets them go in reverse, as a person presses a chord, into the
// window (which takes the keyboard focus first).
inline void press_chord(::Display* display, Window window, const std::vector<KeySym>& keys) {
    XSetInputFocus(display, window, RevertToPointerRoot, CurrentTime);
    for (KeySym key : keys)
        XTestFakeKeyEvent(display, XKeysymToKeycode(display, key), True, 0);
    for (auto it = keys.rbegin(); it != keys.rend(); ++it)
        XTestFakeKeyEvent(display, XKeysymToKeycode(display, *it), False, 0);
    XFlush(display);
}
#endif

}  // namespace qx::test
