#!/usr/bin/env bash
# The Windows program's integrity check under Wine against the Linux program's, on the same 1 GiB
# file in the same run (rounds taken in turn): a slower Windows figure means the cross-built
# OpenSSL lost its assembler paths. Both time the check inside the process, so Wine's start-up is
# not in the figure. Also prints the size of the Windows executables.
set -euo pipefail
cd "$(dirname "$0")/.."
size_mib=${1:-1024}
rounds=${2:-5}
source bench/lib/trees.bash
bench_build_linux bench_verify_time
bench_build_windows bench_verify_time tessaril-publish
build=$bench_linux_tree
winbuild=$bench_windows_tree
# A folder the Wine user can read.
work=$(mktemp -d /tmp/tessaril-bench-winverify.XXXXXX)
chmod 755 "$work"
# Wine's server is started ahead, so its start-up is in no round, and stopped at the end.
trap 'rm -rf "$work"; scripts/windows/wine-run --stop' EXIT
head -c $((size_mib * 1024 * 1024)) /dev/urandom >"$work/data.bin"
chmod 644 "$work/data.bin"
digest=$(openssl dgst -sha256 -r "$work/data.bin" | cut -c1-64)
cp "$winbuild/bench/bench_verify_time.exe" "$work/"
scripts/windows/wine-run --start
linux=(); windows=()
for ((i = 0; i < rounds; i++)); do
  linux+=("$("$build/bench/bench_verify_time" "$work/data.bin" "$digest" 1)")
  windows+=("$(scripts/windows/wine-run "$work/bench_verify_time.exe" "Z:${work//\//\\}\\data.bin" "$digest" 1 | tr -d '\r')")
done
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
l=$(median "${linux[@]}"); w=$(median "${windows[@]}")
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "file: ${size_mib} MiB, $rounds rounds each, median in-process time"
echo "linux verifyFile:            $l s"
echo "windows verifyFile (Wine):   $w s"
echo "ratio windows/linux:         $(echo "scale=3; $w / $l" | bc)"
for exe in "$winbuild/bench/bench_verify_time.exe" "$winbuild/src/publish/tessaril-publish.exe"; do
  [ -f "$exe" ] || continue
  x86_64-w64-mingw32-strip -o "$work/stripped.exe" "$exe"
  echo "size $(basename "$exe"): $(stat -c %s "$exe") bytes, stripped $(stat -c %s "$work/stripped.exe") bytes"
done
