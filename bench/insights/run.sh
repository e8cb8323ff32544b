#!/usr/bin/env bash
# Snapshot save, load and compare, and the JSON and CSV reports, on a synthetic scan of a million
# files (entries for the reports): each phase in a process of its own under /usr/bin/time -v, so
# that each has its own peak memory; then a table of medians and whether each target is met.
#
# usage: bench/insights/run.sh [RUNS]
#   RUNS  rounds of all phases (default 3); medians are reported, minimums beside them
# environment:
#   ZDS_BENCH    zds_bench_insights (default build/linux-release/bench/insights/ here), for
#                example a build with a change under test
#   ZDS_FILES    files of the snapshot scans (default 1000000)
#   ZDS_ENTRIES  entries of the report scans (default 1000000)
#
# Phases, all timed inside the program around the calls themselves (the synthetic tree is built
# first and not timed):
#   save     build_snapshot + write_snapshot_json to a new file (removed at the end)
#   load     load_snapshot of that file
#   compare  compare_snapshots of two scans that differ in 1% of their files
#   json     write_json_report into try_write_new_file, with the changes of 1% of the files and
#            duplicate groups over 10% of them, as after a typical --compare --duplicates run
#   json-all the same with every file changed: the largest JSON report such a scan can give
#   csv      write_csv_report into try_write_new_file
#   ncdu     write_ncdu_export into try_write_new_file
#   html     write_html_report into try_write_new_file (the treemap page; html_draw.mjs times its
#            first drawing in Chromium, and that of two pages of 60,000 long names)
# The rounds run the phases interleaved, so that a busy spell of the machine hits them alike; the
# load average is printed before each round. The machine is shared: when it was busy, run again.
set -euo pipefail
export LC_ALL=C

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
runs="${1:-3}"
bench="${ZDS_BENCH:-$repo/build/linux-release/bench/insights/zds_bench_insights}"
files="${ZDS_FILES:-1000000}"
entries="${ZDS_ENTRIES:-1000000}"

[[ -x /usr/bin/time ]] || { echo "missing: /usr/bin/time (Debian package time)" >&2; exit 1; }
if [[ ! -x "$bench" ]]; then
  echo "no benchmark program at $bench; build it first:" >&2
  echo "  cmake --preset linux-release && cmake --build --preset linux-release --target zds_bench_insights" >&2
  exit 1
fi

scratch="$(mktemp -d /tmp/zds-bench-insights-run.XXXXXX)"
trap 'rm -rf -- "$scratch"' EXIT
snapshot="$scratch/snapshot.json"

# measure NAME ARGS...: runs one phase under /usr/bin/time -v and appends its RESULT line, with
# the process's peak RSS, wall and processor time added, to $scratch/NAME.results.
measure() {
  local name="$1"
  shift
  if ! /usr/bin/time -v -o "$scratch/time" "$bench" "$@" >"$scratch/out" 2>"$scratch/err"; then
    echo "failed: $bench $*" >&2
    cat "$scratch/err" "$scratch/out" >&2
    exit 1
  fi
  local rss wall cpu
  rss=$(awk -F': ' '/Maximum resident set size/ { print $2 * 1024 }' "$scratch/time")
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; print s }' "$scratch/time")
  cpu=$(awk -F': ' '/User time/ { u = $2 } /System time/ { s = $2 } END { print u + s }' "$scratch/time")
  echo "$(grep '^RESULT ' "$scratch/out") process_peak=$rss process_wall=$wall process_cpu=$cpu" >>"$scratch/$name.results"
  # The program's own lines of the first round, for the record.
  [[ -s "$scratch/$name.text" ]] || grep -v '^RESULT ' "$scratch/out" >"$scratch/$name.text"
}

phases=(save load compare json json-all csv ncdu html)
echo "zds_bench_insights: $bench"
echo "$files files per snapshot, $entries entries per report scan, $runs rounds, $(nproc) processors"
for ((r = 1; r <= runs; r++)); do
  echo "round $r: load average $(cut -d' ' -f1-3 /proc/loadavg)"
  rm -f -- "$snapshot"
  measure save save "$snapshot" "$files"
  measure load load "$snapshot"
  rm -f -- "$snapshot"
  measure compare compare "$files"
  measure json json "$entries" 1 10
  measure json-all json "$entries" 100 10
  measure csv csv "$entries"
  measure ncdu ncdu "$entries"
  measure html html "$entries"
done
echo "after the last round: load average $(cut -d' ' -f1-3 /proc/loadavg)"

for phase in "${phases[@]}"; do
  echo
  echo "--- $phase (first round)"
  cat "$scratch/$phase.text"
done

