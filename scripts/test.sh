#!/usr/bin/env bash
# Builds everything twice (plain, and with AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs the whole test suite in both builds,
# tests the rescue page in headless Chromium, runs the threads test in a
# build under ThreadSanitizer, then runs each fuzz
# target for a bounded time. The last line counts what
# passed and failed; JOBS sets the parallel jobs (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."
# Every step runs even when an earlier one failed; each ctest test of both
# builds, each build and each fuzz target counts once in the last line.
passed=0
failed=0
note() { # note STATUS: counts one step that passed (0) or failed
  if [ "$1" -eq 0 ]; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
}
# Printed last on every way out; a stop outside the counted steps (a failed
# install, an interrupt) counts as one failure.
summary() {
  local rc=$?
  if [ $rc -ne 0 ] && [ $failed -eq 0 ]; then failed=1; fi
  echo "$passed passed, $failed failed"
}
trap summary EXIT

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
# The SQLite module builds on SQLite's headers and is loaded into the sqlite3
# shell and into Debian's Python, whose sqlite3 module can load extensions.
[ -e /usr/include/sqlite3ext.h ] || need+=(libsqlite3-dev)
[ -x /usr/bin/python3 ] || need+=(python3)
{ compgen -G '/usr/lib/postgresql/*/bin/initdb' >/dev/null && command -v psql >/dev/null; } ||
  need+=(postgresql)
# The Python package builds with Debian's pybind11 for /usr/bin/python3 and is
# tested by its pytest, with pandas and numpy; its pip install needs venv.
[ -e /usr/include/pybind11/pybind11.h ] || need+=(pybind11-dev python3-pybind11)
[ -n "$(compgen -G '/usr/include/python3*/Python.h')" ] || need+=(python3-dev)
for pair in pytest:pytest pandas:pandas numpy:numpy setuptools:setuptools wheel:wheel \
  ensurepip:venv; do
  /usr/bin/python3 -c "import ${pair%%:*}" 2>/dev/null || need+=("python3-${pair#*:}")
done
# The tool's tests count the syncs of a durable load with strace.
command -v strace >/dev/null || need+=(strace)
if [ ${#need[@]} -gt 0 ]; then
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}"
fi

jobs=${JOBS:-$(nproc)}
for variant in plain asan; do
  dir=build-test-$variant
  flags=(-DTOLVEX_CHECK_SAVES=ON -DTOLVEX_BUILD_PYTHON=ON -DPython3_EXECUTABLE=/usr/bin/python3)
  [ $variant = asan ] && flags+=(-DTOLVEX_SANITIZE=ON -DTOLVEX_BUILD_BENCH=OFF)
  echo "== build ($variant) =="
  status=0
  { cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${flags[@]}" >/dev/null &&
    cmake --build "$dir" -j "$jobs"; } || status=$?
  note $status
  [ $status -eq 0 ] || { echo "the $variant build failed; its tests do not run"; continue; }
  echo "== tests ($variant build) =="
  log=$dir/ctest.log
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" 2>&1 | tee "$log" || true
  # "95% tests passed, 2 tests failed out of 40": a run that ends without the
  # line counts as one failure.
  line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -n 1 || true)
  if [ -n "$line" ]; then
    total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$line")
    bad=$(sed -E 's/.*passed, ([0-9]+) tests failed.*/\1/' <<<"$line")
    passed=$((passed + total - bad))
    failed=$((failed + bad))
  else
    note 1
  fi
  # The Python package's tests, counted one each from pytest's summary
  # ("3 failed, 60 passed, 2 skipped in 4.1s"). The plain build adds the
  # cases of 10^6 records and a pip install; the sanitizer build loads the
  # sanitizers' runtimes into the interpreter first (Python itself is not
  # built with them, and leaks by design).
  echo "== python tests ($variant build) =="
  pyenv=(PYTHONPATH="$dir/python" TOLVEX_TOOL="$dir/src/tolvex-cli/tolvex" TOLVEX_BUILD_DIR="$dir")
  if [ $variant = plain ]; then
    pyenv+=(TOLVEX_LARGE=1 TOLVEX_PIP_TEST=1 TOLVEX_BUILD_JOBS="$jobs")
  else
    pyenv+=(LD_PRELOAD="$(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libubsan.so)"
      ASAN_OPTIONS=detect_leaks=0)
  fi
  log=$dir/pytest.log
  env "${pyenv[@]}" /usr/bin/python3 -m pytest -q -p no:cacheprovider tests/python 2>&1 |
    tee "$log" || true
  line=$(grep -E '^[= ]*[0-9]+ (passed|failed|errors?|skipped).* in [0-9.]+s' "$log" | tail -n 1 ||
    true)
  if [ -n "$line" ]; then
    read -r ok bad < <(awk '{ for (i = 1; i < NF; i++) {
        if ($(i + 1) ~ /^passed/) p += $i; if ($(i + 1) ~ /^(failed|error)/) f += $i } }
      END { print p + 0, f + 0 }' <<<"$line")
    passed=$((passed + ok))
    failed=$((failed + bad))
  else
    note 1
  fi
