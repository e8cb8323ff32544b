#!/usr/bin/env bash
# What --parquet costs next to --csv, as a user runs them: the same scan three ways (no report,
# the CSV report, the Parquet table), whole processes, interleaved round by round so that a slow
# spell of the machine hits all three alike. Prints the median and minimum wall and processor
# time of each, the time each report adds (median minus the median without a report), and the
# size of each file with the ratio Parquet / CSV.
#
# usage: bench/parquet/run.sh [RUNS] [FOLDER...]
#   RUNS     rounds (default 7)
#   FOLDER   folders to scan (default: the walk benchmark's 220,000-entry tree, made here by
#            bench/walk/make_tree.py when missing, and /usr)
# ZDS_BINARY names the program (default build/linux-release/src/zandor-disk-scan); several,
# separated by spaces, are run round by round alike (a build before and after a change) and
# reported one after the other.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
read -ra binaries <<<"${ZDS_BINARY:-$repo/build/linux-release/src/zandor-disk-scan}"
runs="${1:-7}"
shift $(($# > 0 ? 1 : 0))
work="${ZDS_WORK:-/tmp/zds-bench-parquet}"
mkdir -p "$work"
if [[ $# -eq 0 ]]; then
  tree="$work/walk-tree"
  [[ -d $tree ]] || python3 "$repo/bench/walk/make_tree.py" "$tree" --folders 20000 --files 200000 >/dev/null
  set -- "$tree" /usr
fi
log="$work/times.log"
: >"$log"
for folder in "$@"; do
  "${binaries[0]}" "$folder" --no-progress >/dev/null  # warm the cache
  for ((i = 1; i <= runs; i++)); do
    for binary in "${binaries[@]}"; do
      for kind in none csv parquet; do
        out="$work/out.$kind"
        rm -f "$out"
        args=()
        [[ $kind == none ]] || args=("--$kind" "$out")
        /usr/bin/time -f "$binary $folder $kind %e %U %S" -a -o "$log" "$binary" "$folder" --no-progress "${args[@]}" >/dev/null
        [[ $kind == none ]] || stat -c "$binary $folder $kind-size %s" "$out" >>"$log"
      done
    done
  done
done
rm -f "$work"/out.*
python3 - "$log" <<'PY'
import collections, statistics, sys
wall, cpu, size = collections.defaultdict(list), collections.defaultdict(list), {}
for line in open(sys.argv[1]):
    parts = line.split()
    run = (parts[0], parts[1])  # the binary and the folder
    if parts[2].endswith("-size"):
        size[(run, parts[2][:-5])] = int(parts[3])
    elif len(parts) == 6:
        wall[(run, parts[2])].append(float(parts[3]))
        cpu[(run, parts[2])].append(float(parts[4]) + float(parts[5]))
for folder in dict.fromkeys(k[0] for k in wall):
    med = {k: statistics.median(wall[(folder, k)]) for k in ("none", "csv", "parquet")}
    print(f"{folder[0]} on {folder[1]}: {len(wall[(folder, 'none')])} rounds")
    for kind in ("none", "csv", "parquet"):
        w, c = wall[(folder, kind)], cpu[(folder, kind)]
        added = "" if kind == "none" else f", adds {med[kind] - med['none']:+.3f} s wall, " \
            f"{statistics.median(c) - statistics.median(cpu[(folder, 'none')]):+.3f} s processor"
        sized = "" if kind == "none" else f", {size[(folder, kind)]:,} bytes"
        print(f"  {kind:8} wall {med[kind]:.3f} s [{min(w):.3f}], processor {statistics.median(c):.3f} s{added}{sized}")
    ratio = size[(folder, "parquet")] / size[(folder, "csv")]
    cpu_med = {k: statistics.median(cpu[(folder, k)]) for k in ("none", "csv", "parquet")}

    def times(added):  # what the table adds as a multiple of what the CSV report adds
        table, report = added["parquet"] - added["none"], added["csv"] - added["none"]
        return f"{table / report:.2f} x" if report > 0 else "(the CSV report added nothing)"

    met = med["parquet"] <= med["csv"] and cpu_med["parquet"] <= cpu_med["csv"]
    print(f"  Parquet / CSV: size {ratio:.3f} (target <= 0.35: {'met' if ratio <= 0.35 else 'MISSED'}); "
          f"added time {times(med)} the CSV's wall, {times(cpu_med)} its processor time "
          f"(target <= 1: {'met' if met else 'MISSED'})")
PY
