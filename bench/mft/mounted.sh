#!/usr/bin/env bash
# The whole program on the ntfs-3g mount point of the MFT benchmark's 200,000-file image, which
# it reads from the MFT, against `du -sb` and against our own walk of the same mount (the program
# run as an unprivileged user, who may not read the image), with a cold cache (every cache
# dropped before each run) and with a warm one.  Runs are interleaved, so a slow spell of the
# machine hits every tool alike; medians and minimums are printed.
# Needs root, /dev/fuse, ntfs-3g, setpriv.  Usage: bench/mft/mounted.sh [WORK_DIR] [RUNS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
work=${1:-$repo/build/bench-mft}
runs=${2:-5}
image=$work/files-200k.img
mkdir -p "$work"

(cd "$repo" && cmake --preset linux-release >/dev/null && cmake --build --preset linux-release --target zandor-disk-scan >/dev/null)
bash "$here/make_image.sh" "$image" 1000 200

# A folder every user can reach, holding the mount point and a copy of the program.
scratch=$(mktemp -d)
chmod 755 "$scratch"
mnt=$scratch/mnt
mkdir "$mnt"
cp "$repo/build/linux-release/src/zandor-disk-scan" "$scratch/"
chmod 600 "$image"
# Through a loop device, as a disk partition would be: an image file mounted directly is walked,
# since nothing proves which file such a mount reads.
device=$(losetup -f --show -r "$image")
trap 'mountpoint -q "$mnt" && umount "$mnt"; losetup -d "$device"; rm -rf "$scratch"' EXIT
# Read-only, as bench/mft/run.sh mounts it, so both benchmarks time the same mount. (Mounted
# read-write, a warm `du -sb` took 14.0 s here against 0.87 s read-only: the walk stays slow.)
ntfs-3g -o ro "$device" "$mnt"

ours=("$scratch/zandor-disk-scan" "$mnt")
walk=(setpriv --reuid=65534 --regid=65534 --clear-groups "$scratch/zandor-disk-scan" "$mnt")
du=(du -sb "$mnt")
grep -q "Method:      MFT" <("${ours[@]}") || { echo "the program did not read the MFT" >&2; exit 1; }
grep -q "Method:      directory walk" <("${walk[@]}") || { echo "the unprivileged run did not walk" >&2; exit 1; }

seconds() { /usr/bin/python3 -c 'import sys,time,subprocess
start=time.perf_counter(); subprocess.run(sys.argv[1:], check=True, stdout=subprocess.DEVNULL); print(f"{time.perf_counter()-start:.3f}")' "$@"; }
drop_caches() { sync; echo 3 > /proc/sys/vm/drop_caches; }

results=$scratch/times
: > "$results"
for cache in cold warm; do
  for _ in $(seq "$runs"); do
    for tool in ours walk du; do
      declare -n command=$tool
      if [ "$cache" = cold ]; then drop_caches; else "${command[@]}" >/dev/null; fi
      echo "$cache $tool $(seconds "${command[@]}")" >> "$results"
    done
  done
done

/usr/bin/python3 - "$results" <<'PY'
import statistics, sys
times = {}
for line in open(sys.argv[1]):
    cache, tool, seconds = line.split()
    times.setdefault((cache, tool), []).append(float(seconds))
names = {"ours": "ours (MFT)", "walk": "our walk", "du": "du -sb"}
targets = {"cold": 30, "warm": 5}
for cache in ("cold", "warm"):
    print(f"== {cache} cache")
    for tool in ("ours", "walk", "du"):
        t = times[(cache, tool)]
        print(f"{names[tool]:12} median {statistics.median(t):.3f} s  min {min(t):.3f} s")
    ours = statistics.median(times[(cache, "ours")])
    du = statistics.median(times[(cache, "du")])
    walk = statistics.median(times[(cache, "walk")])
    verdict = "met" if du / ours >= targets[cache] else "MISSED"
    print(f"du -sb / ours {du / ours:.1f} (target {targets[cache]}: {verdict}), our walk / ours {walk / ours:.1f}")
PY
