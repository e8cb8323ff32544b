#!/usr/bin/env bash
# Builds the MFT fuzz target with clang's libFuzzer (address and undefined-behaviour sanitizers)
# in the fuzzers' own clang tree (tests/fuzz/build-target.sh), makes a seed corpus from a small
# real NTFS image, and runs it briefly. Usage: run-fuzzer.sh [SECONDS] [BUILD_DIR]
set -euo pipefail
seconds=${1:-30}
here=$(cd "$(dirname "$0")" && pwd)
out=${2:-$here/../../build/fuzz-mft}
mkdir -p "$out/corpus"
out=$(cd "$out" && pwd)

"$here/../fuzz/build-target.sh" fuzz_mft "$out/fuzz_mft"

# Seed: the first clusters of an 8 MiB image, made by mkntfs and filled through ntfs-3g when
# this machine can (root and /dev/fuse); an empty formatted volume otherwise.
seed="$out/corpus/seed-image"
mkntfs_bin=$(command -v mkntfs || echo /usr/sbin/mkntfs)
if [ ! -s "$seed" ] && [ -x "$mkntfs_bin" ]; then
  work=$(mktemp -d)
  mnt="$work/mnt"
  mkdir "$mnt"
  cleanup() { mountpoint -q "$mnt" && umount "$mnt"; rm -rf "$work"; }
  trap cleanup EXIT
  truncate -s 8M "$work/seed.img"
  "$mkntfs_bin" -F -Q "$work/seed.img" >/dev/null 2>&1
  if [ "$(id -u)" = 0 ] && [ -e /dev/fuse ] && command -v ntfs-3g >/dev/null 2>&1 &&
     ntfs-3g -o streams_interface=windows "$work/seed.img" "$mnt"; then
    mkdir -p "$mnt/dir/sub"
    echo hello > "$mnt/dir/file.txt"
    ln "$mnt/dir/file.txt" "$mnt/dir/sub/link.txt"
    echo stream > "$mnt/dir/file.txt:ads"
    for i in $(seq 1 30); do echo "$i" > "$mnt/dir/sub/f$i"; done
    for i in $(seq 1 12); do ln "$mnt/dir/sub/f1" "$mnt/dir/sub/many-names-$i-$(printf 'x%.0s' $(seq 1 100))"; done
    head -c 100000 /dev/urandom > "$mnt/big.bin"
    umount "$mnt"
  fi
  # The boot sector, the MFT's bitmap and the MFT itself lie in the first 31 clusters.
  head -c $((40 * 4096)) "$work/seed.img" > "$seed"
fi

cd "$out"
./fuzz_mft -max_total_time="$seconds" -max_len=$((64 * 4096)) -rss_limit_mb=2048 -timeout=10 \
  -print_final_stats=1 corpus
