#!/usr/bin/env bash
# Times our directory walk against `du -sb` and `gdu -n` on one generated tree, warm cache.
#
# usage: bench/walk/run.sh [WORK_DIR] [RUNS]
#   WORK_DIR  where the tree is generated, as WORK_DIR/tree (default /tmp/zds-bench-walk); a tree
#             made earlier by this script with the same parameters is reused
#   RUNS      timed runs per tool and per thread count (default 7); medians are reported
# environment:
#   ZDS_BIN      the program to time (default: build/linux-release/src/zandor-disk-scan here)
#   ZDS_THREADS  OMP_NUM_THREADS values for the scaling table (default "1 2 4 8"; empty skips it)
#   ZDS_FOLDERS, ZDS_FILES  tree size (default 20000 folders including the root, 200000 files)
#   ZDS_WAIT_IDLE  when set, wait before each round until the processors are at least 90% idle
#                  over one second (at most ten minutes), so that other work on a shared machine
#                  does not land in the timings
#
# All tools run in one loop, interleaved, so that a slow spell of the machine hits them alike.
# Wall time is taken around the whole process (start-up and report included, as a user sees it);
# peak memory is the maximum resident set size from /usr/bin/time.
set -euo pipefail
export LC_ALL=C

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
work="${1:-/tmp/zds-bench-walk}"
runs="${2:-7}"
bin="${ZDS_BIN:-$repo/build/linux-release/src/zandor-disk-scan}"
threads="${ZDS_THREADS-1 2 4 8}"
folders="${ZDS_FOLDERS:-20000}"
files="${ZDS_FILES:-200000}"

for tool in du gdu /usr/bin/time python3; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done
if [[ ! -x "$bin" ]]; then
  echo "no program at $bin; build it first:" >&2
  echo "  cmake --preset linux-release && cmake --build --preset linux-release" >&2
  exit 1
fi

# --- the tree -----------------------------------------------------------------------------------
tree="$work/tree"
stamp="$work/tree.stamp"  # generator parameters and counts, written once the tree is complete
params="folders=$folders files=$files generator=$(sha256sum "$here/make_tree.py" | cut -c1-16)"
mkdir -p "$work" "$work/empty"
if [[ -f "$stamp" && "$(head -1 "$stamp")" == "$params" ]]; then
  echo "reusing tree $tree ($(tail -1 "$stamp"))"
else
  # Only ever delete a tree this script made (it has a stamp); never a folder someone else left.
  if [[ -e "$tree" ]]; then
    [[ -f "$stamp" ]] || { echo "$tree exists and was not made by this script; remove it or pick another WORK_DIR" >&2; exit 1; }
    rm -rf -- "$tree"
  fi
  rm -f -- "$stamp"
  echo "generating $tree ($folders folders, $files files)..."
  start=$EPOCHREALTIME
  counts="$(python3 "$here/make_tree.py" "$tree" --folders "$folders" --files "$files")"
  # Let the new inodes reach the disk now, so that write-back does not run during the timings.
  sync
  printf '%s\n%s\n' "$params" "$counts" >"$stamp"
  echo "  $counts, in $(awk -v s="$start" -v e="$EPOCHREALTIME" 'BEGIN { printf "%.1f", e - s }') s"
fi

# --- measuring ----------------------------------------------------------------------------------
scratch="$(mktemp -d)"
trap 'rm -rf -- "$scratch"' EXIT

# measure OUT_FILE CMD...: runs CMD with its standard output in OUT_FILE and prints
# "<wall seconds> <peak RSS in KiB>".
measure() {
  local out="$1" start end
  shift
  start=$EPOCHREALTIME
  if ! /usr/bin/time -f '%M' -o "$scratch/rss" "$@" >"$out" 2>"$scratch/err"; then
    echo "failed: $*" >&2
    cat "$scratch/err" >&2
    exit 1
  fi
  end=$EPOCHREALTIME
  awk -v s="$start" -v e="$end" -v rss="$(tail -1 "$scratch/rss")" 'BEGIN { printf "%.4f %d\n", e - s, rss }'
}

# Sum of the busy and of the idle jiffies of all processors, from /proc/stat.
cpu_jiffies() {
  local _cpu user nice system idle iowait irq softirq steal _rest
  read -r _cpu user nice system idle iowait irq softirq steal _rest </proc/stat
  echo "$((user + nice + system + irq + softirq + steal)) $((idle + iowait))"
}

wait_idle() {
  [[ -n "${ZDS_WAIT_IDLE:-}" ]] || return 0
  local deadline=$((SECONDS + 600)) b1 i1 b2 i2
  while ((SECONDS < deadline)); do
    read -r b1 i1 < <(cpu_jiffies)
    sleep 1
    read -r b2 i2 < <(cpu_jiffies)
    (((i2 - i1) * 10 >= ((b2 - b1) + (i2 - i1)) * 9)) && return 0
  done
  echo "warning: the machine stayed busy; timing anyway" >&2
}

