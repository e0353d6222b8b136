#!/usr/bin/env bash
# Builds the rescue page into build-web/site: index.html with its files, for
# any static web server, and the single file tolvex.html, which opens from
# disk. The engine, the layout library and the tool's conversion code are
# compiled to WebAssembly with Debian's emscripten; sql.js comes from npm at
# the version web/package-lock.json pins. Installs what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
need=()
command -v emcc >/dev/null || need+=(emscripten)
[ -d /usr/share/nodejs/acorn ] || need+=(node-acorn)
command -v npm >/dev/null || need+=(npm)
command -v cmake >/dev/null || need+=(cmake)
command -v ninja >/dev/null || need+=(ninja-build)
command -v python3 >/dev/null || need+=(python3)
if [ ${#need[@]} -gt 0 ]; then
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}"
fi
# Debian's emscripten finds its JavaScript modules (acorn) there.
export NODE_PATH=/usr/share/nodejs
out=build-web
emcmake cmake -S . -B "$out/wasm" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DTOLVEX_BUILD_TESTS=OFF -DTOLVEX_BUILD_BENCH=OFF >/dev/null
cmake --build "$out/wasm" -j "${JOBS:-4}" --target tolvex_web
# sql.js into the build folder only, again when the pinned version changes.
mkdir -p "$out/npm"
if ! cmp -s web/package-lock.json "$out/npm/package-lock.json" ||
  [ ! -e "$out/npm/node_modules/sql.js/dist/sql-wasm.wasm" ]; then
  cp web/package.json web/package-lock.json "$out/npm/"
  (cd "$out/npm" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
fi
rm -rf "$out/site"
python3 web/bundle.py "$out/wasm/src/tolvex-web" "$out/npm/node_modules/sql.js/dist" "$out/site"
echo "the page: $out/site/index.html (serve the folder) and $out/site/tolvex.html (opens from disk)"
