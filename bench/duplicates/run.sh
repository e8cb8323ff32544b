#!/usr/bin/env bash
# Times our duplicate finder against `jdupes -r`, `rdfind -dryrun true` and `fdupes -r` on one
# generated tree, warm cache; checks that our groups are jdupes' groups; measures SHA-256 per core.
#
# usage: bench/duplicates/run.sh [WORK_DIR] [RUNS]
#   WORK_DIR  where the tree is generated, as WORK_DIR/tree (default /tmp/zds-bench-duplicates);
#             removed at the end unless ZDS_KEEP_TREE=1, and reused by the next run if kept
#   RUNS      timed runs per tool (default 5); medians are reported
# environment:
#   ZDS_BIN    our program (default build/linux-release/src/zandor-disk-scan here), timed with
#              --duplicates once it accepts that option
#   ZDS_BENCH  zds_bench_duplicates (default build/linux-release/bench/duplicates/ here): the
#              SHA-256 figure, and the finder itself (walk, then find_duplicates) while ZDS_BIN
#              does not accept --duplicates
#   ZDS_FILES, ZDS_BYTES  tree size (default 25000 files, about 2.4e9 bytes)
#   ZDS_KEEP_TREE=1  keep the tree
#
# All tools run in one loop, interleaved, so that a slow spell of the machine hits them alike.
# Wall time is taken around the whole process, as a user sees it; processor time (user + system)
# and peak memory come from /usr/bin/time.
set -euo pipefail
export LC_ALL=C

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
work="${1:-/tmp/zds-bench-duplicates}"
runs="${2:-5}"
bin="${ZDS_BIN:-$repo/build/linux-release/src/zandor-disk-scan}"
bench="${ZDS_BENCH:-$repo/build/linux-release/bench/duplicates/zds_bench_duplicates}"
files="${ZDS_FILES:-25000}"
bytes="${ZDS_BYTES:-2400000000}"

for tool in jdupes rdfind fdupes /usr/bin/time python3 df; do
  command -v "$tool" >/dev/null || { echo "missing: $tool (Debian packages jdupes, rdfind, fdupes, time)" >&2; exit 1; }
done
if [[ ! -x "$bench" ]]; then
  echo "no benchmark program at $bench; build it first:" >&2
  echo "  cmake --preset linux-release && cmake --build --preset linux-release --target zds_bench_duplicates" >&2
  exit 1
fi

# --- the tree -----------------------------------------------------------------------------------
tree="$work/tree"
stamp="$work/tree.stamp"  # generator parameters and counts, written once the tree is complete
params="files=$files bytes=$bytes generator=$(sha256sum "$here/make_tree.py" | cut -c1-16)"
mkdir -p "$work"
if [[ -f "$stamp" && "$(head -1 "$stamp")" == "$params" ]]; then
  echo "reusing tree $tree ($(tail -1 "$stamp"))"
else
  # Only ever delete a tree this script made (it has a stamp); never a folder someone else left.
  if [[ -e "$tree" ]]; then
    [[ -f "$stamp" ]] || { echo "$tree exists and was not made by this script; remove it or pick another WORK_DIR" >&2; exit 1; }
    rm -rf -- "$tree"
  fi
  rm -f -- "$stamp"
  # Real bytes this time, not sparse files: the tree, with room to spare, must fit.
  avail=$(df --output=avail -B1 "$work" | tail -1)
  if (( avail < bytes * 3 / 2 )); then
    echo "not enough free space in $work: $avail bytes free, about $((bytes * 3 / 2)) needed" >&2
    exit 1
  fi
  echo "generating $tree ($files files, about $bytes bytes)..."
  start=$EPOCHREALTIME
  counts="$(python3 "$here/make_tree.py" "$tree" --files "$files" --bytes "$bytes")"
  printf '%s\n%s\n' "$params" "$counts" >"$stamp"
  echo "  $counts, in $(awk -v s="$start" -v e="$EPOCHREALTIME" 'BEGIN { printf "%.1f", e - s }') s"
fi

# --- measuring ----------------------------------------------------------------------------------
scratch="$(mktemp -d)"
cleanup() {
  rm -rf -- "$scratch"
  if [[ "${ZDS_KEEP_TREE:-0}" != 1 ]]; then
    rm -rf -- "$tree" "$stamp"
    rmdir -- "$work" 2>/dev/null || true
  fi
}
trap cleanup EXIT
mkdir "$scratch/empty"

# Ours: the program itself when it has --duplicates, else the benchmark program's walk and search.
if [[ -x "$bin" ]] && "$bin" "$scratch/empty" --duplicates >/dev/null 2>&1; then
  ours=("$bin" "$tree" --duplicates --top 1000000)
  ours_name="zandor-disk-scan --duplicates"
