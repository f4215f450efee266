#!/usr/bin/env bash
# Runs every benchmark of a Release build and prints the budget table: each figure as a ratio
# against a limit or a plain alternative measured in the same run, its target, PASS or MISS.
# A whole run also writes the table into docs/benchmarks.md, the page that shows it.
#   tools/bench.sh [build folder] [benchmark ...]     (default: build, every benchmark)
# Benchmarks named (canvas_bench shot_bench ...) run alone: the rows of the others read n/a, and
# the page is written only when QX_BENCH_PAGE names a file for it.
#   QX_BENCH_PAGE=FILE   where the page goes (default: docs/benchmarks.md of the source tree)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
[ $# -gt 0 ] && shift
only=("$@")
page="${QX_BENCH_PAGE:-}"
if [ ${#only[@]} -eq 0 ] && [ -z "$page" ]; then page="$root/docs/benchmarks.md"; fi
bin="$build/bin"
out="$(mktemp -d /tmp/qx-bench.XXXXXX)"
trap 'rm -rf "$out"' EXIT

say() { printf 'qx bench: %s\n' "$*" >&2; }

# Whether the benchmark named runs this time (all do unless some were named).
wanted() {
  [ ${#only[@]} -eq 0 ] && return 0
  local b
  for b in "${only[@]}"; do [ "$b" = "$1" ] && return 0; done
  return 1
}

run() {  # run <bench> [args...]: JSON results in $out/<bench>.json
  local name="$1"; shift
  wanted "$name" || return 0
  say "$name"
  "$bin/$name" --benchmark_format=json --benchmark_out_format=json \
    --benchmark_out="$out/$name.json" "$@" >/dev/null
}

# Pieces: medians of five repetitions; the longer measurements once.
reps=(--benchmark_repetitions=5 --benchmark_report_aggregates_only=true --benchmark_min_time=0.2)
run canvas_bench "${reps[@]}"
run shot_bench "${reps[@]}"
run sdl_bench "${reps[@]}"
run record_bench "${reps[@]}"
run tty_bench
# Every repetition kept: the spiral's are compared repetition by repetition (the same passes).
run velaro_bench --benchmark_repetitions=3
run clock_bench
run runs_bench
# The web page's figures, in headless Chromium, when a web build's site is named (tools/qx bench
# makes one when it can).
web=""
if wanted web_bench && [ -n "${QX_WEB_SITE:-}" ] && command -v node >/dev/null &&
  command -v chromium >/dev/null; then
  say "the web page in headless Chromium"
  node "$root/bench/web_bench.mjs" >"$out/web.json" && web=yes
fi
# The window on X servers of its own and the terminal in pseudo-terminals: whole runs, some
# minutes.
if [ -x "$bin/present_bench" ] && command -v Xvfb >/dev/null; then
  run present_bench
elif wanted present_bench; then
  say "present_bench skipped (needs Xvfb, and a build with SDL and X11)"
fi

# value <file> <benchmark name> <field>: "nan" when that benchmark did not run.
value() {
  [ -f "$out/$1.json" ] || { echo nan; return; }
  jq -r --arg n "$2" --arg f "$3" \
    '[.benchmarks[] | select(.name == $n) | .[$f]] | first // "nan"' "$out/$1.json"
}
# The median of a repeated benchmark's real time.
median() { value "$1" "$2_median" real_time; }
# The median over repetitions of one benchmark's real time against another's, repetition by
# repetition.
paired_median() {
  jq -r --arg a "$2" --arg b "$3" '
    [.benchmarks[] | select(.run_type == "iteration")] as $runs
    | [$runs[] | select(.name == $a)] as $x | [$runs[] | select(.name == $b)] as $y
    | [range(0; [$x | length, ($y | length)] | min) | $x[.].real_time / $y[.].real_time] | sort
    | if length == 0 then "nan" else .[(length / 2 | floor)] end' "$out/$1.json" 2>/dev/null ||
    echo nan
}
# A counter of a benchmark of the presentation run, or "nan".
present() { value present_bench "$1/iterations:$2/manual_time" "$3"; }
# A figure made of one that is missing (a benchmark that did not run) is missing too: n/a.
missing() { [[ "$*" == *nan* || "$*" == *n/a* || "$*" == *null* ]]; }
# Three significant digits; whole numbers from 1,000 up.
calc() {
  if missing "$*"; then echo n/a; return; fi
  awk "BEGIN { v = $*; if (v >= 1000 || v <= -1000) printf \"%.0f\", v; else printf \"%.3g\", v }"
}
# Four decimals, for the whole runs' ratios near 1.
calc4() {
  if missing "$*"; then echo n/a; return; fi
  awk "BEGIN { printf \"%.4f\", $* }"
}
verdict() {
  if missing "$1"; then echo n/a; return; fi
  awk "BEGIN { print (($1) ? \"PASS\" : \"MISS\") }"
}
# Whether a ratio is within 0.2 % of 1, as an awk condition.
within() { echo "($1 >= 0.998 && $1 <= 1.002)"; }

row() { printf '| %s | %s | %s | %s | %s |\n' "$@"; }

bar_ratio=$(calc "$(paired_median velaro_bench BM_FullScreenBarCall BM_Memset64000)")
zoom_max_ratio=$(calc "$(paired_median velaro_bench BM_ZoomAndCountdownCalls BM_ZoomAndCountdownMemset)")
zoom_rows_ratio=$(calc "$(paired_median velaro_bench BM_ZoomAndCountdownCalls BM_ZoomAndCountdownRowMemsets)")
zoom_max_pixels=$(calc "$(value velaro_bench BM_ZoomAndCountdownCalls pixels) / 1000000")
line_ratio=$(calc "$(median canvas_bench BM_LineMix) / $(median canvas_bench BM_PlainBresenhamMix)")
spiral_ratio=$(calc "$(paired_median velaro_bench BM_SpiralPass/iterations:1 BM_SpiralArithmetic/iterations:1)")
spiral_plain=$(calc "$(paired_median velaro_bench BM_SpiralPass/iterations:1 BM_SpiralPlainLines/iterations:1)")
spiral_pixels=$(value velaro_bench BM_SpiralArithmetic/iterations:1 pixels_per_pass)
imprime_ratio=$(calc "$(paired_median velaro_bench BM_ImprimeStep BM_Memmove4000)")
argb_ratio=$(calc "$(median sdl_bench BM_IndexedToArgbFrame) / $(median sdl_bench BM_MemcpySameBytes)")

shot=$(median shot_bench BM_GraphicsScreenshot)
shot_rgb=$(median shot_bench BM_RgbViewDefaultLevel)
shot_spiral=$(median shot_bench BM_VelaroSpiralScreenshot)
# velaro's own screenshots against optipng -o2 of the same files: bytes, and the worst ratio.
shots_run="BM_VelaroShotBytesAgainstOptipng/iterations:1_median"
shot_bytes="" shot_optipng="" worst_shot=0
for kind in grid grid_view spiral spiral_view text text_view; do
  b=$(value shot_bench "$shots_run" "${kind}_bytes")
  o=$(value shot_bench "$shots_run" "${kind}_optipng_bytes")
  shot_bytes+="$(calc "$b")/" shot_optipng+="$(calc "$o")/"
  worst_shot=$(calc "($b / $o > $worst_shot) ? $b / $o : $worst_shot")
done
if [ -f "$out/shot_bench.json" ] && [ "$(value shot_bench "$shots_run" grid_bytes)" != nan ] &&
  [ "$(value shot_bench "$shots_run" grid_optipng_bytes)" = nan ]; then
  shot_optipng="optipng not installed"
fi
record_list="" worst_record=0
for kind in 0 1 2; do
  r=$(calc "$(median record_bench BM_RecordFrame/$kind) / $(median record_bench BM_PresentFrameInWindow/$kind)")
  record_list+="$r/"
  worst_record=$(calc "($r > $worst_record) ? $r : $worst_record")
done

step_true=$(value tty_bench BM_BannerScrollStep/truecolor:1 bytes_per_step)
step_256=$(value tty_bench BM_BannerScrollStep/truecolor:0 bytes_per_step)
step_cells=$(value tty_bench BM_BannerScrollStep/truecolor:1 cells_changed_per_step)
frame_true=$(value tty_bench BM_FullGraphicsFrame/truecolor:1 bytes_per_frame)
frame_256=$(value tty_bench BM_FullGraphicsFrame/truecolor:0 bytes_per_frame)
frame_cells=$(value tty_bench BM_FullGraphicsFrame/truecolor:1 cells_changed_per_frame)

delay_p50="" delay_p99="" sleep_p99="" worst_p99=0 cpu_list=""
for ms in 1 3 10 50; do
  d="BM_Delay/ms:$ms/iterations:1" s="BM_Nanosleep/ms:$ms/iterations:1"
  p50=$(value clock_bench "$d" p50_us) p99=$(value clock_bench "$d" p99_us)
  cpu=$(value clock_bench "$d" cpu_share)
  delay_p50+="$(calc "$p50")/" delay_p99+="$(calc "$p99")/"
  sleep_p99+="$(calc "$(value clock_bench "$s" p99_us)")/"
  cpu_list+="$(calc "100 * $cpu")/"
  worst_p99=$(calc "($p99 > $worst_p99) ? $p99 : $worst_p99")
done

tirsen_run="BM_TirsenRealClock/iterations:5/manual_time"
tirsen=$(value runs_bench "$tirsen_run" ratio)
tirsen_cpu=$(value runs_bench "$tirsen_run" cpu_percent)
tirsen_cpu_traced=$(value runs_bench "$tirsen_run" cpu_traced_percent)
tirsen_floor=$(value runs_bench "$tirsen_run" bare_sleeps_cpu_percent)
tirsen_lag=$(value runs_bench "$tirsen_run" end_lag_s)
banner_run="BM_VelaroFirstBanner/iterations:1/manual_time"
banner=$(value runs_bench "$banner_run" banner_ratio)
banner_cpu=$(value runs_bench "$banner_run" cpu_percent)
banner_cpu_traced=$(value runs_bench "$banner_run" cpu_traced_percent)
spiral_run="BM_VelaroToSpiralCpu/iterations:5/manual_time"
to_spiral=$(value runs_bench "$spiral_run" ratio)
to_spiral_cpu=$(value runs_bench "$spiral_run" cpu_ms)
to_spiral_floor=$(value runs_bench "$spiral_run" floor_cpu_ms)
to_spiral_sleeps=$(value runs_bench "$spiral_run" sleeps)
record_run="BM_VelaroToSpiralRecordCpu/iterations:5/manual_time"
record_ratio=$(value runs_bench "$record_run" ratio)
record_cpu=$(value runs_bench "$record_run" cpu_ms)
record_plain=$(value runs_bench "$record_run" plain_cpu_ms)
record_gif=$(value runs_bench "$record_run" gif_bytes)
record_o3=$(value runs_bench "$record_run" gifsicle_bytes)
zoom=$(value runs_bench "$banner_run" zoom_countdown_ratio)
zoom_ms=$(value runs_bench "$banner_run" zoom_countdown_ms)
zoom_model=$(value runs_bench "$banner_run" zoom_countdown_model_ms)
pass_run="BM_VelaroFirstPass/iterations:1/manual_time"
pass=$(value runs_bench "$pass_run" pass_ratio)
pass_ms=$(value runs_bench "$pass_run" pass_ms)
pass_model=$(value runs_bench "$pass_run" pass_model_ms)
headless=$(value runs_bench BM_VelaroFirstFrame/iterations:5/manual_time first_frame_ms)

# The presentation run: "nan" where it could not run.
b640=$(present BM_WindowVelaro640x480 1 banner_ratio)
b1080=$(present BM_WindowVelaro1920x1080 1 banner_ratio)
btty=$(present BM_TerminalVelaro 1 banner_ratio)
b4k=$(present BM_WindowVelaroFull3840x2160 1 banner_ratio)
tirsen_window=$(present BM_WindowTirsen 3 ratio)
cpu640=$(present BM_WindowVelaro640x480 1 cpu_percent)
cpu640_traced=$(present BM_WindowVelaro640x480 1 cpu_traced_percent)
cpu960=$(present BM_WindowVelaroDefault1280x960 1 cpu_percent)
cpu1080=$(present BM_WindowVelaro1920x1080 1 cpu_percent)
cpu_tirsen=$(present BM_WindowTirsen 3 cpu_percent)
pics_zoom=$(present BM_WindowPicturesPerStage 1 zoom_per_s)
pics_count=$(present BM_WindowPicturesPerStage 1 countdown_per_s)
pics_banner=$(present BM_WindowPicturesPerStage 1 banner_per_s)
pics_spiral=$(present BM_WindowPicturesPerStage 1 spiral_per_s)
cpu_tirsen_traced=$(present BM_WindowTirsen 3 cpu_traced_percent)
first_window=$(present BM_WindowFirstFrame 9 first_frame_ms)
server640=$(present BM_WindowServerCpuPerPresent/0 11 qx_us)
server640_floor=$(present BM_WindowServerCpuPerPresent/0 11 floor_us)
server640_ratio=$(present BM_WindowServerCpuPerPresent/0 11 ratio)
server960=$(present BM_WindowServerCpuPerPresent/1 11 qx_us)
server960_floor=$(present BM_WindowServerCpuPerPresent/1 11 floor_us)
server960_ratio=$(present BM_WindowServerCpuPerPresent/1 11 ratio)
sdl_init=$(present BM_WindowFirstFrame 9 sdl_init_ms)
open_window=$(present BM_WindowOpenCpu 9 window_ms)
open_user=$(present BM_WindowOpenCpu 9 window_user_ms)
open_headless=$(present BM_WindowOpenCpu 9 headless_ms)
open_floor=$(present BM_WindowOpenCpu 9 floor_ms)
open_floor_thread=$(present BM_WindowOpenCpu 9 floor_thread_ms)
spiral_bytes=$(present BM_TerminalVelaro 1 spiral_bytes_per_s)
slow_back=$(present BM_TerminalSlowLink 1 key_to_screen_back_s)
slow_exit=$(present BM_TerminalSlowLink 1 key_to_exit_s)
slow_banner=$(present BM_TerminalSlowLink 1 banner_ratio)
# PASS or MISS when the figures are there, else n/a.
judge() { if [[ "$*" == *nan* ]]; then echo "n/a"; else verdict "$1"; fi; }
mem="" worst_mem=0
for p in velaro tirsen kobrel serie dinero bralto; do
  m=$(value runs_bench BM_PeakMemory/iterations:1 "${p}_mb")
  if [ "$m" = "nan" ] || [ "$m" = "null" ]; then mem+="$p n/a, "; continue; fi
  mem+="$p $(calc "$m"), "
  worst_mem=$(calc "($m > $worst_mem) ? $m : $worst_mem")
  mem_found=yes
done
[ -n "${mem_found:-}" ] || worst_mem=n/a

# The table, in Markdown.
table() {
row "figure" "against" "measured" "target" "result"
row "---" "---" "---" "---" "---"
row "full-screen \`bar\` (320 × 200)" "memset of 64,000 bytes" "$bar_ratio ×" "≤ 1.2 ×" "$(verdict "$bar_ratio <= 1.2")"
row "zoom and countdown at \`max\` ($zoom_max_pixels M pixels)" "a memset of each call's pixels (a memset a row of each bar)" "$zoom_max_ratio × ($zoom_rows_ratio ×)" "≤ 1.35 ×" "$(verdict "$zoom_max_ratio <= 1.35")"
row "\`lineto\`, short and long lines, some off screen" "plain unclipped Bresenham" "$line_ratio ×" "≤ 1.5 ×" "$(verdict "$line_ratio <= 1.5")"
row "one spiral pass at \`max\` ($(calc "$spiral_pixels / 1e6") M pixels)" "its arithmetic alone, the same passes" "$spiral_ratio × ($spiral_plain × arithmetic with plain lines)" "report" "–"
row "one banner scroll step (\`imprime\`)" "memmove of 4,000 bytes" "$imprime_ratio ×" "report" "–"
row "indexed → ARGB frame for the window" "memcpy of 256,000 bytes" "$argb_ratio ×" "report" "–"
row "one graphics screenshot of a busy frame (the frame and its 1280 × 960 view); of velaro's spiral" "the view as RGB at the default compression: $(calc "$shot_rgb") ms" "$(calc "$shot") ms; $(calc "$shot_spiral") ms" "≤ 5 ms" "$(verdict "$shot <= 5 && $shot_spiral <= 5")"
row "velaro's screenshots, bytes: the colour grid's frame / view, the spiral's frame / view, a text screen's picture / view" "\`optipng -o2\` of the same files: ${shot_optipng%/} B" "${shot_bytes%/} B (at most $worst_shot ×)" "≤ 1.5 ×" "$(verdict "$worst_shot <= 1.5")"
row "recording a presented frame (\`QX_RECORD\`): spiral / banner / countdown" "presenting it in the window" "${record_list%/} ×" "≤ 1 ×" "$(verdict "$worst_record <= 1")"
row "terminal bytes per scroll step / full frame (truecolor; 256 colours)" "cells changed: $(calc "$step_cells") / $(calc "$frame_cells")" "$(calc "$step_true") / $(calc "$frame_true") B ($(calc "$step_256") / $(calc "$frame_256") B)" "report" "–"
row "\`delay\` lateness after its deadline 1/3/10/50 ms, p50 / p99 µs" "the kernel's own absolute sleep, p99: ${sleep_p99%/} µs" "${delay_p50%/} / ${delay_p99%/}" "p99 < 1,000 µs" "$(verdict "$worst_p99 < 1000")"
row "CPU time during delays 1/3/10/50 ms" "their wall time" "${cpu_list%/} %" "report" "–"
row "tirsen, real clock, \`none\`: its pauses in program time" "393 × 10 ms" "$(calc4 "$tirsen") ×" "within 0.2 %" "$(verdict "$(within "$tirsen")")"
row "CPU, tirsen, real clock, \`none\` (with \`QX_TRACE\`)" "one core (a process doing only the 393 sleeps: $(calc "$tirsen_floor") %)" "$(calc "$tirsen_cpu") % ($(calc "$tirsen_cpu_traced") %)" "≤ 0.5 %" "$(verdict "$tirsen_cpu <= 0.5")"
row "tirsen's end after its last traced time, real clock" "–" "$(calc "$tirsen_lag") s" "≤ 0.15 s" "$(verdict "$tirsen_lag <= 0.15")"
row "velaro's first banner, real clock, \`none\`, in program time" "1,792 × 3 ms" "$(calc4 "$banner") ×" "within 0.2 %" "$(verdict "$(within "$banner")")"
row "CPU, velaro through its banners, real clock, \`none\` (with \`QX_TRACE\`)" "one core" "$(calc "$banner_cpu") % ($(calc "$banner_cpu_traced") %)" "≤ 1.5 %" "$(verdict "$banner_cpu <= 1.5")"
row "CPU, velaro to its spiral, real clock, \`none\` ($(calc "$to_spiral_cpu") ms)" "a process doing only the same $(calc "$to_spiral_sleeps") sleeps ($(calc "$to_spiral_floor") ms)" "$(calc "$to_spiral") ×" "≤ 1.15 ×" "$(verdict "$to_spiral <= 1.15")"
row "CPU, velaro to its spiral, real clock, \`none\`, recorded (\`QX_RECORD\`: $(calc "$record_cpu") ms)" "the same run without, beside it ($(calc "$record_plain") ms)" "$(calc "$record_ratio") ×" "≤ 5 ×" "$(verdict "$record_ratio <= 5")"
row "that recording's size ($(calc "$record_gif / 1000") kB)" "\`gifsicle -O3\` of the same file ($(calc "$record_o3 / 1000") kB)" "$(calc "$record_gif / $record_o3") ×" "≤ 1.1 ×" "$(judge "$record_gif / $record_o3 <= 1.1")"
row "zoom and countdown at \`period\` ($(calc "$zoom_ms") ms)" "the speed model ($(calc "$zoom_model") ms)" "$(calc4 "$zoom") ×" "within 5 %" "$(verdict "$zoom >= 0.95 && $zoom <= 1.05")"
row "velaro's first spiral pass at \`period\` ($(calc "$pass_ms") ms)" "the speed model ($(calc "$pass_model") ms)" "$(calc4 "$pass") ×" "within 5 %" "$(verdict "$pass >= 0.95 && $pass <= 1.05")"
row "start of velaro to its first presented frame, headless" "–" "$(calc "$headless") ms" "≤ 10 ms" "$(verdict "$headless <= 10")"
row "start of velaro to its first presented frame, window (Xvfb)" "SDL_Init alone: $(calc "$sdl_init") ms" "$(calc "$first_window") ms" "≤ 100 ms" "$(judge "$first_window <= 100")"
row "velaro's first banner: window 640 × 480 / 1920 × 1080 / terminal 160 × 50" "1,792 × 3 ms" "$(calc4 "$b640") / $(calc4 "$b1080") / $(calc4 "$btty") ×" "within 0.2 %" "$(judge "$(within "$b640") && $(within "$b1080") && $(within "$btty")")"
row "tirsen, window 640 × 480" "393 × 10 ms" "$(calc4 "$tirsen_window") ×" "within 0.2 %" "$(judge "$(within "$tirsen_window")")"
row "velaro's first banner, window 3840 × 2160 (the whole screen)" "1,792 × 3 ms" "$(calc4 "$b4k") ×" "≤ 1.02 × (frames dropped)" "$(judge "$b4k <= 1.02")"
row "CPU, whole velaro run: window 640 × 480 (with \`QX_TRACE\`) / 1280 × 960 (the default on 1280 × 1024) / 1920 × 1080" "one core" "$(calc "$cpu640") ($(calc "$cpu640_traced")) / $(calc "$cpu960") / $(calc "$cpu1080") %" "≤ 8 / 15 / 20 %" "$(judge "$cpu640 <= 8 && $cpu960 <= 15 && $cpu1080 <= 20")"
row "pictures a second reaching the X server from velaro's window, 1280 × 960: zoom / countdown / first banner / spiral" "the monitor's 70 frames a second" "$(calc "$pics_zoom") / $(calc "$pics_count") / $(calc "$pics_banner") / $(calc "$pics_spiral")" "≥ 63" "$(judge "$pics_zoom >= 63 && $pics_count >= 63 && $pics_banner >= 63 && $pics_spiral >= 63")"
row "CPU, tirsen in a window (with \`QX_TRACE\`)" "one core" "$(calc "$cpu_tirsen") % ($(calc "$cpu_tirsen_traced") %)" "≤ 1.5 %" "$(judge "$cpu_tirsen <= 1.5")"
row "CPU, tirsen ended at once, in a window (as a user, with X's compose cache)" "headless: $(calc "$open_headless") ms" "$(calc "$open_window") ms ($(calc "$open_user") ms)" "report" "–"
row "CPU, tirsen ended at once, in a window (less tirsen's headless run)" "a minimal SDL program opening the same window (software renderer): $(calc "$open_floor") ms ($(calc "$open_floor_thread") ms with an idle second thread)" "$(calc "$open_window / $open_floor") × ($(calc "($open_window - $open_headless) / $open_floor") ×)" "≤ 1.1 ×" "$(judge "$open_window / $open_floor <= 1.1")"
row "X server CPU per present of the window, 640 × 480 / 1280 × 960 (320 × 200 frames changing whole)" "a minimal SDL program presenting the same frames at the same size (software renderer): $(calc "$server640_floor") / $(calc "$server960_floor") µs" "$(calc "$server640") / $(calc "$server960") µs: $(calc "$server640_ratio") / $(calc "$server960_ratio") × (medians of the pairs' ratios)" "≤ 1.1 ×" "$(judge "$server640_ratio <= 1.1 && $server960_ratio <= 1.1")"
row "terminal bytes during the spiral, 160 × 50 truecolor" "–" "$(calc "$spiral_bytes / 1000") kB/s" "≤ 150 kB/s" "$(judge "$spiral_bytes <= 150000")"
row "key to the end of the demo, terminal on a 50 kB/s link" "the end of the pass it ends" "$(calc "$slow_back") s to the screen given back, $(calc "$slow_exit") s to exit (first banner $(calc4 "$slow_banner") ×)" "≤ 1 s" "$(judge "$slow_back <= 1 && $slow_exit <= 1")"
row "peak memory headless, MB" "–" "${mem%, }" "≤ 16 MB" "$(verdict "$worst_mem <= 16")"
if [ -n "$web" ]; then
  web_value() { jq -r ".$1" "$out/web.json"; }
  gzip_kb=$(web_value gzip_kb) web_first=$(web_value first_frame_ms)
  web_banner=$(web_value banner_ratio)
  row "velaro's page, HTML + JS + WASM (gzip)" "–" "$(calc "$(web_value plain_kb)") kB ($(calc "$gzip_kb") kB)" "≤ 500 kB gzip" "$(verdict "$gzip_kb <= 500")"
  row "navigation to velaro's first presented frame, headless Chromium" "–" "$(calc "$web_first") ms" "≤ 300 ms" "$(verdict "$web_first <= 300")"
  row "velaro's first banner, real clock, in the page: program time / wall clock" "1,792 × 3 ms" "$(calc4 "$web_banner") / $(calc4 "$(web_value banner_wall_ratio)") ×" "≤ 1.001 / 1.01 ×" "$(verdict "$web_banner <= 1.001 && $(web_value banner_wall_ratio) <= 1.01")"
  web_cpu_b=$(web_value cpu_banners) web_cpu_s=$(web_value cpu_spiral)
  web_cpu_t=$(web_value cpu_tirsen) web_cpu_h=$(web_value cpu_hidden)
  row "CPU of all of Chromium's processes, 1280 × 720: velaro's banners / spiral / tirsen / a hidden tab" "one core" "$(calc "$web_cpu_b * 100") / $(calc "$web_cpu_s * 100") / $(calc "$web_cpu_t * 100") / $(calc "$web_cpu_h * 100") %" "≤ 40 / 40 / 15 / 5 %" "$(verdict "$web_cpu_b <= 0.40 && $web_cpu_s <= 0.40 && $web_cpu_t <= 0.15 && $web_cpu_h <= 0.05")"
  still_720=$(web_value banner_still_1280x720) still_4k=$(web_value banner_still_3840x2160)
  compared_720=$(web_value banner_still_compared_1280x720)
  compared_4k=$(web_value banner_still_compared_3840x2160)
  row "velaro's banners in the page, 10 runs of 10 screenshots 300 ms apart, each against the one before: the most in a run showing the same picture, 1280 × 720 / 3840 × 2160" "runs with any: $(web_value banner_still_runs_1280x720) / $(web_value banner_still_runs_3840x2160)" "$still_720 / $still_4k (of $compared_720 / $compared_4k compared)" "0 (of 100 / 100)" "$(verdict "$still_720 == 0 && $still_4k == 0 && $compared_720 >= 100 && $compared_4k >= 100")"
else
  row "velaro's page: size, first frame, first banner" "–" "n/a (no web build or no Chromium)" "–" "–"
fi
}

machine="$(nproc) cores ($(uname -m))"
model="$(sed -n 's/^model name[[:space:]]*: *//p' /proc/cpuinfo 2>/dev/null | head -1)"
[ -z "$model" ] || machine+=", $model"
machine+=", Linux $(uname -r)"
load="$(cut -d' ' -f1-3 /proc/loadavg 2>/dev/null || true)"
when="$(date +%F)"
rows="$(table)"

echo "qx benchmarks, $when, $machine"
echo
echo "$rows"

# The page: a fixed header, the machine and the date, the table. Written whole beside its place,
# then moved there, so that a run that stops leaves the page it found.
if [ -n "$page" ]; then
  {
    cat <<'EOF_HEADER'
# Benchmarks

The budget table of qx's benchmarks, as the last whole run of `tools/qx bench` wrote it (that
command builds qx in Release and runs `tools/bench.sh`, which writes this page; do not edit it by
hand). The pieces are measured with Google Benchmark, the rest as whole runs of the programs: the
window on an X server of the benchmark's own (Xvfb), the terminal in pseudo-terminals, the web page
in headless Chromium. Machines are shared and noisy, so most figures are ratios against a limit or
a plain alternative measured in the same run; n/a marks a figure that could not be measured there.
EOF_HEADER
    echo
    echo "- machine: $machine"
    echo "- date: $when${load:+ (load average at the end of the run: $load)}"
    echo
    echo "$rows"
  } >"$page.tmp.$$"
  mv -f "$page.tmp.$$" "$page"
  say "table written to $page"
fi
