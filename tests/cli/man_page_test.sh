#!/usr/bin/env bash
# A manual page's checks: groff formats it without a warning, and, given the program, every long
# option that the program's --help prints is in the formatted page.
#   man_page_test.sh PAGE [PROGRAM]
set -euo pipefail

page=$1
program=${2:-}
failed=0

warnings=$(groff -man -ww -z "$page" 2>&1) || { echo "FAIL: groff cannot format $page"; failed=1; }
if [[ -n $warnings ]]; then
  echo "FAIL: groff warns on $page:"
  echo "$warnings"
  failed=1
fi

if [[ -n $program ]]; then
  help=$("$program" --help </dev/null) || { echo "FAIL: $program --help exits with $?"; exit 1; }
  # The options as the page reads: no line breaks and no hyphenation to split a name.
  text=$(groff -man -Tascii -P-cbou -rLL=32000n -rHY=0 "$page" 2>/dev/null)
  long_options() { grep -oE -- '--[[:alnum:]][[:alnum:]-]*' | sort -u; }
  mapfile -t options < <(long_options <<<"$help")
  if [[ ${#options[@]} -eq 0 ]]; then
    echo "FAIL: $program --help names no long option"
    failed=1
  fi
  mapfile -t documented < <(long_options <<<"$text")
  for option in "${options[@]}"; do
    if printf '%s\n' "${documented[@]}" | grep -qxF -- "$option"; then
      echo "ok:   $option"
    else
      echo "FAIL: $program --help has $option, $page does not"
      failed=1
    fi
  done
fi

[[ $failed -eq 0 ]] && echo "$page: all passed"
exit "$failed"
