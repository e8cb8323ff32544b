#!/usr/bin/env bash
# Times cold walks: the page cache is dropped before every single run, so each tool waits on the
# device as on the first scan after a boot. Ours (once per OMP_NUM_THREADS value given), `du -sb`
# and `gdu -n` run interleaved, one of each per round, so a slow spell of the device hits all;
# the order turns by one each round. Use a multiple of the contenders' count as RUNS for equal turns.
# Each row also gives the median processor time (user and kernel) and what it allows at best:
# that time spread over every processor, as a ratio to du's wall time.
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
  local label="$1" times wall user sys
  shift
  sync
  echo 3 >/proc/sys/vm/drop_caches
  # Wall and processor time of the run (user and kernel, all its threads): the processor time
  # over the processors is the least wall time the run could take here.
  times=$({ TIMEFORMAT='%R %U %S'; time "$@" >/dev/null 2>&1; } 2>&1)
  read -r wall user sys <<<"$times"
  awk -v l="$label" -v w="$wall" -v u="$user" -v s="$sys" 'BEGIN { printf "%s\t%.4f\t%.4f\n", l, w, u + s }' >>"$log"
}

# One contender per slot: ours once per THREADS value, then du and gdu.
slots=$((${#threads[@]} + 2))
contender() {
  local slot="$1" t
  if ((slot < ${#threads[@]})); then
    t="${threads[$slot]}"
    cold "ours, OMP_NUM_THREADS=${t:-default}" env ${t:+OMP_NUM_THREADS=$t} "$bin" "$tree" --no-progress
  elif ((slot == ${#threads[@]})); then
    cold "du -sb" du -sb "$tree"
  else
    cold "gdu -n" gdu -n "$tree"
  fi
}

# Each round starts one contender later: the run that follows gdu (which leaves the most memory
# to reclaim) was measured several per cent slower, so no contender may always take that place.
for ((i = 0; i < runs; i++)); do
  for ((k = 0; k < slots; k++)); do contender $(((i + k) % slots)); done
done

/usr/bin/python3 - "$log" "$(nproc)" <<'PY'
import collections, statistics, sys
walls, cpus = collections.defaultdict(list), collections.defaultdict(list)
for line in open(sys.argv[1]):
    label, wall, cpu = line.rstrip("\n").split("\t")
    walls[label].append(float(wall))
    cpus[label].append(float(cpu))
processors = int(sys.argv[2])
du, gdu = statistics.median(walls["du -sb"]), statistics.median(walls["gdu -n"])
# floor / du: the median processor time spread over every processor, against du's wall time.
print(f"{'tool':36} {'median s':>9} {'min s':>7} {'/ du':>6} {'/ gdu':>6} {'cpu s':>6} {'floor / du':>10}")
for label, runs in walls.items():
    m, cpu = statistics.median(runs), statistics.median(cpus[label])
    print(f"{label:36} {m:9.3f} {min(runs):7.3f} {m / du:6.3f} {m / gdu:6.3f} {cpu:6.2f} {cpu / processors / du:10.3f}")
PY
