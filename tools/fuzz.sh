#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer and runs each for a bounded time.
#   tools/fuzz.sh [seconds per target, default 60] [target names...]
# Seeds: fuzz/corpus/<name>/ plus inputs made from what the build itself reads (the driver files
# it writes, the console fonts it is made from). New inputs go to build-fuzz/corpus/<name>/,
# never into the source tree; a crash leaves its input in build-fuzz/crashes/.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QX_FUZZ_BUILD_DIR:-$root/build-fuzz}"
seconds="${1:-60}"
[ $# -gt 0 ] && shift

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQX_FUZZ=ON -DBUILD_TESTING=OFF -DQX_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for exe in "$build"/bin/qx_fuzz_*; do targets+=("$(basename "$exe" | sed 's/^qx_fuzz_//')"); done
fi

mkdir -p "$build/crashes"
status=0
for name in "${targets[@]}"; do
  work="$build/corpus/$name"
  seeds="$build/seeds/$name"
  mkdir -p "$work" "$seeds"
  [ -d "$root/fuzz/corpus/$name" ] && cp -f "$root/fuzz/corpus/$name"/* "$seeds/" 2>/dev/null || true
  case "$name" in
    driver_file) cp -f "$build"/bin/*.BGI "$seeds/" 2>/dev/null || true ;;
    psf)
      for f in /usr/share/consolefonts/Uni2-VGA8.psf.gz /usr/share/consolefonts/FullGreek-VGA16.psf.gz; do
        [ -f "$f" ] && gzip -dc "$f" > "$seeds/$(basename "$f" .gz)"
      done ;;
  esac
  echo "fuzz: $name for ${seconds}s" >&2
  if ! "$build/bin/qx_fuzz_$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$build/crashes/$name-" -print_final_stats=0 "$work" "$seeds" \
      >"$build/fuzz-$name.log" 2>&1; then
    echo "fuzz: $name FAILED (see $build/fuzz-$name.log and $build/crashes/)" >&2
    tail -30 "$build/fuzz-$name.log" >&2
    status=1
  fi
done
exit $status
