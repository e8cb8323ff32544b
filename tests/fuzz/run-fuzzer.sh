#!/usr/bin/env bash
# Builds the snapshot loader's fuzz target with clang's libFuzzer (address and undefined-behaviour
# sanitizers) in the fuzzers' own clang tree (build-target.sh), and runs it on a copy of the seed
# corpus in the build folder, so that what it finds stays out of the source tree.
#
# Usage: run-fuzzer.sh [SECONDS] [BUILD_DIR] [libFuzzer options...]
#   CI runs it for 30 seconds. The longer run, well over a million executions, before a change
#   to the loader is merged:
#     tests/fuzz/run-fuzzer.sh 1200 build/fuzz-snapshot-long
#   (20 minutes; 5.9 million executions on a shared 2-processor virtual machine). SECONDS of 0
#   means no time limit, for a run bounded by -runs=N instead. A fault leaves its input as
#   crash-* in BUILD_DIR; ./fuzz_snapshot crash-* replays it; keep it as a unit test.
set -euo pipefail
seconds=${1:-30}
here=$(cd "$(dirname "$0")" && pwd)
out=${2:-$here/../../build/fuzz-snapshot}
shift $(($# < 2 ? $# : 2))
mkdir -p "$out/corpus"
out=$(cd "$out" && pwd)

"$here/build-target.sh" fuzz_snapshot "$out/fuzz_snapshot"

cp -n "$here"/corpus/* "$out/corpus/"
cd "$out"
limit=()
[ "$seconds" != 0 ] && limit=(-max_total_time="$seconds")
./fuzz_snapshot "${limit[@]}" -max_len=20000 -rss_limit_mb=2048 -timeout=10 -dict="$here/snapshot.dict" \
  -print_final_stats=1 "$@" corpus
