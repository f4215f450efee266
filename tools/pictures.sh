#!/bin/sh
# Makes the README's pictures of velaro from the program's own screenshots: one moment per stage,
# found in the trace of a first run, then shot in a second, headless run on the virtual clock.
# The countdown is a presented frame from that run's recording (QX_RECORD), the one in which the
# beam met most of a digit: what a viewer sees of a digit while the fills flicker. The animated
# picture is cut from the same recording, in the monitor's 4:3 as the window shows it: the end of
# the walk, the zoom and the countdown, at half the recording's size (320 x 240) and one picture
# every 20 ms, the finest step web browsers play, each step showing a picture it would otherwise
# lose (qx_gifclip), so that every digit of the countdown is in it whole.
#
#   tools/pictures.sh [build-dir]     (default build/; it must already hold bin/velaro and
#                                      tools/gifclip/qx_gifclip)
#
# Writes docs/pictures/{grid,walk,zoom,countdown,banner,spiral}.png and velaro.gif. Builds nothing.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build"}
velaro="$build/bin/velaro"
out="$root/docs/pictures"
gifclip="$build/tools/gifclip/qx_gifclip"
[ -x "$velaro" ] || { echo "pictures.sh: no $velaro (build velaro first)" >&2; exit 1; }
[ -x "$gifclip" ] || { echo "pictures.sh: no $gifclip (build qx first)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Runs velaro headless with a key script ($1), a trace ($2), screenshots at times ($3) and a
# recording into $4 (none when empty), every presented frame in it: the cutter takes its own
# 20 ms steps from it.
run() {
    QX_VIDEO=none QX_CLOCK=virtual QX_SPEED=period QX_KEYS="$1" QX_TRACE="$2" \
        QX_SHOT="$work" QX_SHOT_AT="$3" QX_RECORD="${4:-}" QX_RECORD_TIMING=exact \
        "$velaro" >/dev/null
}

# A key during the grid stays waiting until the third banner is over: this run shows every stage
# up to the spiral. The time of the n-th traced event named $1 (with field $2):
run 100:a "$work/stages.txt" ""
nth() { awk -v e="$1" -v f="$2" -v n="$3" '$2 == e && $3 == f && ++k == n { print $1; exit }' \
    "$work/stages.txt"; }
first_walk=$(nth delay 50 1)
grid=$(awk -v t="$first_walk" 'BEGIN { printf "%.3f", t - 0.18 }')  # the grid done, walk not begun
walk=$(nth delay 50 18)                                             # halfway through the walk
zoom=$(awk -v t="$(nth delay 50 35)" 'BEGIN { printf "%.3f", t + 50 + 800 }')  # the zoom growing
countdown=$(awk '$2 == "closegraph" { print $1; exit }' "$work/stages.txt")   # the last digit
banner=$(nth delay 3 900)                                           # letters crossing the bands
# The passes begin where that run reads its key: the fourth start-up done.
spiral_start=$(awk '$2 == "key" { print $1; exit }' "$work/stages.txt")

# A key early in the first spiral pass ends the run when that pass is over.
key="$(awk -v t="$spiral_start" 'BEGIN { printf "%.3f", t + 1 }'):a"
run "$key" "$work/pass.txt" ""
spiral=$(awk '$2 == "key" { print $1; exit }' "$work/pass.txt")

run "$key" "$work/shots.txt" "$grid,$walk,$zoom,$countdown,$banner,$spiral" "$work/run.gif"
mkdir -p "$out"
# From the 31st cell of the walk to 10 ms past the end of the countdown (into the frame the beam
# scans as the last digit is done), in whole ms.
clip_from=$(nth delay 50 31)
clip_to=$(awk -v t="$countdown" 'BEGIN { printf "%d", t + 10 }')
"$gifclip" "$work/run.gif" "$out/velaro.gif" "${clip_from%.*}" "$clip_to" 2
echo "$out/velaro.gif"
set -- grid walk zoom countdown banner spiral
for file in $(awk '$2 == "shot" { print $3 }' "$work/shots.txt"); do
    # The 4:3 picture for people, of graphics and of the text screen alike.
    case "$file" in
        *.scr) view="${file%.scr}-view.png" ;;
        *) view="${file%.png}-view.png" ;;
    esac
    # The countdown's screenshot only marks the moment; its picture is the presented frame.
    [ "$1" = countdown ] || cp "$view" "$out/$1.png"
    [ "$1" = countdown ] || echo "$out/$1.png"
    shift
done
[ $# -eq 0 ] || { echo "pictures.sh: no shot for: $*" >&2; exit 1; }
# The countdown: the frame of its last 1,900 ms (after the zoom) in which most rows hold two
# colours.
countdown_from=$(awk -v t="$countdown" 'BEGIN { printf "%d", t - 1900 }')
"$gifclip" --frame "$work/run.gif" "$out/countdown.png" "$countdown_from" "${countdown%.*}" 1280 960
echo "$out/countdown.png"
