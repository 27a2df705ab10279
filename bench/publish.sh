#!/usr/bin/env bash
# Publishing a release of 300 files of 5 MiB against `openssl dgst -sha256` over the same files
# in one process, in the same run, page cache warm. tessaril-publish hashes on every core, so the
# goal is well under openssl's single-core time. Usage: bench/publish.sh [files] [MiB] [rounds]
set -euo pipefail
cd "$(dirname "$0")/.."
files=${1:-300}
mib=${2:-5}
rounds=${3:-5}
source bench/lib/trees.bash
bench_build_linux tessaril-publish
tool=$(realpath "$bench_linux_tree/src/publish/tessaril-publish")
work=$(mktemp -d "${TMPDIR:-/tmp}/tessaril-bench-publish.XXXXXX")
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/release"
for i in $(seq -w 1 "$files"); do
  head -c $((mib * 1024 * 1024)) /dev/urandom >"$work/release/mod-$i.jar"
done
cat "$work"/release/* >/dev/null  # warm the page cache

now() { date +%s.%N; }
median() { sort -g | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
ours=() ref=()
for _ in $(seq "$rounds"); do
  t0=$(now)
  "$tool" "$work/release" --base-url https://cdn.invalid/pack --version bench \
    --output "$work/manifest.json" 2>/dev/null
  t1=$(now)
  (cd "$work/release" && openssl dgst -sha256 ./* >/dev/null)
  t2=$(now)
  ours+=("$(echo "$t1 - $t0" | bc -l)")
  ref+=("$(echo "$t2 - $t1" | bc -l)")
done
o=$(printf '%s\n' "${ours[@]}" | median)
r=$(printf '%s\n' "${ref[@]}" | median)
# Same digests as openssl, or the figure means nothing.
python3 - "$work" <<'PY'
import json, subprocess, sys, os
work = sys.argv[1]
m = json.load(open(os.path.join(work, "manifest.json")))
out = subprocess.run(["openssl", "dgst", "-sha256", "-r"] +
                     [os.path.join(work, "release", f["path"]) for f in m["files"]],
                     capture_output=True, text=True, check=True).stdout.split("\n")
for f, line in zip(m["files"], out):
    assert line.split()[0] == f["sha256"], f["path"]
PY
total=$((files * mib))
printf 'publish %d files x %d MiB (%d MiB), median of %d rounds, %d cores\n' \
  "$files" "$mib" "$total" "$rounds" "$(nproc)"
printf '  tessaril-publish      %8.3f s\n' "$o"
printf '  openssl dgst -sha256  %8.3f s\n' "$r"
printf '  ratio                 %8.3f (goal: at most 0.70)\n' "$(echo "$o / $r" | bc -l)"
