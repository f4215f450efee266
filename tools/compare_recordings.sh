#!/usr/bin/env bash
# Records the same runs with two builds' programs and compares the recordings: byte for byte, and
# where the bytes differ, every decoded frame's pixels and every delay (ImageMagick decodes them).
# For a change to the recorder that must keep the recordings the same picture.
#   tools/compare_recordings.sh OLD_BIN NEW_BIN      (the bin folders of the two builds)
# Prints one line a run; the status is 1 when a recording differs in a picture or a delay.
set -euo pipefail

old="${1:?the bin folder of the old build}"
new="${2:?the bin folder of the new build}"
out="$(mktemp -d /tmp/qx-compare.XXXXXX)"
trap 'rm -rf "$out"' EXIT

# program | settings (space-separated)
runs=(
  "velaro|QX_KEYS=21000:a"
  "velaro|QX_KEYS=21000:a QX_RECORD_TIMING=exact"
  "velaro|QX_KEYS=21000:a QX_PIXELS=square"
  "velaro|QX_KEYS=21000:a QX_PIXELS=square QX_RECORD_TIMING=exact"
  "velaro|QX_KEYS=3000:a,9000:a,15000:esc QX_SPEED=max"
  "velaro|QX_KEYS=30000:a,33000:b,36000:esc QX_SPEED=2"
  "velaro|QX_KEYS=25000:a,40000:esc QX_SPEED=1/2 QX_RECORD_TIMING=exact"
  "tirsen|QX_KEYS=100000000:a"
  "tirsen|QX_KEYS=100000000:a QX_RECORD_TIMING=exact QX_PIXELS=square"
)

# The frames of a recording, coalesced, as raw RGB, and their delays.
decode() {
  convert "$1" -coalesce rgb:"$2.rgb"
  identify -format '%T %W %H\n' "$1" >"$2.delays"
}

status=0
for run in "${runs[@]}"; do
  program="${run%%|*}" settings="${run#*|}"
  for side in old new; do
    bin="$old"
    [ "$side" = new ] && bin="$new"
    # shellcheck disable=SC2086
    env QX_VIDEO=none QX_CLOCK=virtual $settings QX_RECORD="$out/$side.gif" \
      "$bin/$program" </dev/null >/dev/null 2>&1 || true
  done
  if cmp -s "$out/old.gif" "$out/new.gif"; then
    echo "same bytes ($(stat -c %s "$out/new.gif") B): $program $settings"
    continue
  fi
  decode "$out/old.gif" "$out/old"
  decode "$out/new.gif" "$out/new"
  if cmp -s "$out/old.rgb" "$out/new.rgb" && cmp -s "$out/old.delays" "$out/new.delays"; then
    echo "same frames and delays, $(stat -c %s "$out/old.gif") -> $(stat -c %s "$out/new.gif") B: $program $settings"
  else
    echo "DIFFERENT frames or delays: $program $settings"
    status=1
  fi
done
exit $status
