#!/usr/bin/env bash
# Builds the benchmarks optimized and runs them; arguments go to every
# benchmark binary (for example --benchmark_filter=Insert).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVEX_BUILD_TESTS=OFF >/dev/null
cmake --build build-bench
for b in build-bench/bench/*_bench; do
  "$b" "$@"
done