# stat PHASE FIELD [median|min]: the median (or minimum) of a RESULT field over the rounds.
stat() {
  awk -v f="$2" '{ for (i = 2; i <= NF; i++) { split($i, kv, "="); if (kv[1] == f) print kv[2] } }' \
    "$scratch/$1.results" | sort -g |
    awk -v how="${3:-median}" '{ v[NR] = $1 } END {
      if (how == "min") print v[1]; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
verdict() { awk -v a="$1" -v b="$2" 'BEGIN { print (a <= b ? "met" : "MISSED") }'; }
mib() { awk -v b="$1" 'BEGIN { printf "%.1f", b / 1048576 }'; }

echo
echo "Medians over $runs rounds (min in brackets). Time is the phase alone, wall clock; cpu is its processor"
echo "time (user + system), which other work on the machine inflates less. Process peak is /usr/bin/time's"
echo "maximum resident set size of the whole process (synthetic tree included); the phase peak is the"
echo "high-water mark above the resident size just before the phase (tree, snapshots and inputs held)."
printf '\n%-9s %17s %-14s %6s %13s %13s  %s\n' phase "time s" "  target" "cpu s" "process peak" "phase peak" "memory"
for phase in "${phases[@]}"; do
  seconds=$(stat "$phase" seconds)
  case "$phase" in
    save) target=1.5 ;;
    load) target=1.0 ;;
    compare | html) target=0.5 ;;
    *) target=1.0 ;;
  esac
  n=$(stat "$phase" files)
  case "$phase" in
    save | load | compare)
      # Bytes per file per snapshot held: the table's own count (capacity included) and the growth
      # of the resident size while the snapshot(s) were made (compare holds two).
      map=$(awk -v b="$(stat "$phase" map_bytes)" -v n="$n" 'BEGIN { printf "%.1f", b / n }')
      held=$(awk -v b="$(stat "$phase" held_bytes)" -v n="$n" 'BEGIN { printf "%.1f", b / n }')
      worst=$(awk -v a="$map" -v b="$held" 'BEGIN { print (a > b ? a : b) }')
      memory="$map B/file memory_bytes, $held B/file resident (target <= 100: $(verdict "$worst" 100))"
      ;;
    *)
      report=$(stat "$phase" report_bytes)
      peak=$(stat "$phase" peak_above_base)
      memory="report $(mib "$report") MiB, tree $(mib "$(stat "$phase" tree_bytes)") MiB; phase peak <= report: $(verdict "$peak" "$report")"
      if [[ "$phase" == html ]]; then
        # The page carries a trimmed tree: its size has a target of its own, and choosing what it
        # carries holds a few bytes per entry (ids, and sizes when there are too many), not the page.
        memory="page $(mib "$report") MiB (target <= 10 MB: $(verdict "$report" 10000000)), phase peak $(awk -v b="$peak" -v n="$(stat "$phase" entries)" 'BEGIN { printf "%.1f", b / n }') B/entry"
      fi
      ;;
  esac
  printf '%-9s %7.3f [%6.3f]   <= %-3s %-6s %6.3f %9s MiB %9s MiB  %s\n' "$phase" "$seconds" \
    "$(stat "$phase" seconds min)" "$target" "$(verdict "$seconds" "$target")" "$(stat "$phase" cpu_seconds)" \
    "$(mib "$(stat "$phase" process_peak)")" \
    "$(mib "$(stat "$phase" peak_above_base)")" "$memory"
done

# The page's first drawing in headless Chromium, from a page of the same scan kept for it (needs
# Chromium and tests/browser's npm packages: scripts/install-deps).
page="$scratch/page.html"
"$bench" html "$entries" "$page" >/dev/null
echo
echo "--- html page in Chromium ($(mib "$(wc -c <"$page")") MiB)"
node "$here/html_draw.mjs" "$page" "$((runs > 3 ? runs : 3))" | tee "$scratch/draw.text"
draw=$(awk '/^RESULT/ { for (i = 2; i <= NF; i++) { split($i, kv, "="); if (kv[1] == "seconds") print kv[2] } }' "$scratch/draw.text")
printf 'first drawing %.3f s (median)   <= 2   %s\n' "$draw" "$(verdict "$draw" 2)"

# Pages of long names: one folder of 60,000 files whose names are 255 bytes of "x", and of "<"
# (written as \u003c, six bytes each). The page is bounded by its bytes, so both stay within
# 10 MB and draw within 2 s.
for fill in x '<'; do
  page="$scratch/names.html"
  rm -f -- "$page"
  "$bench" html-names 60000 "$fill" "$page" >/dev/null
  echo
  echo "--- html page of 60,000 names of 255 \"$fill\" in Chromium ($(mib "$(wc -c <"$page")") MiB)"
  node "$here/html_draw.mjs" "$page" "$((runs > 3 ? runs : 3))" | tee "$scratch/draw.text"
  draw=$(awk '/^RESULT/ { for (i = 2; i <= NF; i++) { split($i, kv, "="); if (kv[1] == "seconds") print kv[2] } }' "$scratch/draw.text")
  printf 'page %d bytes   <= 10000000   %s; first drawing %.3f s (median)   <= 2   %s\n' "$(wc -c <"$page")" \
    "$(verdict "$(wc -c <"$page")" 10000000)" "$draw" "$(verdict "$draw" 2)"
done
