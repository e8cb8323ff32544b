#!/usr/bin/env bash
# Builds the MFT benchmarks' NTFS image once, through ntfs-3g, and keeps it for later runs (a
# marker file beside it says it is complete).  Usage: make_image.sh IMAGE FOLDERS FILES_PER_FOLDER
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
image=$1 folders=$2 files=$3
[ -s "$image.done" ] && exit 0
mnt=$(mktemp -d)
trap 'mountpoint -q "$mnt" && umount "$mnt"; rmdir "$mnt"' EXIT
echo "building $image: $folders folders x $files files through ntfs-3g (a few minutes)"
rm -f "$image"
truncate -s 2G "$image"
"$(command -v mkntfs || echo /usr/sbin/mkntfs)" -F -Q "$image" >/dev/null 2>&1
ntfs-3g "$image" "$mnt"
/usr/bin/python3 "$here/fill.py" "$mnt" "$folders" "$files"
umount "$mnt"
echo ok > "$image.done"
