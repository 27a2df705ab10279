#!/usr/bin/env bash
# DownloadFile of a 1 GiB file from a loopback server (sendfile) against `curl -s -o` of the same
# URL, measured in the same run; prints the times, the ratio and the peak resident memory.
# Usage: bench/download.sh [MiB]   (build folder: TESSARIL_BENCH_BUILD_DIR, else build-bench)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib/trees.bash
bench_build_linux bench_download
work=$(mktemp -d "${TMPDIR:-/tmp}/tessaril-bench-download.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$bench_linux_tree/bench/bench_download" "$work" "$@"
