"""The tree that the --reclaimable tests scan on every path (the Linux walk, Windows under Wine,
an NTFS volume read through its MFT): every rule that can be built on Linux with a decoy for each,
and the check of a report against du."""
import hashlib
import os
import subprocess
import time
from pathlib import Path

DAY = 86_400
SIGNATURE = b"Signature: 8a477f597d28d172789f06886806bc55"

# Every file: its path, its size and how many days ago it was last written. Contents are random,
# so that no two files are duplicates unless the tree says so.
FILES = [
    # build-output, with a tagged cache nested inside it that is not counted again
    ("proj/package.json", 30, 0),
    ("proj/node_modules/a.js", 3000, 0),
    ("proj/node_modules/.cache/blob", 1100, 0),
    ("rs/Cargo.toml", 40, 0),
    ("rs/target/debug/app", 5000, 0),
    ("cm/CMakeCache.txt", 700, 0),
    ("cm/main.o", 900, 0),
    ("py/__pycache__/m.pyc", 333, 0),
    # cache-tag; a tag of another signature is a decoy
    ("cache/data", 4000, 0),
    ("badtag/data", 4100, 0),
    # decoys: the names of build outputs without their project files, a folder named Downloads
    ("lone/node_modules/x.js", 600, 0),
    ("lone/target/y", 610, 0),
    ("Downloads/big.iso", 9000, 400),
    # duplicate-copies: the copy later in path order can go
    ("dup/a.bin", 1234, 0),
    # Linux's places: a volume's trash, old files in tmp and var/tmp, apt's .deb files
    (".Trash-0/files/gone.txt", 800, 0),
    ("tmp/old", 1500, 11),
    ("tmp/sub/older", 1600, 40),
    ("tmp/yesterday", 1700, 1),
    ("var/tmp/month", 1800, 31),
    ("var/tmp/week", 1900, 8),
    ("var/cache/apt/archives/pkg.deb", 2000, 0),
    ("var/cache/apt/archives/lock", 0, 0),
    # Windows's places, spelt in other cases than Windows spells them
    ("$RECYCLE.BIN/S-1-5-21/$RABC.doc", 2100, 0),
    ("windows.old/WINDOWS/x.dll", 2200, 0),
    ("WINDOWS/temp/old.tmp", 2300, 8),
    ("WINDOWS/temp/new.tmp", 2400, 1),
    ("WINDOWS/SoftwareDistribution/DOWNLOAD/kb.cab", 2500, 0),
    ("users/ann/APPDATA/local/TEMP/t.tmp", 2600, 9),
]
TAGS = ["proj/node_modules/.cache", "cache", "rs/target"]

# What matches, by the folder listed: its rule, and the files (None: all of the folder) it counts.
COMMON = {
    "proj/node_modules": ("build-output", None),
    "rs/target": ("cache-tag", None),  # cargo tags its output: the first rule that names it wins
    "cm": ("build-output", None),
    "py/__pycache__": ("build-output", None),
    "cache": ("cache-tag", None),
    "dup/copies": ("duplicate-copies", ["dup/copies/a.bin"]),
}
LINUX = {
    ".Trash-0": ("trash", None),
    "tmp": ("temp", ["tmp/old", "tmp/sub/older"]),
    "var/tmp": ("temp", ["var/tmp/month"]),
    "var/cache/apt/archives": ("package-cache", ["var/cache/apt/archives/pkg.deb"]),
}
WINDOWS_ONLY = {
    "$RECYCLE.BIN": ("trash", None),
    "windows.old": ("old-windows", None),
    "WINDOWS/temp": ("temp", ["WINDOWS/temp/old.tmp"]),
    "WINDOWS/SoftwareDistribution/DOWNLOAD": ("package-cache", None),
    "users/ann/APPDATA/local/TEMP": ("temp", ["users/ann/APPDATA/local/TEMP/t.tmp"]),
}


def build_tree(root: Path):
    now = time.time()
    for path, size, age in FILES:
        file = root / path
        file.parent.mkdir(parents=True, exist_ok=True)
        file.write_bytes(os.urandom(size))
        os.utime(file, (now - age * DAY, now - age * DAY))
    for folder in TAGS:
        (root / folder / "CACHEDIR.TAG").write_bytes(SIGNATURE + b"\n# " + folder.encode() + b"\n")
    (root / "badtag" / "CACHEDIR.TAG").write_bytes(SIGNATURE[:-1] + b"6\n")
    (root / "dup" / "copies").mkdir()
    (root / "dup" / "copies" / "a.bin").write_bytes((root / "dup" / "a.bin").read_bytes())


def file_hashes(root: Path) -> dict:
    hashes = {}
    for folder, _, names in os.walk(root):
        for name in names:
            path = Path(folder) / name
            hashes[str(path.relative_to(root))] = hashlib.sha256(path.read_bytes()).hexdigest()
    return hashes


def du_files_bytes(folder: Path) -> int:
    """The bytes of the files below a folder: du's apparent size less the folders' own sizes."""
    total = int(subprocess.run(["du", "-sb", str(folder)], check=True, capture_output=True,
                               text=True).stdout.split("\t")[0])
    own = subprocess.run(["find", str(folder), "-type", "d", "-printf", "%s\\n"], check=True, capture_output=True,
                         text=True).stdout.split()
    return total - sum(int(size) for size in own)


def check_matches(root: Path, prefix: str, sep: str, found: dict, expected: dict):
    """The report's "reclaimable" member against the tree: the matched folders are `expected`
    (folder -> rule, matched files or None for all), each sized as du sizes it, and the totals
    add up. `prefix` is the root as the report's paths begin, `sep` the report's separator."""
    rows = {row["path"][len(prefix):].replace(sep, "/"): row for row in found["folders"]}
    assert sorted(rows) == sorted(expected), sorted(rows)
    for folder, (rule, files) in expected.items():
        row = rows[folder]
        if files is None:
            size = du_files_bytes(root / folder)
            count = sum(len(names) for _, _, names in os.walk(root / folder))
        else:
            size = sum((root / f).stat().st_size for f in files)
            count = len(files)
        assert (row["rule"], row["bytes"], row["files"]) == (rule, size, count), folder
    assert found["bytes"] == sum(row["bytes"] for row in rows.values())
    for rule in found["rules"]:
        mine = [row for row in rows.values() if row["rule"] == rule["rule"]]
        assert rule["bytes"] == sum(row["bytes"] for row in mine), rule
        assert rule["folders"] == len(mine), rule
    # The evidence a user checks by hand: the marker's path, or the copy that stays.
    assert rows["proj/node_modules"]["evidence"] == prefix + sep.join(["proj", "package.json"])
    assert rows["cache"]["evidence"] == prefix + sep.join(["cache", "CACHEDIR.TAG"])
    if "dup/copies" in expected:
        assert rows["dup/copies"]["evidence"] == prefix + sep.join(["dup", "a.bin"])
