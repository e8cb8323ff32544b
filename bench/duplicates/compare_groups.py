#!/usr/bin/env python3
"""Checks that our duplicate groups are the groups jdupes found.

Usage: compare_groups.py OUR_OUTPUT JDUPES_OUTPUT

Our output holds the duplicate block ("Duplicate groups: G ...", then G groups, each a size line
and its paths indented by two spaces), possibly followed by the console report. jdupes prints
each group as its paths, one a line, with a blank line after each group.

The two tools may keep different names of a hard-linked file, so a group is compared as the set
of files it names (device and inode), not as paths. Prints the count of groups and files, or the
first differences, and exits 1 when the groups differ.
"""

import os
import sys


def our_groups(path):
    with open(path, encoding="utf-8", errors="surrogateescape") as f:
        lines = f.read().split("\n")
    start = next(i for i, line in enumerate(lines) if line.startswith("Duplicate groups: "))
    count = int(lines[start].split()[2])
    groups, at = [], start + 1
    for _ in range(count):
        files = int(lines[at].split(" ")[-2])  # "<size> bytes × <files> files"
        groups.append([line[2:] for line in lines[at + 1:at + 1 + files]])
        at += 1 + files
    return groups


def jdupes_groups(path):
    with open(path, encoding="utf-8", errors="surrogateescape") as f:
        blocks = f.read().split("\n\n")
    return [[line for line in block.split("\n") if line] for block in blocks if block.strip()]


def as_files(groups):
    keyed = set()
    for paths in groups:
        files = frozenset((st.st_dev, st.st_ino) for st in map(os.lstat, paths))
        if len(files) >= 2:
            keyed.add(files)
    return keyed


def main():
    ours = as_files(our_groups(sys.argv[1]))
    theirs = as_files(jdupes_groups(sys.argv[2]))
    if ours == theirs:
        print(f"groups equal: {len(ours)} groups, {sum(len(g) for g in ours)} files")
        return 0
    print(f"groups DIFFER: {len(ours - theirs)} only ours, {len(theirs - ours)} only jdupes'")
    for name, extra in (("only ours", ours - theirs), ("only jdupes'", theirs - ours)):
        for group in list(extra)[:3]:
            print(f"  {name}: {sorted(group)}")
    return 1


if __name__ == "__main__":
    sys.exit(main())