# median of the numbers on standard input
median() {
  sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.4f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

ours=("$bin" "$tree")
du_cmd=(du -sb "$tree")
gdu_cmd=(gdu -n "$tree")

echo "warm-up pass..."
measure /dev/null "${ours[@]}" >/dev/null
measure /dev/null "${du_cmd[@]}" >/dev/null
measure /dev/null "${gdu_cmd[@]}" >/dev/null

echo "timing $runs runs of each tool..."
: >"$scratch/ours" ; : >"$scratch/du" ; : >"$scratch/gdu" ; : >"$scratch/base"
for ((i = 1; i <= runs; i++)); do
  wait_idle
  measure "$scratch/report" "${ours[@]}" >>"$scratch/ours"
  measure /dev/null "${du_cmd[@]}" >>"$scratch/du"
  measure /dev/null "${gdu_cmd[@]}" >>"$scratch/gdu"
  measure /dev/null "$bin" "$work/empty" >>"$scratch/base"
done

# Entries as our own report counts them: files plus folders, the root included.
report_number() { awk -v label="$1" 'index($0, label) == 1 { gsub(/[^0-9]/, "", $2); print $2; exit }' "$scratch/report"; }
entries=$(($(report_number "Files:") + $(report_number "Folders:")))
# A walk that missed entries would look fast for the wrong reason.
if [[ "$entries" != "$((folders + files))" ]]; then
  echo "our report counts $entries entries, the tree has $((folders + files))" >&2
  exit 1
fi

col() { awk -v c="$1" '{ print $c }' "$2" | median; }
col_min() { awk -v c="$1" '{ print $c }' "$2" | sort -g | head -1; }
t_ours=$(col 1 "$scratch/ours")
t_du=$(col 1 "$scratch/du")
t_gdu=$(col 1 "$scratch/gdu")
m_base=$(col 2 "$scratch/base")
# Peak memory is the largest of the runs (the figure a user would have to provide for).
peak_ours=$(awk '{ print $2 }' "$scratch/ours" | sort -g | tail -1)

verdict() { awk -v v="$1" -v limit="$2" 'BEGIN { print (v <= limit ? "met" : "MISSED") }'; }

echo
echo "tree: $tree, $entries entries; $(nproc) logical processors; $runs runs each, warm cache"
printf '%-28s %14s %12s %14s\n' "tool" "median wall s" "min wall s" "peak RSS MiB"
row() { printf '%-28s %14s %12s %14.1f\n' "$1" "$(col 1 "$2")" "$(col_min 1 "$2")" "$(awk -v k="$(col 2 "$2")" 'BEGIN { print k / 1024 }')"; }
row "zandor-disk-scan" "$scratch/ours"
row "du -sb" "$scratch/du"
row "gdu -n" "$scratch/gdu"
row "zandor-disk-scan, empty dir" "$scratch/base"
echo
r_du=$(awk -v a="$t_ours" -v b="$t_du" 'BEGIN { printf "%.3f", a / b }')
r_gdu=$(awk -v a="$t_ours" -v b="$t_gdu" 'BEGIN { printf "%.3f", a / b }')
per_entry=$(awk -v p="$peak_ours" -v b="$m_base" -v n="$entries" 'BEGIN { printf "%.1f", (p - b) * 1024 / n }')
echo "wall time ours / du -sb:  $r_du  (target <= 0.5: $(verdict "$r_du" 0.5))"
echo "wall time ours / gdu -n:  $r_gdu  (target <= 0.3: $(verdict "$r_gdu" 0.3))"
echo "our peak memory above base: $per_entry bytes per entry (peak $peak_ours KiB, base $m_base KiB;" \
  "target <= 48: $(verdict "$per_entry" 48))"

# --- thread scaling -----------------------------------------------------------------------------
if [[ -n "$threads" ]]; then
  echo
  echo "thread scaling of our walk (OMP_NUM_THREADS; 'scan' is the program's own Scan time line)"
  printf '%-10s %14s %12s %12s %14s %14s\n' "threads" "median wall s" "min wall s" "vs du -sb" "median scan s" "peak RSS MiB"
  for t in $threads; do
    : >"$scratch/t" ; : >"$scratch/scan"
    OMP_NUM_THREADS=$t measure /dev/null "${ours[@]}" >/dev/null
    for ((i = 1; i <= runs; i++)); do
      wait_idle
      OMP_NUM_THREADS=$t measure "$scratch/report" "${ours[@]}" >>"$scratch/t"
      awk 'index($0, "Scan time:") == 1 { print $3 }' "$scratch/report" >>"$scratch/scan"
    done
    tt=$(col 1 "$scratch/t")
    printf '%-10s %14s %12s %12.3f %14s %14.1f\n' "$t" "$tt" "$(col_min 1 "$scratch/t")" "$(awk -v a="$tt" -v b="$t_du" 'BEGIN { print a / b }')" \
      "$(median <"$scratch/scan")" "$(awk -v k="$(col 2 "$scratch/t")" 'BEGIN { print k / 1024 }')"
  done
fi
