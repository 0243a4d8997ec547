#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/) into build/fuzz with Clang, under AddressSanitizer with
# UndefinedBehaviorSanitizer, and runs each fuzzer that has a seed corpus (fuzz/corpus/<name>/)
# for a fixed number of inputs from a fixed seed. The committed corpus is only read: new inputs
# go to a temporary directory. A crash, a sanitizer report, a failed check or a leak fails the run
# and leaves the input that caused it in the temporary directory, which is then kept.
#   scripts/fuzz.sh           every fuzzer, as many inputs as fuzz/CMakeLists.txt gives it
#   scripts/fuzz.sh NAME...   only these fuzzers
# QL_FUZZ_RUNS=N runs every fuzzer for N inputs instead.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc 2>/dev/null || echo 2)
build=build/fuzz

echo "== fuzz =="
cmake -S . -B "$build" -G Ninja -DQL_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DQL_FUZZ=ON -DQL_BUILD_TESTS=OFF -DQL_BUILD_GUI=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target ql_fuzzers

names=("$@")
if [[ ${#names[@]} -eq 0 ]]; then
  for corpus in fuzz/corpus/*/; do names+=("$(basename "$corpus")"); done
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/ql-fuzz.XXXXXX")
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:halt_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
for name in "${names[@]}"; do
  fuzzer=$build/fuzz/$name
  corpus=fuzz/corpus/$name
  if [[ ! -x $fuzzer || ! -f $fuzzer.runs || ! -d $corpus ]]; then
    echo "fuzz: $name needs the fuzzer $fuzzer and the seed corpus $corpus/" >&2
    exit 1
  fi
  mkdir "$scratch/$name"
  log=$scratch/$name.log
  runs=${QL_FUZZ_RUNS:-$(cat "$fuzzer.runs")}
  start=$(date +%s.%N)
  # New inputs go to the first directory (the scratch one); the committed corpus is read only.
  if ! "$fuzzer" -runs="$runs" -seed=1 -timeout=30 -print_final_stats=1 -artifact_prefix="$scratch/$name-" \
      "$scratch/$name" "$corpus" >"$log" 2>&1; then
    tail -n 60 "$log" >&2
    echo "fuzz: $name failed; its log and the input that failed are in $scratch" >&2
    exit 1
  fi
  executed=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  awk -v name="$name" -v n="$executed" -v start="$start" -v end="$(date +%s.%N)" \
    'BEGIN { printf "fuzz: %-24s %8d executions in %6.1f s, %7.0f per second\n", name, n, end - start, n / (end - start) }'
done
rm -rf "$scratch"
echo "All fuzzers passed."
