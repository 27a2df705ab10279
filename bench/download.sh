#!/usr/bin/env bash
# DownloadFile of a 1 GiB file from a loopback server (sendfile) against `curl -s -o` of the same
# URL, measured in the same run; prints the times, the ratio and the peak resident memory.
# Usage: bench/download.sh [MiB]   (scripts/bench sets TESSARIL_BENCH_BUILD_DIR)
set -euo pipefail
build=${TESSARIL_BENCH_BUILD_DIR:?set TESSARIL_BENCH_BUILD_DIR or run scripts/bench}
work=$(mktemp -d "${TMPDIR:-/tmp}/tessaril-bench-download.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$build/bench/bench_download" "$work" "$@"
