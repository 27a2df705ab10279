#!/usr/bin/env bash
# An install run over 300 up-to-date files of 5 MiB against `openssl dgst -sha256` over the same
# files in one process (and sha256sum for scale), then one downloading 200 missing files of 64 KiB
# over loopback HTTP/2 (nghttpd) against one `curl` fetching the same files, each measured in the
# same run; prints the times, the ratios and the peak resident memory. The files are removed
# afterwards.
# Usage: bench/install_run.sh [FILES] [MiB] | --downloads [FILES] [KiB]
#        (build folder: TESSARIL_BENCH_BUILD_DIR, else build-bench)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib/trees.bash
bench_build_linux bench_install_run
work=$(mktemp -d "${TMPDIR:-/tmp}/tessaril-bench-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$bench_linux_tree/bench/bench_install_run" "$work" "$@"
