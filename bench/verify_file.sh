#!/usr/bin/env bash
# Integrity check vs `openssl dgst -sha256` on the same 1 GiB file in the same run, and the peak
# memory of the check on a 1 MiB and a 1 GiB file. The files live in a temporary folder that is
# removed at the end. Extra arguments go to the program (--size-mib N, --rounds N).
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib/trees.bash
bench_build_linux bench_verify_file
work=$(mktemp -d "${TMPDIR:-/tmp}/tessaril-bench-verify.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$bench_linux_tree/bench/bench_verify_file" --dir "$work" "$@"
