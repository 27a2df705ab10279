#!/usr/bin/env bash
# DownloadFile of a 1 GiB file from a loopback server (sendfile) against `curl -s -o` of the same
# URL, measured in the same run; prints the times, the ratio and the peak resident memory.
# Usage: bench/download.sh [MiB]   (build folder: TESSARIL_BENCH_BUILD_DIR, else build-bench)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${TESSARIL_BENCH_BUILD_DIR:-build-bench}
if [ ! -x "$build/bench/bench_download" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSARIL_BUILD_TESTS=OFF \
    -DTESSARIL_BUILD_GUI=OFF >/dev/null
  cmake --build "$build" --target bench_download -j2 >/dev/null
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/tessaril-bench-download.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$build/bench/bench_download" "$work" "$@"
