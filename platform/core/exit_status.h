// The exit statuses the platform itself ends a program with (a program's own statuses are its
// own business).
#pragma once

namespace qx {

enum ExitStatus : int {
    kExitOk = 0,
    kExitRefused = 1,       // the program may not do what it asked (a port it has no access to)
    kExitBadSetting = 2,    // a QX_* setting is malformed or names a file that cannot be opened
    kExitNoMoreKeys = 3,    // a key was awaited, but none can ever come
    kExitNoGraphics = 255,  // a graphics call while graphics is off
};

}  // namespace qx
