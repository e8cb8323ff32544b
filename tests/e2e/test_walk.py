"""End-to-end tests of the directory walk on trees that break naive walks: folders that can be
listed but not entered, trees deep enough to exhaust small stacks or the length of one path,
and names that the system's own path clean-up or a lossy conversion would confuse with others."""
import json
import os
import shutil
import subprocess
import tempfile
from pathlib import Path

import pytest

from conftest import SEP, WINDOWS, command, make_chain, make_files, native, run, run_unprivileged

linux_only = pytest.mark.other_build(WINDOWS, reason="Linux file-system behaviour")

INCOMPLETE = "Scan is incomplete or contains unreadable folders. Rescan an accessible folder first."


def remove_chain(top, names):
    """Removes a chain made by make_chain, from its deepest folder up: the usual recursive removal
    runs out of recursion on 10,000 levels."""
    fds = [os.open(top, os.O_RDONLY)]
    for name in names[:-1]:
        fds.append(os.open(name, os.O_RDONLY, dir_fd=fds[-1]))
    for name, fd in zip(reversed(names), reversed(fds)):
        for entry in os.listdir(fd):
            if entry != name:
                os.unlink(entry, dir_fd=fd)
        os.rmdir(name, dir_fd=fd)
        os.close(fd)


@linux_only
def test_folder_that_can_be_listed_but_not_entered_is_unreadable():
    # Below a base folder every user may enter (the test's own temporary folder is private).
    base = Path(tempfile.mkdtemp(prefix="zds-"))
    root = base / "scan"
    make_files(root, {"open/a": 5, "listable/file": 1000, "listable/sub/deep": 7})
    base.chmod(0o777)
    for folder in [root, root / "open"]:
        folder.chmod(0o755)
    # Read but no search permission: its names can be listed, none of them queried.
    (root / "listable" / "sub").chmod(0o644)
    (root / "listable").chmod(0o644)
    try:
        outcome = run_unprivileged(base, str(root), "--top", "1")
        assert outcome.status == 0, outcome
        assert "\nUnreadable:  1 folder (try running as root)\n" in outcome.stdout
        snapshot = run_unprivileged(base, str(root), "--snapshot", str(base / "s.json"))
        assert (snapshot.status, snapshot.stderr) == (
            1, f"{INCOMPLETE} First unreadable folder: {root / 'listable'}\n"), snapshot
        assert not (base / "s.json").exists()
    finally:
        (root / "listable").chmod(0o755)
        (root / "listable" / "sub").chmod(0o755)
        shutil.rmtree(base)


def test_deep_trees_scan_with_small_worker_stacks(tmp_path, request):
    # A chain 10,000 folders deep, and 200 chains 300 deep: far more waiting folders than a task
    # pool keeps, and far deeper than a small stack could recurse. Under Wine, whose every call
    # resolves the whole path component by component on the host, smaller trees keep the test
    # quick: there it shows that deep trees are walked whole, while the bound on stack use, which
    # is the same code on both systems, is shown on Linux.
    depth, chains, chain_depth = (1_000, 150, 100) if WINDOWS else (10_000, 200, 300)
    # On Linux the 70,000 folders live in memory: a disk's journal takes half a minute to remove
    # them again, a tmpfs a second.
    if not WINDOWS and os.path.isdir("/dev/shm"):
        tmp_path = Path(tempfile.mkdtemp(prefix="zds-deep-", dir="/dev/shm"))
        request.addfinalizer(lambda: subprocess.run(["rm", "-rf", "--", str(tmp_path)], check=True))
    deep = tmp_path / "deep"
    deep.mkdir()
    make_chain(deep, ["d"] * depth)
    wide = tmp_path / "wide"
    wide.mkdir()
    for chain in range(chains):
        make_chain(wide, [f"c{chain}"] + ["e"] * (chain_depth - 1), {"f": 3})
    env = dict(os.environ, OMP_STACKSIZE="64K", OMP_NUM_THREADS="2")
    request.addfinalizer(lambda: remove_chain(deep, ["d"] * depth))
    for folder, folders in [(deep, depth + 1), (wide, 1 + chains * chain_depth)]:
        completed = subprocess.run(command([native(folder), "--top", "1"]), env=env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)
        assert completed.returncode == 0, completed
        stdout = completed.stdout.decode()
        assert f"\nFolders:     {folders}\n" in stdout
        assert "Unreadable" not in stdout
    assert f"\nTotal size:  {3 * chains} B\nFiles:       {chains}\n" in stdout


