#!/usr/bin/env bash
# Builds the snapshot loader's fuzz target with clang's libFuzzer (address and undefined-behaviour
# sanitizers) outside the CMake presets, and runs it on a copy of the seed corpus in the build
# folder, so that what it finds stays out of the source tree.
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
src=$(cd "$here/../../src" && pwd)
out=${2:-$here/../../build/fuzz-snapshot}
shift $(($# < 2 ? $# : 2))
mkdir -p "$out/corpus"
out=$(cd "$out" && pwd)

clang=${CLANGXX:-clang++}
command -v "$clang" >/dev/null || { echo "SKIP: $clang not found"; exit 0; }

# The whole Linux side of the platform layer: which of its services the snapshot code reaches
# changes more often than this script would.
platform=()
for file in "$src"/platform/*.cpp; do
  case "$file" in *_win32.cpp) ;; *) platform+=("$file") ;; esac
done
"$clang" -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -fsanitize-ignorelist="$here/ubsan-ignore.txt" \
  -I"$src" "$here/fuzz_snapshot.cpp" \
  "$src"/insights/{snapshot_load,snapshot,file_map,json_text}.cpp "$src"/model/{entry_tree,text_sink}.cpp "${platform[@]}" \
  -lcrypto -lpthread -o "$out/fuzz_snapshot"

cp -n "$here"/corpus/* "$out/corpus/"
cd "$out"
limit=()
[ "$seconds" != 0 ] && limit=(-max_total_time="$seconds")
./fuzz_snapshot "${limit[@]}" -max_len=20000 -rss_limit_mb=2048 -timeout=10 -dict="$here/snapshot.dict" \
  -print_final_stats=1 "$@" corpus
