#!/usr/bin/env bash
# Times the walk down one chain of nested folders (default 3,000 deep, paths past the 4,096 bytes
# of one Linux call), against `du -sb`. Each further argument is another program to time beside
# ours, such as an older build.
#
# usage: bench/walk/deep_chain.sh [DEPTH] [OTHER_PROGRAM...]
# environment: ZDS_BIN  the program to time (default: build/linux-release/src/zandor-disk-scan)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
bin="${ZDS_BIN:-$here/../../build/linux-release/src/zandor-disk-scan}"
depth="${1:-3000}"
shift || true
work="$(mktemp -d)"
trap 'rm -rf -- "$work"' EXIT

# Made relative to open folders: the full paths are too long for one call.
python3 - "$work/chain" "$depth" <<'PY'
import os, sys
top, depth = sys.argv[1], int(sys.argv[2])
os.mkdir(top)
fd = os.open(top, os.O_RDONLY)
for _ in range(depth):
    os.mkdir("d", dir_fd=fd)
    inner = os.open("d", os.O_RDONLY, dir_fd=fd)
    os.close(fd)
    fd = inner
os.close(fd)
PY

for program in "$bin" "$@" "du -sb"; do
  start=$EPOCHREALTIME
  $program "$work/chain" >/dev/null
  awk -v s="$start" -v e="$EPOCHREALTIME" -v p="$program" 'BEGIN { printf "%-60s %.2f s\n", p, e - s }'
done
