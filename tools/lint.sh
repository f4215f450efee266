#!/usr/bin/env bash
# Static checks on qx's own sources: the committed formatting (.clang-format), clang-tidy
# (configuration in .clang-tidy) and cppcheck.
#   tools/lint.sh [build dir with compile_commands.json, default build/]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
cd "$root"
mapfile -t sources < <(find platform -name "*.cpp" | sort; ls velaro/*.cpp tirsen/*.cpp \
  kobrel/*.cpp serie/*.cpp dinero/*.cpp bralto/*.cpp tools/*/*.cpp 2>/dev/null)

status=0
mapfile -t formatted < <(git ls-files '*.cpp' '*.h')
echo "lint: clang-format on ${#formatted[@]} files" >&2
if ! clang-format --dry-run -Werror "${formatted[@]}"; then
  status=1
fi

echo "lint: clang-tidy on ${#sources[@]} files" >&2
if ! printf '%s\n' "${sources[@]}" |
    xargs -P "$(nproc)" -n 1 clang-tidy -p "$build" --quiet 2>/dev/null >"$build/clang-tidy.log"; then
  status=1
fi
if grep -qE '(warning|error):' "$build/clang-tidy.log"; then
  grep -E -A3 '(warning|error):' "$build/clang-tidy.log" >&2
  status=1
fi

echo "lint: cppcheck" >&2
if ! cppcheck --enable=warning,performance,portability --inline-suppr --std=c++20 --language=c++ \
    -I "$root" -q --suppress=missingIncludeSystem --error-exitcode=1 "${sources[@]}"; then
  status=1
fi
[ $status -eq 0 ] && echo "lint: clean" >&2
exit $status
