#!/usr/bin/env bash
# Runs every benchmark of a Release build and prints the budget table: each figure as a ratio
# against a limit or a plain alternative measured in the same run, its target, PASS or MISS.
#   tools/bench.sh [build folder]      (default: build)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
bin="$build/bin"
out="$(mktemp -d /tmp/qx-bench.XXXXXX)"
trap 'rm -rf "$out"' EXIT

say() { printf 'qx bench: %s\n' "$*" >&2; }

run() {  # run <bench> [args...]: JSON results in $out/<bench>.json
  local name="$1"; shift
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
run velaro_bench --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
run clock_bench
run runs_bench
# The web page's figures, in headless Chromium, when a web build's site is named (tools/qx bench
# makes one when it can).
web=""
if [ -n "${QX_WEB_SITE:-}" ] && command -v node >/dev/null && command -v chromium >/dev/null; then
  say "the web page in headless Chromium"
  node "$root/bench/web_bench.mjs" >"$out/web.json" && web=yes
fi
window="n/a (no xvfb-run)"
if command -v xvfb-run >/dev/null; then
  say "runs_bench in a window under Xvfb"
  xvfb-run -a env QX_BENCH_VIDEO=sdl "$bin/runs_bench" --benchmark_filter=FirstFrame \
    --benchmark_format=json --benchmark_out_format=json \
    --benchmark_out="$out/window.json" >/dev/null 2>&1 || true
fi

# value <file> <benchmark name> <field>
value() {
  jq -r --arg n "$2" --arg f "$3" \
    '[.benchmarks[] | select(.name == $n) | .[$f]] | first // "nan"' "$out/$1.json"
}
# The median of a repeated benchmark's real time.
median() { value "$1" "$2_median" real_time; }
# Three significant digits; whole numbers from 1,000 up.
calc() { awk "BEGIN { v = $*; if (v >= 1000 || v <= -1000) printf \"%.0f\", v; else printf \"%.3g\", v }"; }
# Four decimals, for the whole runs' ratios near 1.
calc4() { awk "BEGIN { printf \"%.4f\", $* }"; }
verdict() { awk "BEGIN { print (($1) ? \"PASS\" : \"MISS\") }"; }

row() { printf '| %s | %s | %s | %s | %s |\n' "$@"; }

bar_ratio=$(calc "$(median velaro_bench BM_FullScreenBarCall) / $(median velaro_bench BM_Memset64000)")
line_ratio=$(calc "$(median canvas_bench BM_LineMix) / $(median canvas_bench BM_PlainBresenhamMix)")
spiral=$(median velaro_bench BM_SpiralPass/iterations:1)
spiral_ratio=$(calc "$spiral / $(median velaro_bench BM_SpiralArithmetic/iterations:1)")
spiral_plain=$(calc "$spiral / $(median velaro_bench BM_SpiralPlainLines/iterations:1)")
spiral_pixels=$(value velaro_bench BM_SpiralArithmetic/iterations:1_median pixels_per_pass)
imprime_ratio=$(calc "$(median velaro_bench BM_ImprimeStep) / $(median velaro_bench BM_Memmove4000)")
argb_ratio=$(calc "$(median sdl_bench BM_IndexedToArgbFrame) / $(median sdl_bench BM_MemcpySameBytes)")

shot=$(median shot_bench BM_GraphicsScreenshot)
shot_rgb=$(median shot_bench BM_RgbViewDefaultLevel)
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

delay_p50="" delay_p99="" sleep_p99="" worst_p99=0 worst_cpu=0 cpu_list=""
for ms in 1 3 10 50; do
  d="BM_Delay/ms:$ms/iterations:1" s="BM_Nanosleep/ms:$ms/iterations:1"
  p50=$(value clock_bench "$d" p50_us) p99=$(value clock_bench "$d" p99_us)
  cpu=$(value clock_bench "$d" cpu_share)
  delay_p50+="$(calc "$p50")/" delay_p99+="$(calc "$p99")/"
  sleep_p99+="$(calc "$(value clock_bench "$s" p99_us)")/"
  cpu_list+="$(calc "100 * $cpu")/"
  worst_p99=$(calc "($p99 > $worst_p99) ? $p99 : $worst_p99")
  worst_cpu=$(calc "($cpu > $worst_cpu) ? $cpu : $worst_cpu")
done

tirsen=$(value runs_bench BM_TirsenRealClock/iterations:3/manual_time ratio)
banner_run="BM_VelaroFirstBanner/iterations:1/manual_time"
banner=$(value runs_bench "$banner_run" banner_ratio)
zoom=$(value runs_bench "$banner_run" zoom_countdown_ratio)
zoom_ms=$(value runs_bench "$banner_run" zoom_countdown_ms)
zoom_model=$(value runs_bench "$banner_run" zoom_countdown_model_ms)
headless=$(value runs_bench BM_VelaroFirstFrame/iterations:5/manual_time first_frame_ms)
window_verdict="n/a"
if [ -s "$out/window.json" ]; then
  w=$(jq -r '[.benchmarks[] | .first_frame_ms] | first // "nan"' "$out/window.json")
  window="$(calc "$w") ms"
  window_verdict=$(verdict "$w <= 100")
fi
mem="" worst_mem=0
for p in velaro tirsen kobrel serie dinero bralto; do
  m=$(value runs_bench BM_PeakMemory/iterations:1 "${p}_mb")
  if [ "$m" = "nan" ] || [ "$m" = "null" ]; then mem+="$p n/a, "; continue; fi
  mem+="$p $(calc "$m"), "
  worst_mem=$(calc "($m > $worst_mem) ? $m : $worst_mem")
done

echo "qx benchmarks, $(date +%F), $(nproc) cores ($(uname -m))"
echo
row "figure" "against" "measured" "target" "result"
row "---" "---" "---" "---" "---"
row "full-screen \`bar\` (320 × 200)" "memset of 64,000 bytes" "$bar_ratio ×" "≤ 1.2 ×" "$(verdict "$bar_ratio <= 1.2")"
row "\`lineto\`, short and long lines, some off screen" "plain unclipped Bresenham" "$line_ratio ×" "≤ 1.5 ×" "$(verdict "$line_ratio <= 1.5")"
row "one spiral pass at \`max\` ($(calc "$spiral_pixels / 1e6") M pixels)" "its arithmetic alone" "$spiral_ratio × ($spiral_plain × arithmetic with plain lines)" "≤ 2 ×" "$(verdict "$spiral_ratio <= 2")"
row "one banner scroll step (\`imprime\`)" "memmove of 4,000 bytes" "$imprime_ratio ×" "≤ 3 ×" "$(verdict "$imprime_ratio <= 3")"
row "indexed → ARGB frame for the window" "memcpy of 256,000 bytes" "$argb_ratio ×" "≤ 2 ×" "$(verdict "$argb_ratio <= 2")"
row "one graphics screenshot of a busy frame (the frame and its 1280 × 960 view)" "the view as RGB at the default compression: $(calc "$shot_rgb") ms" "$(calc "$shot") ms" "≤ 5 ms" "$(verdict "$shot <= 5")"
row "recording a presented frame (\`QX_RECORD\`): spiral / banner / countdown" "presenting it in the window" "${record_list%/} ×" "≤ 1 ×" "$(verdict "$worst_record <= 1")"
row "terminal bytes per scroll step / full frame (truecolor; 256 colours)" "cells changed: $(calc "$step_cells") / $(calc "$frame_cells")" "$(calc "$step_true") / $(calc "$frame_true") B ($(calc "$step_256") / $(calc "$frame_256") B)" "report" "–"
row "\`delay\` error 1/3/10/50 ms, p50 / p99 µs" "nanosleep p99: ${sleep_p99%/} µs" "${delay_p50%/} / ${delay_p99%/}" "p99 ≤ 50 µs" "$(verdict "$worst_p99 <= 50")"
row "CPU time during delays 1/3/10/50 ms" "their wall time" "${cpu_list%/} %" "≤ 10 %" "$(verdict "$worst_cpu <= 0.10")"
row "tirsen, real clock, \`none\`" "393 × 10 ms" "$(calc4 "$tirsen") ×" "≤ 1.01 ×" "$(verdict "$tirsen <= 1.01")"
row "velaro's first banner, real clock, \`none\`" "1,792 × 3 ms" "$(calc4 "$banner") ×" "≤ 1.01 ×" "$(verdict "$banner <= 1.01")"
row "zoom and countdown at \`period\` ($(calc "$zoom_ms") ms)" "the speed model ($(calc "$zoom_model") ms)" "$(calc4 "$zoom") ×" "within 5 %" "$(verdict "$zoom >= 0.95 && $zoom <= 1.05")"
row "start of velaro to its first presented frame, headless" "–" "$(calc "$headless") ms" "≤ 10 ms" "$(verdict "$headless <= 10")"
row "start of velaro to its first presented frame, window (Xvfb)" "–" "$window" "≤ 100 ms" "$window_verdict"
row "peak memory headless, MB" "–" "${mem%, }" "≤ 16 MB" "$(verdict "$worst_mem <= 16")"
if [ -n "$web" ]; then
  web_value() { jq -r ".$1" "$out/web.json"; }
  gzip_kb=$(web_value gzip_kb) web_first=$(web_value first_frame_ms)
  web_banner=$(web_value banner_ratio)
  row "velaro's page, HTML + JS + WASM (gzip)" "–" "$(calc "$(web_value plain_kb)") kB ($(calc "$gzip_kb") kB)" "≤ 500 kB gzip" "$(verdict "$gzip_kb <= 500")"
  row "navigation to velaro's first presented frame, headless Chromium" "–" "$(calc "$web_first") ms" "≤ 300 ms" "$(verdict "$web_first <= 300")"
  row "velaro's first banner, real clock, in the page" "1,792 × 3 ms" "$(calc4 "$web_banner") ×" "≤ 1.02 ×" "$(verdict "$web_banner <= 1.02")"
else
  row "velaro's page: size, first frame, first banner" "–" "n/a (no web build or no Chromium)" "–" "–"
fi