@linux_only
@pytest.mark.skipif(shutil.which("strace") is None, reason="strace is needed to count the opens")
def test_each_folder_of_a_deep_chain_is_opened_once(tmp_path):
    # 300 folders with 50-byte names: most paths exceed the 4,096 bytes of one call, and opening
    # them from the top each time would cost some 40,000 opens.
    make_chain(tmp_path, ["n" * 50] * 300)
    trace = tmp_path.parent / (tmp_path.name + ".trace")
    # The leak checker of a sanitized build cannot run under a tracer.
    env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")
    completed = subprocess.run(["strace", "-f", "-qq", "-e", "trace=open,openat", "-o", str(trace),
                                *command([str(tmp_path)])], env=env, stdin=subprocess.DEVNULL, capture_output=True,
                               timeout=300)
    if completed.returncode != 0 and completed.stderr.startswith(b"strace: "):
        pytest.skip(f"tracing is not permitted here: {completed.stderr.decode().strip()}")
    assert completed.returncode == 0, completed
    opens = trace.read_text().count(" = ")
    trace.unlink()
    assert opens < 300 + 100, f"{opens} opens for 300 folders"


def test_typed_paths_longer_than_one_call_are_accepted(tmp_path):
    # Over 260 characters for Windows; over the 4,096-byte limit of one Linux call on Linux.
    length = 300 if WINDOWS else 4400
    count = (length - len(str(tmp_path))) // 61 + 1
    leaf = make_chain(tmp_path, ["d" * 60] * count, {"leaf.bin": 4321})
    # Wine's final-path call answers at most 260 characters, so the snapshot (which names the
    # folder by its canonical path) is tried on Linux only.
    snapshot = [] if WINDOWS else ["--snapshot", str(tmp_path / "s.json")]
    outcome = run(native(leaf), "--top", "1", *snapshot)
    assert outcome.status == 0, outcome
    assert f"Path:        {native(leaf)}\n" in outcome.stdout
    assert f"\n    4.2 KB  100.0%      {native(leaf)}{SEP}leaf.bin\n" in outcome.stdout
    if snapshot:
        root = json.loads((tmp_path / "s.json").read_text(encoding="utf-8"))["root"]
        assert root.endswith(SEP.join(["d" * 60] * count))


def test_names_ending_in_a_dot_or_a_space_are_their_own_files(tmp_path):
    # Made on the host side (as WSL, Samba and macOS clients make them): Windows' clean-up of an
    # ordinary path would turn "x." into "x" and "p " into "p".
    root = tmp_path / "scan"
    make_files(root, {"x./a": 10, "x/b": 20, "p ": 0, "p": 0, "copy": 0})
    (root / "p ").write_bytes(b"A" * 100)
    (root / "p").write_bytes(b"B" * 100)
    (root / "copy").write_bytes(b"A" * 100)
    outcome = run(native(root), "--duplicates")
    assert outcome.status == 0, outcome
    r = native(root)
    assert f"      10 B    3.0%  DIR {r}{SEP}x.\n" in outcome.stdout
    assert f"      20 B    6.1%  DIR {r}{SEP}x\n" in outcome.stdout
    block = outcome.stdout.split("Path:        ", 1)[0].splitlines()
    assert block[0] == "Duplicate groups: 1 · skipped: 0 · hard links skipped: 0"
    assert block[1] == "100 bytes × 2 files"
    assert sorted(block[2:]) == sorted([f"  {r}{SEP}p ", f"  {r}{SEP}copy"])


@linux_only
def test_files_whose_names_are_not_utf8_are_read_through_their_real_names(tmp_path):
    root = tmp_path / "scan"
    root.mkdir()
    raw = os.fsencode(str(root))
    # "bad\xff" is shown as "bad\ufffd"; a file that really has that spelling holds other bytes.
    with open(raw + b"/bad\xff", "wb") as f:
        f.write(b"A" * 100)
    (root / "bad\ufffd").write_bytes(b"B" * 100)
    (root / "copy").write_bytes(b"A" * 100)
    outcome = run(str(root), "--duplicates")
    assert outcome.status == 0, outcome
    block = outcome.stdout.split("Path:        ", 1)[0].splitlines()
    assert block[:2] == ["Duplicate groups: 1 · skipped: 0 · hard links skipped: 0", "100 bytes × 2 files"]
    # The group is the file of A bytes and its copy, not the file of B, each by its real name.
    assert sorted(block[2:]) == sorted([f"  {root}/" + os.fsdecode(b"bad\xff"), f"  {root}/copy"])
