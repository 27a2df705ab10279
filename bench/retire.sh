#!/usr/bin/env bash
# Retirement: an install run whose manifest retires 10 000 entries against the same run with
# 100 000, in one process; prints both median times and their ratio (linear: about 10). The files
# are removed afterwards.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib/trees.bash
bench_build_linux bench_retire
work=$(mktemp -d "${TMPDIR:-/tmp}/tessaril-bench-retire.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$bench_linux_tree/bench/bench_retire" "$work"
