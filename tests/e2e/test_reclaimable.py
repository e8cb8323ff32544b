"""End-to-end tests of --reclaimable: one tree holding every rule that can be built here and a
decoy for each, scanned at the root of a volume (a tmpfs on Linux, a mapped drive under Wine).
The matched set and each size are checked against du, the decoys never match, and every file of
the tree is byte for byte what it was before the run."""
import contextlib
import hashlib
import json
import os
import subprocess
import time
from pathlib import Path

import pytest

from conftest import RUNNER, WINDOWS, native, run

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


@contextlib.contextmanager
def volume_root(tmp_path: Path):
    """The tree's folder and how the program names it: a tmpfs's root on Linux, drive Q: mapped
    to a folder under Wine."""
    folder = tmp_path / "volume"
    folder.mkdir()
    if WINDOWS:
        prefix = os.environ.get("WINEPREFIX") or str(Path(RUNNER).resolve().parent.parent / "build/windows/wineprefix")
        drive = Path(prefix) / "dosdevices" / "q:"
        drive.parent.mkdir(parents=True, exist_ok=True)
        if drive.is_symlink():
            drive.unlink()
        drive.symlink_to(folder)
        try:
            yield folder, "Q:\\"
        finally:
            drive.unlink()
    else:
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=16m", "reclaim-test", str(folder)], check=True)
        try:
            yield folder, str(folder)
        finally:
            subprocess.run(["umount", str(folder)], check=True)


def test_every_rule_matches_what_du_counts_and_no_decoy_and_nothing_changes(tmp_path):
    with volume_root(tmp_path) as (root, typed):
        build_tree(root)
        before = file_hashes(root)
        report = tmp_path / "report.json"
        outcome = run(typed, "--reclaimable", "--duplicates", "--no-progress", "--top", "3",
                      "--json", native(report))
        assert outcome.status == 0, outcome
        assert file_hashes(root) == before

        expected = dict(COMMON, **(WINDOWS_ONLY if WINDOWS else LINUX))
        sep = "\\" if WINDOWS else "/"
        prefix = typed if typed.endswith(sep) else typed + sep
        found = json.loads(report.read_text(encoding="utf-8"))["reclaimable"]
        rows = {row["path"][len(prefix):].replace("\\", "/"): row for row in found["folders"]}
        assert sorted(rows) == sorted(expected)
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

        # The evidence a user checks by hand: the marker's path, or the rule's fixed location.
        assert rows["proj/node_modules"]["evidence"] == prefix + sep.join(["proj", "package.json"])
        assert rows["cache"]["evidence"] == prefix + sep.join(["cache", "CACHEDIR.TAG"])
        assert rows["dup/copies"]["evidence"] == prefix + sep.join(["dup", "a.bin"])

        # The console block: the total, a line per rule, and the largest three.
        console = run(typed, "--reclaimable", "--no-progress", "--top", "3")
        assert console.status == 0, console
        block = console.stdout[console.stdout.index("\nReclaimable (report only, nothing was deleted):\n"):]
        lines = block.splitlines()
        assert lines[2].startswith("Total:  ")
        assert [line.split()[0] for line in lines[3:10]] == [
            "cache-tag", "trash", "build-output", "package-cache", "temp", "old-windows", "duplicate-copies"]
        assert lines[9].endswith("(with --duplicates)")
        assert lines[11] == "Largest reclaimable folders:"
        assert len(lines) == 15
        assert file_hashes(root) == before


def test_nothing_is_said_without_the_option(tmp_path):
    (tmp_path / "p" / "node_modules").mkdir(parents=True)
    (tmp_path / "p" / "package.json").write_text("{}")
    outcome = run(native(tmp_path), "--no-progress", "--json", "-")
    assert outcome.status == 0, outcome
    assert "reclaimable" not in json.loads(outcome.stdout)
    plain = run(native(tmp_path), "--no-progress")
    assert "Reclaimable" not in plain.stdout
