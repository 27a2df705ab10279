#!/usr/bin/env bash
# The memory a manifest load adds whatever the release host sends (endless bodies, a gzip bomb,
# with and without a key), each load in a child process without a window, against the small
# manifest's figure and the 64 MiB budget.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib/trees.bash
bench_build_linux bench_manifest_bound
"$bench_linux_tree/bench/bench_manifest_bound"