else
  ours=("$bench" find "$tree")
  ours_name="zds_bench_duplicates find (walk + find_duplicates; the program lacks --duplicates)"
fi

# measure OUT_FILE CMD...: runs CMD in the scratch folder (rdfind writes results.txt where it
# runs) with its standard output in OUT_FILE and prints "<wall s> <processor s> <peak RSS KiB>".
measure() {
  local out="$1" start end
  shift
  start=$EPOCHREALTIME
  if ! (cd "$scratch" && /usr/bin/time -f '%U %S %M' -o "$scratch/usage" "$@" >"$out" 2>"$scratch/err"); then
    echo "failed: $*" >&2
    cat "$scratch/err" >&2
    exit 1
  fi
  end=$EPOCHREALTIME
  read -r user sys rss < <(tail -1 "$scratch/usage")
  awk -v s="$start" -v e="$end" -v u="$user" -v y="$sys" -v rss="$rss" 'BEGIN { printf "%.4f %.2f %d\n", e - s, u + y, rss }'
}

# median of the numbers on standard input
median() {
  sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.4f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

tools=(ours jdupes rdfind fdupes)
run_tool() {  # run_tool NAME OUT_FILE
  case "$1" in
    ours) measure "$2" "${ours[@]}" ;;
    jdupes) measure "$2" jdupes -r "$tree" ;;
    rdfind) measure "$2" rdfind -dryrun true "$tree" ;;
    fdupes) measure "$2" fdupes -r "$tree" ;;
  esac
}

echo "ours: $ours_name"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) processors"
echo "warming the cache (one run of each tool)..."
for tool in "${tools[@]}"; do run_tool "$tool" "$scratch/$tool.out" >/dev/null; done
head -1 "$scratch/ours.out" | sed 's/^/  ours: /'
groups_ok=0
python3 "$here/compare_groups.py" "$scratch/ours.out" "$scratch/jdupes.out" >"$scratch/groups" || groups_ok=1
sed 's/^/  /' "$scratch/groups"

for ((i = 1; i <= runs; i++)); do
  for tool in "${tools[@]}"; do run_tool "$tool" /dev/null >>"$scratch/$tool.times"; done
done
echo "load average after:  $(cut -d' ' -f1-3 /proc/loadavg)"

printf '\n%-8s %10s %10s %14s %10s\n' tool "wall med" "wall min" "cpu s med" "RSS MiB"
for tool in "${tools[@]}"; do
  t="$scratch/$tool.times"
  printf '%-8s %10.3f %10.3f %14.2f %10.1f\n' "$tool" "$(cut -d' ' -f1 "$t" | median)" \
    "$(cut -d' ' -f1 "$t" | sort -g | head -1)" "$(cut -d' ' -f2 "$t" | median)" \
    "$(cut -d' ' -f3 "$t" | median | awk '{ print $1 / 1024 }')"
done

wall() { cut -d' ' -f1 "$scratch/$1.times" | median; }
cpu() { cut -d' ' -f2 "$scratch/$1.times" | median; }
echo
ratio() {  # ratio OTHER TARGET: prints ours/OTHER for wall and processor time, judged by wall
  local r c v
  r=$(awk -v a="$(wall ours)" -v b="$(wall "$1")" 'BEGIN { printf "%.2f", a / b }')
  c=$(awk -v a="$(cpu ours)" -v b="$(cpu "$1")" 'BEGIN { printf "%.2f", a / b }')
  if awk -v r="$r" -v t="$2" 'BEGIN { exit !(r <= t) }'; then v=met; else v=MISSED; fi
  printf 'ours / %-7s wall %s (target <= %s: %s), processor time %s\n' "$1" "$r" "$2" "$v" "$c"
}
ratio fdupes 1.0
ratio rdfind 1.0
ratio jdupes 1.0

# SHA-256 on one core, from memory: the finder's own ceiling, apart from the file system.
echo
if grep -qw sha_ni /proc/cpuinfo; then sha_ni="the processor has SHA instructions"; else sha_ni="no SHA instructions"; fi
for i in 1 2 3; do "$bench" sha256 2048; done | tee "$scratch/sha" | sed 's/^/  /'
per_core=$(awk '{ print $4 }' "$scratch/sha" | median)
if [[ "$sha_ni" == "no SHA instructions" ]]; then
  echo "SHA-256: $per_core GB/s per core (median; $sha_ni, no target)"
elif awk -v g="$per_core" 'BEGIN { exit !(g >= 1.5) }'; then
  echo "SHA-256: $per_core GB/s per core (median; $sha_ni; target >= 1.5: met)"
else
  echo "SHA-256: $per_core GB/s per core (median; $sha_ni; target >= 1.5: MISSED)"
fi
[[ $groups_ok -eq 0 ]] || { echo "our groups differ from jdupes' groups" >&2; exit 1; }
exit 0
