#!/usr/bin/env bash
# The Windows program's integrity check under Wine against the Linux program's, on the same 1 GiB
# file in the same run (rounds taken in turn): a slower Windows figure means the cross-built
# OpenSSL lost its assembler paths. Both time the check inside the process, so Wine's start-up is
# not in the figure. Both are pinned to the same two cores (bench/lib/cpus.bash), and each is also
# set against the SHA-256 kernel (`openssl speed -evp sha256` over 32 KiB blocks, the size the
# check hands the digest) on the first of them, in the same rounds. Also prints the size of the
# Windows executables.
set -euo pipefail
cd "$(dirname "$0")/.."
size_mib=${1:-1024}
rounds=${2:-5}
source bench/lib/trees.bash
source bench/lib/cpus.bash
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
bench_pick_cpus 2
first=${bench_cpus%%,*}
linux=(); windows=(); kernel=()
for ((i = 0; i < rounds; i++)); do
  linux+=("$(taskset -c "$bench_cpus" "$build/bench/bench_verify_time" "$work/data.bin" "$digest" 1)")
  windows+=("$(taskset -c "$bench_cpus" scripts/windows/wine-run "$work/bench_verify_time.exe" "Z:${work//\//\\}\\data.bin" "$digest" 1 | tr -d '\r')")
  # Thousands of bytes per second, on the last line ("sha256   1555120.13k").
  kernel+=("$(taskset -c "$first" openssl speed -evp sha256 -bytes 32768 -seconds 1 2>/dev/null | awk '/^sha256/ {printf "%d\n", $2}')")
done
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
l=$(median "${linux[@]}"); w=$(median "${windows[@]}"); k=$(median "${kernel[@]}")
# Each check's throughput over the kernel's: size / time / (k * 1000).
of_kernel() { awk -v s="$1" -v k="$k" -v m="$size_mib" 'BEGIN {printf "%.3f", m * 1048576 / s / (k * 1000)}'; }
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "file: ${size_mib} MiB, $rounds rounds each, median in-process time, cpus $bench_cpus"
echo "linux verifyFile:            $l s"
echo "windows verifyFile (Wine):   $w s"
echo "ratio windows/linux:         $(awk -v w="$w" -v l="$l" 'BEGIN {printf "%.3f", w / l}')"
echo "SHA-256 kernel (openssl speed -evp sha256 -bytes 32768, cpu $first): $(awk -v k="$k" 'BEGIN {printf "%.3f", k * 1000 / 1073741824}') GiB/s"
echo "ratio verifyFile/SHA-256 kernel: linux $(of_kernel "$l"), windows (Wine) $(of_kernel "$w")"
for exe in "$winbuild/bench/bench_verify_time.exe" "$winbuild/src/publish/tessaril-publish.exe"; do
  [ -f "$exe" ] || continue
  x86_64-w64-mingw32-strip -o "$work/stripped.exe" "$exe"
  echo "size $(basename "$exe"): $(stat -c %s "$exe") bytes, stripped $(stat -c %s "$work/stripped.exe") bytes"
done
