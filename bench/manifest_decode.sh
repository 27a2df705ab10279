#!/usr/bin/env bash
# Manifest decoding: decodeManifest against nlohmann::json::parse on the same 10 000-entry
# document, in one process. Prints both median times and their ratio.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${TESSARIL_BENCH_BUILD_DIR:-build-bench}
exec "$build/bench/bench_manifest_decode"
