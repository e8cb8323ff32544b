#!/usr/bin/env bash
# MFT scan benchmark: builds an NTFS image of at least 200,000 files through ntfs-3g (once; it
# is kept for later runs), then measures with a warm page cache:
#   - our MFT scan of the image (mft_bench: scan_mft_volume over the image-backed volume),
#   - the plain sequential read of the MFT's bytes through the same volume (the floor), and a
#     dd of the same extents as a check on that floor,
#   - The Sleuth Kit's `fls -r -p` on the image,
#   - `du -sb` over the ntfs-3g mount of the image.
# Needs root, /dev/fuse, ntfs-3g and sleuthkit.  Usage: bench/mft/run.sh [WORK_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
work=${1:-$repo/build/bench-mft}
mkdir -p "$work"
image=$work/files-200k.img
mnt=$work/mnt
folders=1000
files=200

cleanup() { if mountpoint -q "$mnt" 2>/dev/null; then umount "$mnt" || umount -l "$mnt"; fi; }
trap cleanup EXIT

(cd "$repo" && cmake --preset linux-release >/dev/null && cmake --build --preset linux-release --target mft_bench >/dev/null)
bench=$repo/build/linux-release/bench/mft/mft_bench

bash "$here/make_image.sh" "$image" "$folders" "$files"

seconds() { /usr/bin/python3 -c 'import sys,time,subprocess
start=time.perf_counter(); subprocess.run(sys.argv[1:], check=True, stdout=subprocess.DEVNULL); print(f"{time.perf_counter()-start:.3f}")' "$@"; }

echo "== our MFT scan and the plain read of the MFT bytes (best of 7, warm)"
"$bench" "$image" 7 | tee "$work/mft_bench.txt"
scan=$(awk '/^mft_scan_seconds/ {print $2}' "$work/mft_bench.txt")
read_s=$(awk '/^plain_read_seconds/ {print $2}' "$work/mft_bench.txt")
records=$(awk '/^mft_records_in_use/ {print $2}' "$work/mft_bench.txt")

# The same with malloc handing out transparent huge pages. On a virtual machine where a page
# fault is expensive, the scan's fresh memory (record table, names, entry tree) costs more than
# its reads; this run shows what the scan costs without that.
echo "== the same, with GLIBC_TUNABLES=glibc.malloc.hugetlb=1"
GLIBC_TUNABLES=glibc.malloc.hugetlb=1 "$bench" "$image" 7 | tee "$work/mft_bench_thp.txt"
scan_thp=$(awk '/^mft_scan_seconds/ {print $2}' "$work/mft_bench_thp.txt")
read_thp=$(awk '/^plain_read_seconds/ {print $2}' "$work/mft_bench_thp.txt")

# What one run of the program pays: a single scan in a fresh process, whose memory is all new,
# where the repeated scans above reuse what the previous one freed. Median of 11 processes.
echo "== one scan per fresh process (11 processes)"
for _ in $(seq 11); do "$bench" "$image" 1 | awk '/^mft_scan_seconds/ {print $2}'; done > "$work/mft_bench_fresh.txt"
scan_fresh=$(sort -n "$work/mft_bench_fresh.txt" | sed -n 6p)
echo "mft_scan_seconds_fresh_median $scan_fresh"

echo "== dd of the MFT extents (the same floor, from outside the program)"
dd_extents() {
  awk '/^mft_extent/ {print $2, $3}' "$work/mft_bench.txt" | while read -r offset length; do
    dd if="$image" bs=1M iflag=skip_bytes,count_bytes skip="$offset" count="$length" status=none of=/dev/null
  done
}
dd_extents
dd_s=$(seconds bash -c "$(declare -f dd_extents); work='$work'; image='$image'; dd_extents")
echo "dd_seconds $dd_s"

echo "== fls -r -p (warm-up, then measured)"
fls -r -p "$image" >/dev/null
fls_s=$(seconds fls -r -p "$image")
echo "fls_seconds $fls_s"

echo "== du -sb over the ntfs-3g mount (warm-up, then measured)"
mkdir -p "$mnt"
ntfs-3g -o ro "$image" "$mnt"
du -sb "$mnt" >/dev/null
du_s=$(seconds du -sb "$mnt")
umount "$mnt"
echo "du_seconds $du_s"

/usr/bin/python3 - "$scan" "$read_s" "$dd_s" "$fls_s" "$du_s" "$records" "$scan_thp" "$read_thp" "$scan_fresh" <<'PY'
import sys
scan, read, dd, fls, du = map(float, sys.argv[1:6])
records = int(sys.argv[6])
scan_thp, read_thp, scan_fresh = map(float, sys.argv[7:10])
print()
print(f"records in use:            {records}")
print(f"MFT scan:                  {scan:.3f} s  ({records / scan:,.0f} records/s)")
print(f"plain read of MFT bytes:   {read:.3f} s  (dd: {dd:.3f} s)")
print(f"fls -r -p:                 {fls:.3f} s")
print(f"du -sb on ntfs-3g mount:   {du:.3f} s")
print(f"scan / plain read:         {scan / read:.2f}  (target <= 1.25)")
print(f"one scan, fresh process:   {scan_fresh:.3f} s median, {scan_fresh / read:.2f} x the plain read")
print(f"fls / scan:                {fls / scan:.1f}  (target >= 10)")
print(f"du / scan:                 {du / scan:.1f}")
print(f"with huge-page malloc:     scan {scan_thp:.3f} s, plain read {read_thp:.3f} s, "
      f"scan / plain read {scan_thp / read_thp:.2f}, fls / scan {fls / scan_thp:.1f}")
PY
