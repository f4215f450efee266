#!/bin/sh
# The port and serial cases, run as root inside the virtual PC. Each result is one line
# "QXR case field value" on standard output; byte strings are given in hexadecimal.
export QX_CHARSET=cp437 QX_PORTS=direct QX_VIDEO=none

report() { echo "QXR $1 $2 $3"; }
hex() { od -An -tx1 -v "$1" | tr -d ' \n'; }
port_read() { dd if=/dev/port bs=1 skip=$(($1)) count=1 2>/dev/null | od -An -tx1 | tr -d ' \n'; }
port_write() {
    printf "\\$(printf %o "0x$2")" | dd of=/dev/port bs=1 seek=$(($1)) count=1 conv=notrunc 2>/dev/null
}
# Waits (10 s at most) until file holds pattern at least n times.
wait_count() {
    tries=0
    while [ "$(grep -o "$2" "$1" 2>/dev/null | wc -l)" -lt "$3" ] && [ $tries -lt 100 ]; do
        sleep 0.1
        tries=$((tries + 1))
    done
}
# Waits (10 s at most) for process pid to end; its status is in $ended.
wait_end() {
    tries=0
    while kill -0 "$1" 2>/dev/null && [ $tries -lt 100 ]; do
        sleep 0.1
        tries=$((tries + 1))
    done
    wait "$1"
    ended=$?
}
# A run's status, standard error and standard output.
outcome() {
    report "$1" status "$2"
    report "$1" err "$(hex /tmp/err)"
    report "$1" out "$(hex /tmp/out)"
}

if grep -q lockdown /proc/cmdline; then
    report lockdown mode "$(cat /sys/kernel/security/lockdown 2>/dev/null | tr ' ' _)"
    printf 'a\033' | /qx/kobrel 378 378 >/tmp/out 2>/tmp/err
    outcome lockdown $?
    exit 0
fi

# Each key's byte through the parallel port's data latch and back, then the latch after the end.
printf 'a\000\377U\252\200\177\000H\033' | /qx/kobrel 378 378 >/tmp/out 2>/tmp/err
outcome latch $?
report latch after "$(port_read 0x378)"

# The status port, read back as the guest's own /dev/port reads it just after.
printf 'a\033' | /qx/kobrel 378 379 >/tmp/out 2>/tmp/err
outcome status $?
report status devport "$(port_read 0x379)"

# A port nothing answers at.
printf 'a\033' | /qx/kobrel 378 300 >/tmp/out 2>/tmp/err
outcome empty $?

# A port above 0x3FF: the debug console, whose bytes land in a file on the host.
printf 'qx\000H\033' | /qx/kobrel 4E9 4E9 >/tmp/out 2>/tmp/err
outcome debugcon $?

# Toggling, the latch read after each key and after the end.
port_write 0x378 5a
rm -f /tmp/keys && mkfifo /tmp/keys
/qx/kobrel 378 <>/tmp/keys >/tmp/out 2>/tmp/err &
pid=$!
exec 3<>/tmp/keys
wait_count /tmp/out 'Press key' 1
report toggle before "$(port_read 0x378)"
n=0
for key in x y z; do
    n=$((n + 1))
    printf %s "$key" >&3
    wait_count /tmp/out 'Send:' $n
    report toggle key$n "$(port_read 0x378)"
done
printf '\033' >&3
wait_end $pid
exec 3>&-
outcome toggle $ended
report toggle after "$(port_read 0x378)"

# A plain user: refused, nothing written.
port_write 0x378 33
printf 'a\033' | /usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups /qx/kobrel 378 378 \
    >/tmp/out 2>/tmp/err
outcome user $?
report user after "$(port_read 0x378)"

# A set-user-ID root copy started by a plain user: what its process holds once it waits for the
# first key, then its ports at work. QX_TRACE names a file it must not write.
cp /qx/kobrel /tmp/kobrel-suid
chown 0:0 /tmp/kobrel-suid
chmod 4755 /tmp/kobrel-suid
port_write 0x378 33
rm -f /tmp/keys /tmp/suid-trace && mkfifo -m 666 /tmp/keys
chmod 1777 /tmp
QX_TRACE=/tmp/suid-trace /usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups \
    /tmp/kobrel-suid 378 378 <>/tmp/keys >/tmp/out 2>/tmp/err &
pid=$!
exec 3<>/tmp/keys
wait_count /tmp/out 'Press key' 1
for field in Uid Gid Groups CapInh CapPrm CapEff CapAmb; do
    report suid "$field" "$(sed -n "s/^$field:[[:space:]]*//p" /proc/$pid/status | tr '\t ' '__')"
done
printf a >&3
wait_count /tmp/out 'Receive' 1
report suid latch "$(port_read 0x378)"
printf '\033' >&3
wait_end $pid
exec 3>&-
outcome suid $ended
report suid trace "$([ -e /tmp/suid-trace ] && echo written || echo none)"

# serie on the second serial port, inspected while it runs and after it ends.
stty -F /dev/ttyS1 9600 cs7 parenb icanon echo
report serie before "$(stty -F /dev/ttyS1 -g)"
tx() { sed -n 's/^1:.* tx:\([0-9]*\).*/\1/p' /proc/tty/driver/serial; }
report serie tx_before "$(tx)"
rm -f /tmp/keys && mkfifo /tmp/keys
QX_COM2=/dev/ttyS1 /qx/serie <>/tmp/keys >/tmp/out 2>/tmp/err &
pid=$!
exec 3<>/tmp/keys
tries=0
while [ "$(stty -F /dev/ttyS1 speed)" != 110 ] && [ $tries -lt 100 ]; do
    sleep 0.1
    tries=$((tries + 1))
done
report serie running "$(stty -F /dev/ttyS1 -a | tr '\n ' '__')"
lcr=$(port_read 0x2FB)
port_write 0x2FB "$(printf %x $((0x$lcr | 0x80)))"
report serie divisor "$(port_read 0x2F9)$(port_read 0x2F8)"
port_write 0x2FB "$lcr"
report serie lcr "$lcr"
# The four keys are sent once the transmit count has risen by four (or 10 s went by).
want=$(($(tx) + 4))
printf 'ab\000H' >&3
tries=0
while [ "$(tx)" -lt $want ] && [ $tries -lt 100 ]; do
    sleep 0.1
    tries=$((tries + 1))
done
printf '\033' >&3
wait_end $pid
exec 3>&-
outcome serie $ended
report serie tx_after "$(tx)"
report serie after "$(stty -F /dev/ttyS1 -g)"
