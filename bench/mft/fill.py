"""Fills a mounted NTFS volume with FOLDERS x FILES small files (plus a few hard links), the way
a real system drive looks to the MFT: many records, most of them small files."""
import os
import sys

root, folders, files = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
payload = [b"x" * (i % 300) for i in range(files)]
for d in range(folders):
    folder = os.path.join(root, f"dir{d // 100:02d}", f"sub{d:04d}")
    os.makedirs(folder)
    for i in range(files):
        fd = os.open(os.path.join(folder, f"file-{i:04d}.dat"), os.O_WRONLY | os.O_CREAT, 0o644)
        os.write(fd, payload[i])
        os.close(fd)
    os.link(os.path.join(folder, "file-0000.dat"), os.path.join(folder, "hard-link.dat"))
