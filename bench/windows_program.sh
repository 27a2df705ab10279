#!/usr/bin/env bash
# The Windows program under Wine with the stand-in WebView2 runtime on a headless Chromium against
# the Linux program on the same page, in the same run: start-up to the window shown (median of the
# rounds) and the program's peak memory during an install run of many small files.
# Usage: bench/windows_program.sh [rounds] [files]   (defaults 5 and 200; files of 64 KiB)
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-5}
files=${2:-200}
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi
build=${TESSARIL_BENCH_GUI_BUILD_DIR:-build-bench-gui}
winbuild=${TESSARIL_WINDOWS_BENCH_BUILD_DIR:-build-windows-bench}
port=${TESSARIL_BENCH_PORT:-29437}
fail() { echo "windows_program: $*" >&2; exit 1; }

# The Linux program, its test build against a loopback release server, and the start-up timer.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSARIL_BUILD_TESTS=ON \
  -DTESSARIL_E2E_PORT="$port" >/dev/null || fail "configuring $build failed"
cmake --build "$build" -j2 --target tessaril tessaril_e2e startup_timer >/dev/null ||
  fail "building the Linux programs in $build failed (run the command above by hand to see why)"
# The Windows test build and the stand-in runtime.
TESSARIL_SKIP_SETUP=1 TESSARIL_WINDOWS_BUILD_DIR=$winbuild \
  TESSARIL_WINDOWS_CMAKE_ARGS="-DCMAKE_BUILD_TYPE=Release" \
  bash scripts/build-windows --target tessaril_test webview2_loader_stand_in >/dev/null ||
  fail "building the Windows programs in $winbuild failed"

certs=$(mktemp -d)
trap 'rm -rf "$certs"' EXIT
sh tests/e2e/make_certs.sh "$certs" rsa || fail "making the Windows program's certificates failed"
python3 bench/windows_program.py --windows-certs "$certs" --rounds "$rounds" --files "$files" --port "$port" \
  --linux-program "$build/src/shell/tessaril" --linux-e2e "$build/tests/e2e/tessaril_e2e" \
  --timer "$build/bench/startup_reference/startup_timer" \
  --windows-program "$winbuild/tests/tessaril_test.exe" \
  --stand-in "$winbuild/tests/loader-stand-in/WebView2Loader.dll" \
  --wine-run scripts/windows/wine-run --server scripts/release_server.py \
  --certs "$build/tests/e2e/certs"
