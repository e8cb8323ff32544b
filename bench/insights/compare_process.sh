#!/usr/bin/env bash
# The whole process of comparing a big snapshot with an empty folder, as a user runs it:
#   zandor-disk-scan EMPTY --compare 1m.json --top 5
# so that load, comparison, ordering, printing and exit are all in the figure. Each program given
# runs once per round, interleaved; medians of wall time and processor time, and peak RSS.
#
# usage: bench/insights/compare_process.sh [WORK_DIR] [RUNS] [FILES] PROGRAM...
#   WORK_DIR  holds the empty folder and the generated snapshot (default /tmp/zds-bench-compare)
#   RUNS      rounds (default 5); FILES  files in the snapshot (default 1000000)
# KEYS=shuffled in the environment writes the same files with their keys in a random order, as a
# snapshot edited or produced by another program may have them.
set -euo pipefail
work="${1:-/tmp/zds-bench-compare}"
runs="${2:-5}"
files="${3:-1000000}"
shift $(($# >= 3 ? 3 : $#))
[[ $# -gt 0 ]] || { echo "name at least one program to time" >&2; exit 2; }
mkdir -p "$work/empty"
empty="$(cd "$work/empty" && pwd -P)"
keys="${KEYS:-ordered}"
snapshot="$work/snapshot-$files$([[ $keys == ordered ]] || echo "-$keys").json"
if [[ ! -f "$snapshot" ]]; then
  # Keys in the order the program writes them: 100 files a folder, sizes spread to 10 MB.
  /usr/bin/python3 - "$snapshot" "$empty" "$files" "$keys" <<'PY'
import json, random, sys
path, root, files, keys = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
random.seed(1)
order = list(range(files))
if keys == "shuffled":
    random.shuffle(order)
with open(path, "w") as f:
    f.write('{"version":1,"root":%s,"captured_at":1797360061,"files":{' % json.dumps(root))
    for i, n in enumerate(order):
        key = f"dir{n // 100:05d}/sub/file-{n % 100:03d}-name.dat"
        f.write(("," if i else "") + f'"{key}":{{"size":{random.randint(0, 10**7)},"modified":1797360061}}')
    f.write("}}")
PY
fi
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
for ((i = 1; i <= runs; i++)); do
  for program in "$@"; do
    /usr/bin/time -f "$program %e %U %S %M" -a -o "$log" "$program" "$empty" --compare "$snapshot" --top 5 --no-progress >/dev/null
  done
done
echo "snapshot: $snapshot ($(stat -c %s "$snapshot") bytes)"
/usr/bin/python3 - "$log" <<'PY'
import collections, statistics, sys
runs = collections.defaultdict(list)
for line in open(sys.argv[1]):
    program, wall, user, system, rss = line.rsplit(None, 4)
    runs[program].append((float(wall), float(user) + float(system), int(rss)))
print(f"{'program':40} {'wall med':>9} {'cpu med':>8} {'RSS max KiB':>12}")
for program, rows in runs.items():
    print(f"{program[-40:]:40} {statistics.median(r[0] for r in rows):9.3f} {statistics.median(r[1] for r in rows):8.3f} "
          f"{max(r[2] for r in rows):12d}")
PY
