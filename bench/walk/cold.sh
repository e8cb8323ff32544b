#!/usr/bin/env bash
# Times cold walks: the page cache is dropped before every single run, so each tool waits on the
# device as on the first scan after a boot. Ours (once per OMP_NUM_THREADS value given), `du -sb`
# and `gdu -n` run interleaved, one of each per round, so a slow spell of the device hits all.
#
# usage: sudo bench/walk/cold.sh TREE [RUNS] [THREADS...]
#   TREE     a tree to walk (bench/walk/run.sh makes one: /tmp/zds-bench-walk/tree)
#   RUNS     rounds (default 5); medians are reported
#   THREADS  OMP_NUM_THREADS values for our program ("" for its default; default: "")
# environment: ZDS_BIN, the program (default build/linux-release/src/zandor-disk-scan here)
set -euo pipefail
export LC_ALL=C
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
tree="$1"
runs="${2:-5}"
shift $(($# >= 2 ? 2 : 1))
threads=("$@")
[[ ${#threads[@]} -gt 0 ]] || threads=("")
bin="${ZDS_BIN:-$repo/build/linux-release/src/zandor-disk-scan}"
[[ -w /proc/sys/vm/drop_caches ]] || { echo "needs root: the page cache is dropped before each run" >&2; exit 1; }
log="$(mktemp)"
trap 'rm -f "$log"' EXIT

cold() {
  local label="$1" start end
  shift
  sync
  echo 3 >/proc/sys/vm/drop_caches
  start=$EPOCHREALTIME
  "$@" >/dev/null 2>&1
  end=$EPOCHREALTIME
  awk -v l="$label" -v s="$start" -v e="$end" 'BEGIN { printf "%s\t%.4f\n", l, e - s }' >>"$log"
}

for ((i = 1; i <= runs; i++)); do
  for t in "${threads[@]}"; do
    cold "ours, OMP_NUM_THREADS=${t:-default}" env ${t:+OMP_NUM_THREADS=$t} "$bin" "$tree" --no-progress
  done
  cold "du -sb" du -sb "$tree"
  cold "gdu -n" gdu -n "$tree"
done

/usr/bin/python3 - "$log" <<'PY'
import collections, statistics, sys
runs = collections.defaultdict(list)
for line in open(sys.argv[1]):
    label, wall = line.rstrip("\n").split("\t")
    runs[label].append(float(wall))
du, gdu = statistics.median(runs["du -sb"]), statistics.median(runs["gdu -n"])
print(f"{'tool':36} {'median s':>9} {'min s':>7} {'/ du':>6} {'/ gdu':>6}")
for label, walls in runs.items():
    m = statistics.median(walls)
    print(f"{label:36} {m:9.3f} {min(walls):7.3f} {m / du:6.3f} {m / gdu:6.3f}")
PY
