#!/usr/bin/env bash
# Runs the benchmark in its quickest mode and checks that it ran and printed a row for every
# figure it knows; the figures themselves are not judged.
#   smoke_test.sh <ql-bench>
set -uo pipefail
bench=$1
output=$("$bench" --quick)
status=$?
printf '%s\n' "$output"
if [[ $status -ne 0 ]]; then
  echo "ql-bench --quick ended with status $status"
  exit 1
fi
table=$(sed -n '/^figure /,$p' <<<"$output")
missing=0
while IFS= read -r row; do
  if ! grep -qF -- "$row" <<<"$table"; then
    echo "no row: $row"
    missing=1
  fi
done < <("$bench" --list-rows)
exit $missing
