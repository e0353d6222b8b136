#!/usr/bin/env bash
# Builds everything twice (plain, and with AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs the whole test suite in both builds,
# then runs each fuzz target for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."

# A fresh machine of this kind has these; install whatever is missing.
need=()
command -v cmake >/dev/null || need+=(cmake)
command -v ninja >/dev/null || need+=(ninja-build)
command -v g++ >/dev/null || need+=(g++)
command -v clang++ >/dev/null || need+=(clang)
[ -e /usr/include/gtest/gtest.h ] || need+=(libgtest-dev libgmock-dev)
[ -e /usr/include/benchmark/benchmark.h ] || need+=(libbenchmark-dev)
# The tool's output is read by the real sqlite3 and PostgreSQL (whose server
# binaries live off PATH, under /usr/lib/postgresql/VERSION/bin).
command -v sqlite3 >/dev/null || need+=(sqlite3)
{ compgen -G '/usr/lib/postgresql/*/bin/initdb' >/dev/null && command -v psql >/dev/null; } ||
  need+=(postgresql)
if [ ${#need[@]} -gt 0 ]; then
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}"
fi

jobs=$(nproc)
for variant in plain asan; do
  dir=build-test-$variant
  flags=()
  [ $variant = asan ] && flags=(-DTOLVEX_SANITIZE=ON -DTOLVEX_BUILD_BENCH=OFF)
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${flags[@]}" >/dev/null
  cmake --build "$dir" -j "$jobs"
  echo "== tests ($variant build) =="
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
done

# Fuzzing, under both sanitizers: each libFuzzer target runs for 30 s on a
# copy of its seed corpus (the fuzzer adds what it finds to the directory it
# is given); a crash, a sanitizer report or a broken check fails the script.
dir=build-test-fuzz
CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTOLVEX_BUILD_FUZZ=ON -DTOLVEX_BUILD_TESTS=OFF -DTOLVEX_BUILD_BENCH=OFF -DTOLVEX_SANITIZE=ON >/dev/null
cmake --build "$dir" -j "$jobs" --target tolvex_file_fuzz prueba_console_fuzz
echo "== fuzzing =="
for target in tolvex_file_fuzz prueba_console_fuzz; do
  work=$dir/run-$target
  rm -rf "$work" && mkdir -p "$work/corpus" && cp fuzz/corpus/$target/* "$work/corpus/"
  if ! (cd "$work" && "../fuzz/$target" -max_total_time=30 -print_final_stats=1 corpus >log 2>&1); then
    tail -n 40 "$work/log"
    echo "$target failed; the input is in $work"
    exit 1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log")
  echo "$target: $runs executions in 30 s, no failure"
done
