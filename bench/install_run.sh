#!/usr/bin/env bash
# An install run over 300 up-to-date files of 5 MiB against `openssl dgst -sha256` over the same
# files in one process (and sha256sum for scale), measured in the same run; prints the times, the
# ratios and the peak resident memory. The files are removed afterwards.
# Usage: bench/install_run.sh [FILES] [MiB]   (scripts/bench sets TESSARIL_BENCH_BUILD_DIR)
set -euo pipefail
build=${TESSARIL_BENCH_BUILD_DIR:?set TESSARIL_BENCH_BUILD_DIR or run scripts/bench}
work=$(mktemp -d "${TMPDIR:-/tmp}/tessaril-bench-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$build/bench/bench_install_run" "$work" "$@"
