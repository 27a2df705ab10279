# Cores for a benchmark that pins its runs with taskset. Sourced after `set -euo pipefail`:
#   bench_pick_cpus N   sets bench_cpus to N cores, comma-separated, the idlest first
# The machine may be shared: the cores this process may use are sampled over one second and the
# idlest taken, and a benchmark runs its reference on the same cores, so what other programs take
# is taken from both alike. TESSARIL_BENCH_CPUS=3,4 chooses them instead. Fewer cores than asked
# for when the process may not use that many.

bench_pick_cpus() {
  if [ -n "${TESSARIL_BENCH_CPUS:-}" ]; then
    bench_cpus=$TESSARIL_BENCH_CPUS
    return
  fi
  local allowed before after
  allowed=$(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/self/status)
  before=$(grep '^cpu[0-9]' /proc/stat)
  sleep 1
  after=$(grep '^cpu[0-9]' /proc/stat)
  # Busy share of each core over the second: everything but idle and iowait.
  bench_cpus=$(paste <(echo "$before") <(echo "$after") | awk -v allowed="$allowed" -v n="$1" '
    BEGIN {
      split(allowed, parts, ",")
      for (i in parts) {
        k = split(parts[i], r, "-")
        for (c = r[1]; c <= (k > 1 ? r[2] : r[1]); c++) ok[c] = 1
      }
    }
    {
      half = NF / 2
      cpu = substr($1, 4)
      if (!(cpu in ok)) next
      total = 0
      for (i = 2; i <= half; i++) total += $(i + half) - $i
      idle = ($(half + 5) - $5) + ($(half + 6) - $6)
      printf "%s %.4f\n", cpu, (total > 0 ? 1 - idle / total : 0)
    }' | sort -k2,2g -k1,1n | head -n "$1" | cut -d' ' -f1 | paste -sd, -)
}
