#!/usr/bin/env bash
# Checks that every C++ source of the project is in the style of
# .clang-format; lists the files that are not. Usage: scripts/check-format.sh
# (from anywhere). With --fix, formats them instead.
set -u
cd "$(dirname "$0")/.."
if ! command -v clang-format > /dev/null; then
  echo "check-format: clang-format is not on this machine; the style is not checked"
  exit 0
fi
mapfile -t files < <(git ls-files '*.cpp' '*.h' | grep -v -E '^tests/fuzz/(corpus|crashes)/')
if [ "${1:-}" = --fix ]; then
  clang-format -i "${files[@]}"
  exit 0
fi
bad=()
for f in "${files[@]}"; do
  clang-format --dry-run -Werror "$f" > /dev/null 2>&1 || bad+=("$f")
done
if [ ${#bad[@]} -gt 0 ]; then
  echo "check-format: not in the project's style (run scripts/check-format.sh --fix):"
  printf '  %s\n' "${bad[@]}"
  exit 1
fi
echo "check-format: ${#files[@]} files in style"
