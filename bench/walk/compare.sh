#!/usr/bin/env bash
# Interleaved runs of several builds of the program on one tree, for telling two builds apart:
# each round runs every build once, in order, so a slow spell of the machine hits all alike.
# Prints per build the median and minimum wall time, the median processor time (user + system)
# and the median and largest peak RSS. A PROGRAM may carry options after its path, in the same
# word, so that one build is timed with and without them: "build/.../zandor-disk-scan --depth 3".
#   bench/walk/compare.sh RUNS TREE PROGRAM...
set -euo pipefail
runs=$1
tree=$2
shift 2
log=$(mktemp)
trap 'rm -f "$log"' EXIT
for _ in $(seq "$runs"); do
  for program in "$@"; do
    read -ra words <<<"$program"
    /usr/bin/time -f "$program %e %U %S %M" -a -o "$log" "${words[0]}" "$tree" --no-progress "${words[@]:1}" >/dev/null
  done
done
/usr/bin/python3 - "$log" <<'PY'
import collections, statistics, sys
runs = collections.defaultdict(list)
for line in open(sys.argv[1]):
    program, wall, user, system, rss = line.rsplit(None, 4)
    runs[program].append((float(wall), float(user) + float(system), int(rss)))
print(f"{'program':40} {'wall med':>9} {'wall min':>9} {'cpu med':>8} {'RSS med KiB':>12} {'RSS max KiB':>12}")
for program, rows in runs.items():
    print(f"{program[-40:]:40} {statistics.median(r[0] for r in rows):9.3f} {min(r[0] for r in rows):9.3f} "
          f"{statistics.median(r[1] for r in rows):8.3f} {statistics.median(r[2] for r in rows):12.0f} "
          f"{max(r[2] for r in rows):12d}")
PY
