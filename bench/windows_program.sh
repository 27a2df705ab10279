#!/usr/bin/env bash
# The Windows program under Wine with the stand-in WebView2 runtime on a headless Chromium against
# the Linux program on the same page, in the same run: start-up to the window shown (median of the
# rounds) and the program's peak memory during an install run of many small files.
# Usage: bench/windows_program.sh [rounds] [files]   (defaults 5 and 200; files of 64 KiB)
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi
source bench/lib/trees.bash
rounds=${1:-5}
files=${2:-200}
# Test builds (a loopback release host, the test root), so trees of their own: the benchmarks'
# shared trees are built without tests.
build=${TESSARIL_BENCH_GUI_BUILD_DIR:-build-bench-gui}
winbuild=${TESSARIL_WINDOWS_BENCH_GUI_BUILD_DIR:-build-windows-bench-gui}
port=${TESSARIL_BENCH_PORT:-29437}

mkdir -p "$build" "$winbuild"
if ! {
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSARIL_BUILD_TESTS=ON \
    -DTESSARIL_E2E_PORT="$port" &&
    cmake --build "$build" -j"$(nproc)" --target tessaril tessaril_e2e startup_timer
} >"$build/bench-build.log" 2>&1; then
  bench_show_failure "building the Linux programs (Release) in $build" "$build/bench-build.log"
fi
if ! TESSARIL_SKIP_SETUP=1 TESSARIL_WINDOWS_BUILD_DIR=$winbuild \
  TESSARIL_WINDOWS_CMAKE_ARGS="-DCMAKE_BUILD_TYPE=Release" \
  bash scripts/build-windows --target tessaril_test webview2_loader_stand_in \
  >"$winbuild/bench-build.log" 2>&1; then
  bench_show_failure "building the Windows programs (Release) in $winbuild" "$winbuild/bench-build.log"
fi

certs=$(mktemp -d)
trap 'rm -rf "$certs"' EXIT
sh tests/e2e/make_certs.sh "$certs" rsa >/dev/null
python3 bench/windows_program.py --windows-certs "$certs" --rounds "$rounds" --files "$files" --port "$port" \
  --linux-program "$build/src/shell/tessaril" --linux-e2e "$build/tests/e2e/tessaril_e2e" \
  --timer "$build/bench/startup_reference/startup_timer" \
  --windows-program "$winbuild/tests/tessaril_test.exe" \
  --stand-in "$winbuild/tests/loader-stand-in/WebView2Loader.dll" \
  --wine-run scripts/windows/wine-run --server scripts/release_server.py \
  --certs "$build/tests/e2e/certs"
