#!/usr/bin/env bash
# Integrity check vs `openssl dgst -sha256` on the same 1 GiB file in the same run, and the peak
# memory of the check on a 1 MiB and a 1 GiB file. The files live in a temporary folder that is
# removed at the end. Extra arguments go to the program (--size-mib N, --rounds N).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${TESSARIL_BENCH_BUILD_DIR:-build-bench}
if [ ! -x "$build/bench/bench_verify_file" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSARIL_BUILD_TESTS=OFF \
    -DTESSARIL_BUILD_GUI=OFF >/dev/null
  cmake --build "$build" --target bench_verify_file -j2 >/dev/null
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/tessaril-bench-verify.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$build/bench/bench_verify_file" --dir "$work" "$@"
