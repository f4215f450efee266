#!/usr/bin/env bash
# Checks the platform's include rule (platform/LAYERS.md): no file includes a header of a higher
# layer, hw/ and output/ stay apart, display backends stay apart, programs include only api/.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

level() {
  case "$1" in
    core) echo 0 ;; hw | output) echo 1 ;; display) echo 2 ;; runtime) echo 3 ;; api) echo 4 ;;
    *) echo -1 ;;
  esac
}

status=0
while IFS= read -r file; do
  rel="${file#platform/}"
  from="${rel%%/*}"
  from_backend=""
  [[ "$from" == display && "$rel" == display/*/* ]] && from_backend="$(cut -d/ -f2 <<<"$rel")"
  while IFS= read -r inc; do
    target="${inc#platform/}"
    to="${target%%/*}"
    to_backend=""
    [[ "$to" == display && "$target" == display/*/* ]] && to_backend="$(cut -d/ -f2 <<<"$target")"
    bad=""
    if [ "$(level "$to")" -gt "$(level "$from")" ]; then
      bad="includes a higher layer"
    elif [[ "$from" != "$to" && "$(level "$to")" -eq "$(level "$from")" ]]; then
      bad="includes a side layer"
    elif [[ -n "$to_backend" && "$to_backend" != "$from_backend" ]]; then
      bad="includes another backend"
    fi
    if [ -n "$bad" ]; then
      echo "layers: $file $bad: $inc" >&2
      status=1
    fi
  done < <(grep -oE '^#include "platform/[^"]+"' "$file" | sed -E 's/#include "(.*)"/\1/')
done < <(find platform -name '*.h' -o -name '*.cpp' | sort)

for dir in velaro tirsen kobrel serie dinero bralto; do
  while IFS= read -r line; do
    echo "layers: $dir includes below the api: $line" >&2
    status=1
  done < <(grep -HnE '^#include "platform/' "$dir"/*.cpp | grep -v '"platform/api/')
done
[ $status -eq 0 ] && echo "layers: clean" >&2
exit $status