done

# The rescue page in headless Chromium, once, outside the sanitizers: the
# engine compiled to WebAssembly by emscripten, the page served from a local
# port and checked against the plain build's tool. The build counts once,
# each browser test once.
echo "== browser (rescue page) =="
web_need=()
command -v emcc >/dev/null || web_need+=(emscripten)
[ -d /usr/share/nodejs/acorn ] || web_need+=(node-acorn)
[ -x /usr/bin/chromium ] || web_need+=(chromium)
[ -x /usr/bin/chromedriver ] || web_need+=(chromium-driver)
/usr/bin/python3 -c 'import selenium' 2>/dev/null || web_need+=(python3-selenium)
if [ ${#web_need[@]} -gt 0 ]; then
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${web_need[@]}"
fi
tool=build-test-plain/src/tolvex-cli/tolvex
status=0
[ -x "$tool" ] || { echo "no plain build of the tool to compare with"; status=1; }
[ $status -eq 0 ] && { JOBS=$jobs bash scripts/build-web.sh || status=$?; }
note $status
if [ $status -eq 0 ]; then
  log=build-web/page-test.log
  TOLVEX_BIN="$PWD/$tool" OUT_DIR=build-web /usr/bin/python3 tests/web/page_test.py build-web/site 2>&1 |
    tee "$log" || true
  line=$(grep -E '^page: [0-9]+ passed, [0-9]+ failed$' "$log" | tail -n 1 || true)
  if [ -n "$line" ]; then
    passed=$((passed + $(sed -E 's/^page: ([0-9]+) passed.*/\1/' <<<"$line")))
    failed=$((failed + $(sed -E 's/.* ([0-9]+) failed$/\1/' <<<"$line")))
  else
    note 1
  fi
else
  echo "the page did not build; its browser test does not run"
  note 1
fi

# Threads under ThreadSanitizer: a small extra build of the library and the
# test whose threads each work on their own object and file; any report of a
# race fails it.
dir=build-test-tsan
echo "== build (tsan) =="
status=0
{ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLVEX_BUILD_BENCH=OFF \
    -DCMAKE_CXX_FLAGS=-fsanitize=thread -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread >/dev/null &&
  cmake --build "$dir" -j "$jobs" --target threads_test; } || status=$?
note $status
if [ $status -eq 0 ]; then
  echo "== threads (tsan build) =="
  status=0
  TSAN_OPTIONS="halt_on_error=1 exitcode=66" "$dir/tests/tolvex/threads_test" || status=$?
  note $status
else
  echo "the tsan build failed; its test does not run"
  note 1
fi

# Fuzzing, under both sanitizers: each libFuzzer target runs for 20 s on a
# copy of its seed corpus (the fuzzer adds what it finds to the directory it
# is given); a crash, a sanitizer report or a broken check fails it. Seven
# targets at 20 s take 2.3 minutes, where three at 30 s took 1.5.
dir=build-test-fuzz
fuzz_seconds=20
targets=(tolvex_file_fuzz tolvex_transaction_fuzz journal_recovery_fuzz redo_log_fuzz
  prueba_console_fuzz layout_fuzz sqlite_table_fuzz)
echo "== build (fuzz) =="
status=0
{ CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTOLVEX_BUILD_FUZZ=ON -DTOLVEX_BUILD_TESTS=OFF -DTOLVEX_BUILD_BENCH=OFF -DTOLVEX_SANITIZE=ON \
    -DTOLVEX_CHECK_SAVES=ON >/dev/null &&
  cmake --build "$dir" -j "$jobs" --target "${targets[@]}"; } || status=$?
note $status
if [ $status -eq 0 ]; then
  echo "== fuzzing =="
  for target in "${targets[@]}"; do
    work=$dir/run-$target
    rm -rf "$work" && mkdir -p "$work/corpus" && cp fuzz/corpus/$target/* "$work/corpus/"
    if (cd "$work" && "../fuzz/$target" -max_total_time=$fuzz_seconds -print_final_stats=1 corpus \
      >log 2>&1); then
      runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log")
      echo "$target: $runs executions in $fuzz_seconds s, no failure"
      note 0
    else
      tail -n 40 "$work/log"
      echo "$target failed; the input is in $work"
      note 1
    fi
  done
else
  echo "the fuzz build failed; the fuzz targets do not run"
  failed=$((failed + ${#targets[@]}))
fi

[ $failed -eq 0 ]
