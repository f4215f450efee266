#!/bin/sh
# velaro at the virtual PC's console, with no desktop and no QX_VIDEO: first where it cannot have
# the screen (no DRM device yet, then a user without the right to it), then in a pseudo-terminal
# (as over ssh or in tmux), then with the standard VGA's DRM driver and the keyboard's event device
# loaded, at the console, until it ends at the key the host types.
report() { echo "QXR $1 $2 $3"; }
hex() { od -An -tx1 -v "$1" | tr -d ' \n'; }
cd /tmp
export HOME=/tmp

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

# In a pseudo-terminal the terminal view is drawn, with nothing said (script's input is held open,
# so that it types nothing).
mkdir -p /dev/pts
mount -t devpts devpts /dev/pts
sleep 8 | timeout -s TERM 5 /usr/bin/script -q -c "/qx/velaro 2>/tmp/pty_err" /tmp/typescript \
    >/dev/null 2>&1
report pty err "$(hex /tmp/pty_err)"
report pty escapes "$(tr -dc '\033' </tmp/typescript | wc -c)"

setsid /qx/velaro </dev/tty1 >/dev/tty1 2>/tmp/err &
pid=$!
report velaro started "$pid"
# The host watches the screen and types; the guest is powered off at the host's time-out.
wait $pid
report velaro status $?
report velaro err "$(hex /tmp/err)"
