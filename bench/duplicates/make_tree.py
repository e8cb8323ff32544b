#!/usr/bin/env python3
"""Builds the folder tree the duplicate benchmark searches.

Unlike the walk benchmark's tree, every byte is real: a duplicate finder reads contents, so the
files cannot be sparse. The same seed always gives the same tree (folders, names, sizes, bytes),
so figures from different days and machines compare.

What is in it, chosen to look like a real disk that has collected copies:
- original files with heavy-tailed sizes: log-normal (median about 6 KiB) for most, and a few
  large ones (tens to hundreds of MiB) until the tree holds the asked-for bytes; about one file in
  a hundred is empty;
- copies, a fifth of all files: originals picked at random (some several times) and copied into
  other folders under other names;
- variants: files of exactly an original's size that differ from it in one byte, at the start, at
  the end or somewhere in between, so that size alone, or a look at the first or last block, is
  not enough to tell them apart; small originals also share sizes by chance, as on a real disk;
- a few hard links: further names of originals and copies, which are one file and no duplicate;
- folders as a random recursive tree, files spread over them by heavy-tailed weights.

Contents are windows at random offsets into a 64 MiB random pool, so different files differ
everywhere, as real files do, and the tree is written at disk speed rather than at the speed of
a random generator.

Usage: make_tree.py ROOT [--files N] [--bytes N] [--seed N]
Prints the counts of what it made.
"""

import argparse
import math
import os
import random
import sys

POOL_BYTES = 64 << 20
MAX_WINDOW = 4 << 20
FOLDERS_PER_FILE = 1 / 40
MAX_DEPTH = 8
COPY_SHARE = 0.20
VARIANT_SHARE = 0.06
HARD_LINKS = 50
EMPTY_SHARE = 0.01
NAME_CHARS = "abcdefghijklmnopqrstuvwxyz0123456789_-"
EXTENSIONS = ["", ".txt", ".jpg", ".png", ".dat", ".log", ".json", ".so", ".mp4", ".pdf", ".gz", ".iso"]


def make_name(rng, taken):
    while True:
        length = rng.choice((3, 5, 6, 8, 8, 10, 12, 16, 24))
        name = "".join(rng.choice(NAME_CHARS) for _ in range(length)) + rng.choice(EXTENSIONS)
        if name not in taken:
            taken.add(name)
            return name


def small_size(rng):
    if rng.random() < EMPTY_SHARE:
        return 0
    return min(64 << 20, int(math.exp(rng.gauss(math.log(6000), 2.2))))


def make_pool(seed):
    rng = random.Random(seed)
    return b"".join(rng.randbytes(1 << 20) for _ in range(POOL_BYTES >> 20))


def write_content(path, pool, seed, size, flip_at=None):
    """Writes `size` bytes made from `seed`; the byte at `flip_at`, if any, inverted."""
    rng = random.Random(seed)
    done = 0
    with open(path, "wb") as out:
        while done < size:
            count = min(size - done, rng.randrange(1, MAX_WINDOW + 1))
            offset = rng.randrange(0, POOL_BYTES - count + 1)
            window = pool[offset:offset + count]
            if flip_at is not None and done <= flip_at < done + count:
                window = bytearray(window)
                window[flip_at - done] ^= 0xFF
            out.write(window)
            done += count


def make_folders(rng, root, count):
    folders = [(root, 0)]
    names = {root: set()}
    for _ in range(count - 1):
        parent, depth = rng.choice(folders)
        if depth >= MAX_DEPTH:
            parent, depth = folders[0]
        path = os.path.join(parent, make_name(rng, names[parent]))
        os.mkdir(path)
        names[path] = set()
        folders.append((path, depth + 1))
    return [f for f, _ in folders], names


def plan_sizes(rng, originals, target_bytes):
    sizes = [small_size(rng) for _ in range(originals)]
    # Copies and variants repeat sizes of originals, about a quarter more bytes on top; large
    # originals are added until the whole tree reaches the target.
    while sum(sizes) * (1 + COPY_SHARE + VARIANT_SHARE) < target_bytes:
        sizes[rng.randrange(originals)] = rng.randrange(16 << 20, 256 << 20)
    return sizes


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("root")
    parser.add_argument("--files", type=int, default=25_000, help="files, hard-link names not counted")
    parser.add_argument("--bytes", type=int, default=2_400_000_000, help="about this many bytes in all")
    parser.add_argument("--seed", type=int, default=20_240_601)
    args = parser.parse_args()

    rng = random.Random(args.seed)
    copies = int(args.files * COPY_SHARE)
    variants = int(args.files * VARIANT_SHARE)
    originals = args.files - copies - variants
    os.makedirs(args.root)
    folders, taken = make_folders(rng, args.root, max(2, int(args.files * FOLDERS_PER_FILE)))
    weights = [rng.paretovariate(1.2) for _ in folders]
    sizes = plan_sizes(rng, originals, args.bytes)
    pool = make_pool(args.seed)

    def place():
        folder = rng.choices(folders, weights)[0]
        return os.path.join(folder, make_name(rng, taken[folder]))

    # (seed, size, flip position or None): one entry per file to write.
    files = [(rng.getrandbits(64), size, None) for size in sizes]
    for _ in range(copies):
        files.append(files[rng.randrange(originals)])
    for _ in range(variants):
        seed, size, _ = files[rng.randrange(originals)]
        while size < 2:
            seed, size, _ = files[rng.randrange(originals)]
        where = rng.choice(("first", "last", "inside", "inside"))
        flip = {"first": 0, "last": size - 1, "inside": rng.randrange(size)}[where]
        files.append((seed, size, flip))
    rng.shuffle(files)

    written = []
    total = 0
    for seed, size, flip in files:
        path = place()
        write_content(path, pool, seed, size, flip)
        written.append(path)
        total += size
    for _ in range(HARD_LINKS):
        os.link(rng.choice(written), place())

    print(f"{len(written)} files ({copies} copies, {variants} same-size variants), {HARD_LINKS} hard links, "
          f"{len(folders)} folders, {total} bytes")


if __name__ == "__main__":
    sys.exit(main())
