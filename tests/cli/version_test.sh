#!/usr/bin/env bash
# A program's --version and -V: exactly the line expected on standard output, nothing on
# standard error, exit status 0.
#   version_test.sh PROGRAM EXPECTED_LINE
set -uo pipefail

program=$1
expected=$2
failed=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '%s\n' "$expected" >"$work/expected"

for option in --version -V; do
  "$program" "$option" </dev/null >"$work/out" 2>"$work/err"
  status=$?
  if [[ $status -ne 0 ]] || ! cmp -s "$work/expected" "$work/out" || [[ -s $work/err ]]; then
    echo "FAIL: $program $option: exit status $status (expected 0), printed:"
    cat -A "$work/out"
    echo "expected:"
    cat -A "$work/expected"
    echo "errors:"
    cat "$work/err"
    failed=1
  else
    echo "ok:   $program $option: $expected"
  fi
done
exit "$failed"
