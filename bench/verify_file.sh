#!/usr/bin/env bash
# Integrity check vs `openssl dgst -sha256` on the same 1 GiB file in the same run, the peak
# memory of the check on a 1 MiB and a 1 GiB file, and the check's throughput against the SHA-256
# kernel (`openssl speed -evp sha256`), pinned to the two idlest cores (bench/lib/cpus.bash;
# TESSARIL_BENCH_CPUS=A,B chooses them). The files live in a temporary folder that is removed at
# the end. Extra arguments go to the program (--size-mib N, --rounds N).
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib/trees.bash
source bench/lib/cpus.bash
bench_build_linux bench_verify_file bench_verify_time
work=$(mktemp -d "${TMPDIR:-/tmp}/tessaril-bench-verify.XXXXXX")
trap 'rm -rf "$work"' EXIT
bench_pick_cpus 2
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
"$bench_linux_tree/bench/bench_verify_file" --dir "$work" --cpus "$bench_cpus" "$@"
