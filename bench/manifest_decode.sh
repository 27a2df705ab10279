#!/usr/bin/env bash
# Manifest decoding: decodeManifest against nlohmann::json::parse on the same 10 000-entry
# document, in one process. Prints both median times and their ratio.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib/trees.bash
bench_build_linux bench_manifest_decode
"$bench_linux_tree/bench/bench_manifest_decode"
