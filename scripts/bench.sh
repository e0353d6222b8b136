#!/usr/bin/env bash
# Builds the benchmarks optimized and runs them all in one run: the
# comparison of the engine with Berkeley DB, SQLite and its in-memory floor
# (ending in Markdown tables of the medians), then the other benchmarks.
# Installs Google Benchmark, the two peers' development packages and strace
# when missing. Arguments go to every benchmark binary (for example
# --benchmark_filter=Insert), except --sizes=N,N,..., which sets the record
# counts of the comparison (default 10000,100000,1000000; add 10000000 for
# the large table, which takes about half an hour more), and --tx_sizes=
# and --tx_budget=, which go to transaction_bench only (its rows of
# positional changes in one transaction: their record counts, default
# 1000000, and the seconds of changes each store is given in a round,
# default 10). JOBS sets the build's parallel jobs; PIN=CPUS runs every
# benchmark on those processors (taskset), away from other work on a shared
# machine.
set -euo pipefail
cd "$(dirname "$0")/.."

need=()
[ -e /usr/include/benchmark/benchmark.h ] || need+=(libbenchmark-dev)
[ -e /usr/include/db.h ] || need+=(libdb5.3-dev)
[ -e /usr/include/sqlite3.h ] || need+=(libsqlite3-dev)
command -v strace >/dev/null || need+=(strace)  # durable_bench counts the syncs with it
if [ ${#need[@]} -gt 0 ]; then
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}"
fi

compare=()
transaction=()
common=()
for arg in "$@"; do
  case "$arg" in
    --sizes=*) compare+=("$arg") ;;
    --tx_sizes=* | --tx_budget=*) transaction+=("$arg") ;;
    *) common+=("$arg") ;;
  esac
done
pin=()
[ -z "${PIN:-}" ] || pin=(taskset -c "$PIN")

cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVEX_BUILD_TESTS=OFF >/dev/null
cmake --build build-bench -j "${JOBS:-$(nproc)}"
start=$SECONDS
"${pin[@]}" build-bench/bench/compare_bench "${compare[@]}" "${common[@]}"
for b in build-bench/bench/*_bench; do
  case "$b" in
    */compare_bench) ;;
    */transaction_bench) "${pin[@]}" "$b" "${transaction[@]}" "${common[@]}" ;;
    *) "${pin[@]}" "$b" "${common[@]}" ;;
  esac
done
echo "whole run: $((SECONDS - start)) s"
