#!/bin/sh
# velaro at the virtual PC's console, with no desktop: first where it cannot have the screen (no
# DRM device yet, then a user without the right to it), then with the standard VGA's DRM driver
# and the keyboard's event device loaded, until it ends at the key the host types.
report() { echo "QXR $1 $2 $3"; }
hex() { od -An -tx1 -v "$1" | tr -d ' \n'; }
cd /tmp
export HOME=/tmp
# The console's screen is the window's only where it is asked for.
export QX_VIDEO=sdl

# The first line velaro says at the console, then it is stopped.
first_line() {
    timeout -s TERM 5 "$@" </dev/tty1 >/dev/tty1 2>/tmp/err
    head -n 1 /tmp/err
}
report nodrm line "$(first_line /qx/velaro)"

modprobe bochs
modprobe evdev
tries=0
while [ ! -e /dev/dri/card0 ] && [ $tries -lt 100 ]; do
    sleep 0.1
    tries=$((tries + 1))
done
report velaro drm "$(ls /dev/dri | tr '\n' ' ')"
report norights line "$(first_line /usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups /qx/velaro)"

setsid /qx/velaro </dev/tty1 >/dev/tty1 2>/tmp/err &
pid=$!
report velaro started "$pid"
# The host watches the screen and types; the guest is powered off at the host's time-out.
wait $pid
report velaro status $?
report velaro err "$(hex /tmp/err)"
