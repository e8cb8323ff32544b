#!/usr/bin/env python3
"""Builds the folder tree the walk benchmark scans.

The same seed always gives the same tree: same folders, same names, same sizes, so figures from
different days and machines compare. Files are sparse (only their length is set), which keeps the
tree a few tens of megabytes of metadata on disk however large its apparent size, and lets it be
written in seconds. Every tool we compare reads lengths from the metadata, so sparseness does not
change what they do.

Shape, chosen to look like a real disk rather than a regular grid:
- folders form a random recursive tree (each new folder goes under a random earlier one), which
  gives a few wide folders near the top and a typical depth around ten;
- files are spread over folders by heavy-tailed weights, so most folders hold a handful of files
  and a few hold thousands, and some hold none;
- file lengths follow a log-normal law (median a few KiB, a long tail up to gigabytes);
- names vary in length, and about one in twenty has non-ASCII characters.

Usage: make_tree.py ROOT [--folders N] [--files N] [--seed N]
Prints the counts of what it made (folders include ROOT itself).
"""

import argparse
import math
import os
import random
import sys

MAX_DEPTH = 16
NAME_CHARS = "abcdefghijklmnopqrstuvwxyz0123456789_-"
NON_ASCII_PARTS = ["é", "ü", "ø", "ß", "Ω", "日本", "résumé", "ñ"]
EXTENSIONS = ["", ".txt", ".jpg", ".dat", ".log", ".json", ".cpp", ".h", ".mp4", ".pdf", ".gz"]
MAX_SIZE = 8 << 30


def make_name(rng, taken):
    while True:
        length = rng.choice((3, 5, 6, 8, 8, 10, 12, 14, 18, 24, 40))
        name = "".join(rng.choice(NAME_CHARS) for _ in range(length))
        if rng.random() < 0.05:
            name = rng.choice(NON_ASCII_PARTS) + name
        if name not in taken:
            taken.add(name)
            return name


def file_size(rng):
    # Log-normal around e^8 (about 3 KiB); one file in a few hundred is tens of megabytes or more.
    if rng.random() < 0.03:
        return 0
    return min(MAX_SIZE, int(math.exp(rng.gauss(8.0, 3.0))))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("root")
    parser.add_argument("--folders", type=int, default=20_000, help="folders, the root included")
    parser.add_argument("--files", type=int, default=200_000)
    parser.add_argument("--seed", type=int, default=20_240_601)
    args = parser.parse_args()

    rng = random.Random(args.seed)
    os.makedirs(args.root, exist_ok=False)

    # Folder i has parent[i] < i, so creating them in index order always finds the parent made.
    parent = [-1]
    depth = [0]
    names = [args.root]
    taken_per_folder = [set()]
    for i in range(1, args.folders):
        while True:
            p = rng.randrange(i)
            if depth[p] < MAX_DEPTH:
                break
        parent.append(p)
        depth.append(depth[p] + 1)
        names.append(make_name(rng, taken_per_folder[p]))
        taken_per_folder.append(set())

    paths = [args.root]
    for i in range(1, args.folders):
        paths.append(os.path.join(paths[parent[i]], names[i]))
        os.mkdir(paths[i])

    # Pareto weights give the heavy tail of files per folder.
    weights = [rng.paretovariate(1.1) for _ in range(args.folders)]
    homes = rng.choices(range(args.folders), weights=weights, k=args.files)
    homes.sort()

    flags = os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC
    total_bytes = 0
    current = -1
    dir_fd = -1
    try:
        for home in homes:
            if home != current:
                if dir_fd >= 0:
                    os.close(dir_fd)
                dir_fd = os.open(paths[home], os.O_RDONLY | os.O_DIRECTORY)
                current = home
            name = make_name(rng, taken_per_folder[home]) + rng.choice(EXTENSIONS)
            size = file_size(rng)
            fd = os.open(name, flags, 0o644, dir_fd=dir_fd)
            if size:
                os.ftruncate(fd, size)
            os.close(fd)
            total_bytes += size
    finally:
        if dir_fd >= 0:
            os.close(dir_fd)

    print(f"folders {args.folders} files {args.files} bytes {total_bytes} max_depth {max(depth)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
