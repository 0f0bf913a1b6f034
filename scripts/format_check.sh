#!/usr/bin/env bash
# Every tracked C and C++ file as .clang-format writes it: lists the files that differ and fails
# when there are any. `bash scripts/format_check.sh --fix` rewrites them instead.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.c' '*.h' '*.cpp')
if [ "${1:-}" = "--fix" ]; then
  clang-format -i "${files[@]}"
  exit 0
fi
differ=()
for f in "${files[@]}"; do
  clang-format --dry-run --Werror "$f" >/dev/null 2>&1 || differ+=("$f")
done
if [ ${#differ[@]} -ne 0 ]; then
  echo "format check: ${#differ[@]} of ${#files[@]} files differ from .clang-format:"
  printf '  %s\n' "${differ[@]}"
  echo "(bash scripts/format_check.sh --fix rewrites them)"
  exit 1
fi
echo "format check: ${#files[@]} files as .clang-format writes them"
