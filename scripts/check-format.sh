#!/usr/bin/env bash
# Checks that every C++ source of the repository is formatted as .clang-format says; lists the
# files that are not and fails. With --fix, formats them in place instead.
#   scripts/check-format.sh          check
#   scripts/check-format.sh --fix    format
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t sources < <(git ls-files '*.cpp' '*.h')
if [[ ${1:-} == --fix ]]; then
  clang-format -i "${sources[@]}"
  exit 0
fi
unformatted=()
for source in "${sources[@]}"; do
  clang-format --dry-run --Werror "$source" >/dev/null 2>&1 || unformatted+=("$source")
done
if ((${#unformatted[@]})); then
  echo "Not formatted as .clang-format says (bash scripts/check-format.sh --fix formats them):" >&2
  printf '  %s\n' "${unformatted[@]}" >&2
  exit 1
fi
echo "Formatting: ${#sources[@]} sources as .clang-format says."
