# The benchmarks' build trees, one per platform, shared by scripts/bench, bench/*.sh and
# scripts/test: optimised (Release), warnings as errors, no tests. Sourced from the repository's
# root, after `set -euo pipefail`:
#   bench_build_linux TARGET...     builds TARGET... in $bench_linux_tree
#   bench_build_windows TARGET...   builds TARGET... (without .exe) in $bench_windows_tree
# Both are incremental: a tree that is up to date costs a second or two, and a stale program is
# never measured. A failed step stops the script with its name and the end of its log, never
# silently; any other failed command of the script is reported by the ERR trap below.

bench_linux_tree=${TESSARIL_BENCH_BUILD_DIR:-build-bench}
bench_windows_tree=${TESSARIL_WINDOWS_BENCH_BUILD_DIR:-build-windows-bench}
# More configure arguments for the Linux tree (bench/startup.sh's stand-in page).
bench_linux_args=()

set -E
trap 'bench_report_error "$?" "$LINENO" "$BASH_COMMAND"' ERR
bench_report_error() {
  echo "$(basename "$0"): line $2: '$3' failed (status $1)" >&2
}

# bench_show_failure WHAT LOG: the compiler's first errors, else the end of the log.
bench_show_failure() {
  echo "$(basename "$0"): $1 failed; from $2:" >&2
  if grep -q '^FAILED: ' "$2"; then
    sed -n '/^FAILED: /,$p' "$2" | head -n 60 >&2
  else
    tail -n 40 "$2" >&2
  fi
  exit 1
}

bench_build_linux() {
  mkdir -p "$bench_linux_tree"
  local log=$bench_linux_tree/bench-build.log
  if ! {
    cmake -S . -B "$bench_linux_tree" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSARIL_WERROR=ON \
      -DTESSARIL_BUILD_TESTS=OFF -DTESSARIL_BUILD_GUI=ON "${bench_linux_args[@]}" &&
      cmake --build "$bench_linux_tree" -j"$(nproc)" --target "$@"
  } >"$log" 2>&1; then
    bench_show_failure "building $* (Linux, Release) in $bench_linux_tree" "$log"
  fi
}

bench_build_windows() {
  mkdir -p "$bench_windows_tree"
  local log=$bench_windows_tree/bench-build.log
  if ! TESSARIL_SKIP_SETUP=1 TESSARIL_WINDOWS_BUILD_DIR=$bench_windows_tree \
    TESSARIL_WINDOWS_CMAKE_ARGS="-DCMAKE_BUILD_TYPE=Release -DTESSARIL_BUILD_TESTS=OFF" \
    bash scripts/build-windows --target "$@" >"$log" 2>&1; then
    bench_show_failure "building $* (Windows, Release) in $bench_windows_tree" "$log"
  fi
}
