#!/usr/bin/env bash
# Builds the benchmark and the programs it runs (build/bench, RelWithDebInfo) and runs it.
# Arguments go to ql-bench: --runs N, --quick, --idle-seconds S, --help.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build/bench -G Ninja -DQL_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/bench --target ql-bench
exec build/bench/bench/ql-bench "$@"
