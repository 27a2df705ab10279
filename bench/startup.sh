#!/usr/bin/env bash
# Start-up time: from process start to the window shown (mapped, as the X server reports it), for
# the program against a bare GTK + WebKitGTK program showing an empty page, measured alternately
# in the same run. Prints the medians and their ratio. Runs under its own Xvfb when no display is
# set. Usage: bench/startup.sh [rounds]   (default 10; one warm-up round is not counted)
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-10}

if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" bash bench/startup.sh "$@"
fi

source bench/lib/trees.bash
# Without the frontend the program has no page: measure it with a stand-in page instead.
if [ ! -f frontend/package.json ]; then
  bench_linux_tree=$PWD/build-bench-startup
  bench_linux_args=(-DTESSARIL_PAGE_DIR="$PWD/bench/startup_reference/page")
  echo "(no frontend/: the program carries bench/startup_reference/page)"
fi
bench_build_linux tessaril startup_reference startup_timer
build=$bench_linux_tree

timer=$build/bench/startup_reference/startup_timer
ours=$build/src/shell/tessaril
reference=$build/bench/startup_reference/startup_reference
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT
export XDG_DATA_HOME=$data/data XDG_CACHE_HOME=$data/cache

ours_ms=()
ref_ms=()
for ((i = 0; i <= rounds; i++)); do
  o=$("$timer" "$ours")
  r=$("$timer" "$reference")
  if ((i > 0)); then
    ours_ms+=("$o")
    ref_ms+=("$r")
  fi
done

median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
mo=$(median "${ours_ms[@]}")
mr=$(median "${ref_ms[@]}")
echo "rounds: $rounds"
echo "tessaril:  ${ours_ms[*]} ms (median $mo)"
echo "reference: ${ref_ms[*]} ms (median $mr)"
awk -v o="$mo" -v r="$mr" 'BEGIN { printf "start-up to window shown: %.2fx the reference (goal: at most 1.2x)\n", o / r }'
