#!/bin/sh
# Makes the virtual PC's initramfs: busybox, the guest's /init and the script it runs, the
# programs named and every library ldd names for them, and any further files given (copied to the
# same path in the guest).
#   make_initramfs.sh OUT.cpio.gz WORKDIR INIT SCRIPT BIN_DIR PROGRAM... [-- FILE...]
set -eu
out=$1 work=$2 init=$3 script=$4 bin=$5
shift 5
root="$work/root"
mkdir -p "$root/bin" "$root/qx" "$root/proc" "$root/sys" "$root/dev" "$root/tmp" "$root/etc"
busybox=$(command -v busybox)
cp "$busybox" "$root/bin/busybox"
cp "$init" "$root/init"
cp "$script" "$root/cases.sh"
chmod 755 "$root/init" "$root/cases.sh"
printf 'root:x:0:0::/:/bin/sh\nnobody:x:65534:65534::/:/bin/sh\n' >"$root/etc/passwd"
printf 'root:x:0:\nnogroup:x:65534:\n' >"$root/etc/group"

# A file and everything the dynamic loader needs for it, at their own paths.
with_libraries() {
    mkdir -p "$root$(dirname "$1")"
    cp -L "$1" "$root$1"
    ldd "$1" 2>/dev/null | sed -n 's/.*=> \(\/[^ ]*\).*/\1/p; s/^[[:space:]]*\(\/[^ ]*\) (.*/\1/p' |
        while read -r lib; do
            [ -e "$root$lib" ] && continue
            mkdir -p "$root$(dirname "$lib")"
            cp -L "$lib" "$root$lib"
        done
}

while [ $# -gt 0 ] && [ "$1" != "--" ]; do
    cp "$bin/$1" "$root/qx/$1"
    with_libraries "$bin/$1"
    rm -f "$root$bin/$1"
    shift
done
for driver in "$bin"/*.BGI; do
    [ -e "$driver" ] && cp "$driver" "$root/qx/"
done
[ $# -gt 0 ] && shift
for file in "$@"; do
    if [ -d "$file" ]; then
        mkdir -p "$root$(dirname "$file")"
        cp -a "$file" "$root$file"
        find "$file" -name '*.so*' -type f | while read -r lib; do with_libraries "$lib"; done
    elif [ -e "$file" ]; then
        with_libraries "$file"
    fi
done
(cd "$root" && find . | "$busybox" cpio -o -H newc 2>/dev/null) | gzip -1 >"$out"
