#!/usr/bin/env bash
# Publishing from a pack whose mods are on another host: --upstream over 200 files of 1 MiB from
# a local HTTPS server (nghttpd, 4 workers) against `curl --parallel` fetching the same files at
# the same parallelism (8, each on a connection of its own), in the same run. Ours runs three
# ways: without a cache (it only hashes), with an empty --cache (it writes every file, as curl
# does), and with a warm --cache (it fetches nothing and checks the cached copies).
# Usage: bench/upstream.sh [files] [MiB] [rounds]
# (port: TESSARIL_BENCH_UPSTREAM_PORT, default 29531)
set -euo pipefail
cd "$(dirname "$0")/.."
files=${1:-200}
mib=${2:-1}
rounds=${3:-5}
port=${TESSARIL_BENCH_UPSTREAM_PORT:-29531}
source bench/lib/trees.bash
bench_build_linux bench_upstream
prog=$(realpath "$bench_linux_tree/bench/bench_upstream")
work=$(mktemp -d "${TMPDIR:-/tmp}/tessaril-bench-upstream.XXXXXX")
server=
trap '[ -n "$server" ] && kill "$server" 2>/dev/null; rm -rf "$work"' EXIT

sh tests/e2e/make_certs.sh "$work/tls" >/dev/null
mkdir -p "$work/site" "$work/curl-out"
for i in $(seq -w 1 "$files"); do
  head -c $((mib * 1024 * 1024)) /dev/urandom >"$work/site/mod-$i.jar"
done
# The pack: a .mrpack whose files name the local server, with the hashes Modrinth gives.
python3 - "$work" "$port" <<'PY'
import hashlib, json, os, sys, zipfile
work, port = sys.argv[1], sys.argv[2]
files, urls = [], []
for name in sorted(os.listdir(os.path.join(work, "site"))):
    data = open(os.path.join(work, "site", name), "rb").read()
    url = "https://127.0.0.1:%s/%s" % (port, name)
    urls.append(url)
    files.append({"path": "mods/" + name, "downloads": [url], "fileSize": len(data),
                  "hashes": {"sha1": hashlib.sha1(data).hexdigest(),
                             "sha512": hashlib.sha512(data).hexdigest()}})
index = {"formatVersion": 1, "game": "minecraft", "versionId": "bench", "files": files}
with zipfile.ZipFile(os.path.join(work, "pack.mrpack"), "w") as z:
    z.writestr("modrinth.index.json", json.dumps(index))
with open(os.path.join(work, "curl.conf"), "w") as c:
    for u in urls:
        c.write('url = "%s"\noutput = "%s/curl-out/%s"\n' % (u, work, u.rsplit("/", 1)[1]))
PY
nghttpd -a 127.0.0.1 -d "$work/site" -n 4 "$port" "$work/tls/server.key" "$work/tls/server.pem" \
  >/dev/null 2>&1 &
server=$!
for _ in $(seq 50); do
  curl -s --cacert "$work/tls/ca.pem" -o /dev/null "https://127.0.0.1:$port/mod-$(seq -w 1 "$files" | head -1).jar" && break
  sleep 0.1
done
cat "$work"/site/* >/dev/null  # warm the page cache

now() { date +%s.%N; }
median() { sort -g | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
"$prog" "$work/pack.mrpack" "$work/tls/ca.pem" "$work/warm.json" "$work/cache" 2>/dev/null  # fills it
ours=() ref=() warm=() cold=()
for _ in $(seq "$rounds"); do
  rm -rf "$work/cold-cache"
  tc=$(now)
  "$prog" "$work/pack.mrpack" "$work/tls/ca.pem" "$work/cold.json" "$work/cold-cache" 2>/dev/null
  t0=$(now)
  "$prog" "$work/pack.mrpack" "$work/tls/ca.pem" "$work/manifest.json" 2>/dev/null
  t1=$(now)
  curl -s --parallel --parallel-immediate --parallel-max 8 --cacert "$work/tls/ca.pem" -K "$work/curl.conf" 2>/dev/null
  t2=$(now)
  "$prog" "$work/pack.mrpack" "$work/tls/ca.pem" "$work/warm.json" "$work/cache" 2>/dev/null
  t3=$(now)
  ours+=("$(echo "$t1 - $t0" | bc -l)")
  ref+=("$(echo "$t2 - $t1" | bc -l)")
  warm+=("$(echo "$t3 - $t2" | bc -l)")
  cold+=("$(echo "$t0 - $tc" | bc -l)")
done
o=$(printf '%s\n' "${ours[@]}" | median)
r=$(printf '%s\n' "${ref[@]}" | median)
w=$(printf '%s\n' "${warm[@]}" | median)
c=$(printf '%s\n' "${cold[@]}" | median)
# The digests are the files' own, cold and warm, and curl fetched them all, or the figures mean
# nothing.
python3 - "$work" <<'PY'
import hashlib, json, os, sys
work = sys.argv[1]
for name in ("manifest.json", "cold.json", "warm.json"):
    m = json.load(open(os.path.join(work, name)))
    for f in m["files"]:
        data = open(os.path.join(work, "site", f["path"]), "rb").read()
        assert hashlib.sha256(data).hexdigest() == f["sha256"], (name, f["path"])
        assert open(os.path.join(work, "curl-out", f["path"]), "rb").read() == data, f["path"]
PY
printf 'upstream %d files x %d MiB from a local HTTPS server, median of %d rounds, %d cores\n' \
  "$files" "$mib" "$rounds" "$(nproc)"
printf '  --upstream (8 at a time)        %8.3f s\n' "$o"
printf '  curl --parallel (8 at a time)   %8.3f s\n' "$r"
printf '  --upstream, empty --cache       %8.3f s\n' "$c"
printf '  --upstream, warm --cache        %8.3f s\n' "$w"
printf '  ratio --upstream / curl         %8.3f\n' "$(echo "$o / $r" | bc -l)"
printf '  ratio empty cache / curl        %8.3f\n' "$(echo "$c / $r" | bc -l)"
printf '  ratio warm cache / curl         %8.3f\n' "$(echo "$w / $r" | bc -l)"
