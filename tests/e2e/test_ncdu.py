"""End-to-end tests of --ncdu: the export that ncdu and gdu import.

The file is checked as JSON on both targets, and on Linux by the real programs: ncdu must import
it and export the same tree again, its own scan of the fixture must agree on every name and
size, and gdu must show the same sizes for the items at the top. CI installs ncdu and gdu; a
developer machine without them skips those checks."""
import json
import os
import re
import shutil
import stat
import subprocess
import time
from pathlib import Path

import pytest

from conftest import UNPRIVILEGED, WINDOWS, make_files, native, run, run_unprivileged

SOURCE_DIR = Path(__file__).resolve().parents[2]


def load(path: Path):
    # Names that are not UTF-8 are written as their bytes, as ncdu does; keep them as bytes.
    return json.loads(path.read_bytes().decode("utf-8", "surrogateescape"))


def entries(directory, path=()):
    """{path below the root: (folder?, asize, dsize, read_error)} of an ncdu directory array."""
    info, children = directory[0], directory[1:]
    found = {path: (True, info.get("asize", 0), info.get("dsize", 0), info.get("read_error", False))}
    for child in children:
        if isinstance(child, list):
            found.update(entries(child, path + (child[0]["name"],)))
        else:
            found[path + (child["name"],)] = (False, child.get("asize", 0), child.get("dsize", 0),
                                              child.get("read_error", False))
    return found


def on_disk(path) -> int:
    """The space a file or folder takes, as the program's listing sees it: Wine gives folders no
    allocation of their own."""
    st = os.lstat(path)
    return 0 if WINDOWS and stat.S_ISDIR(st.st_mode) else st.st_blocks * 512


def test_export_of_a_known_tree(tmp_path):
    root = tmp_path / "data"
    make_files(root, {"docs/a.txt": 100, "docs/deeper/b": 3, "é 😀": 7, "empty": None})
    before = int(time.time())
    outcome = run(native(root), "--ncdu", native(tmp_path / "c.json"))
    assert outcome.status == 0, outcome
    plain = run(native(root))
    assert outcome.stdout.split("\nScan time:")[0] == plain.stdout.split("\nScan time:")[0]

    text = (tmp_path / "c.json").read_text(encoding="utf-8")
    assert text.endswith("]]\n")
    major, minor, meta, tree = json.loads(text)
    assert (major, minor) == (1, 2)
    version = re.search(r"project\(\w+ VERSION ([\d.]+)", (SOURCE_DIR / "CMakeLists.txt").read_text()).group(1)
    assert meta == {"progname": "zandor-disk-scan", "progver": version, "timestamp": meta["timestamp"]}
    assert before <= meta["timestamp"] <= int(time.time())
    assert tree[0]["name"] == native(root)
    # Lengths for files (none for folders), and the space each takes on disk of its own.
    assert entries(tree) == {
        (): (True, 0, on_disk(root), False),
        ("docs",): (True, 0, on_disk(root / "docs"), False),
        ("docs", "a.txt"): (False, 100, on_disk(root / "docs/a.txt"), False),
        ("docs", "deeper"): (True, 0, on_disk(root / "docs/deeper"), False),
        ("docs", "deeper", "b"): (False, 3, on_disk(root / "docs/deeper/b"), False),
        ("é 😀",): (False, 7, on_disk(root / "é 😀"), False),
        ("empty",): (True, 0, on_disk(root / "empty"), False),
    }


def real_program(name):
    """The path of ncdu or gdu; a skip without it (a failure in CI, which installs both)."""
    path = shutil.which(name)
    if path is None:
        pytest.skip(f"needs {name} (Debian package {name}; scripts/install-deps installs it)")
    return path


ODD_NAMES = ['q"uo\\te', "tab\there", "new\nline", "-dash", "😀 é", "ctl\x01"]
NOT_UTF8 = b"bad\xff\xfename"


@pytest.fixture
def fixture_tree(locked_scan):
    """locked_scan (open/a, and locked/ that nobody may list) with odd names, a name that is not
    UTF-8 and a file with two names added."""
    base, root = locked_scan
    for i, name in enumerate(ODD_NAMES):
        (root / "odd").mkdir(mode=0o755, exist_ok=True)
        (root / "odd" / name).write_bytes(b"o" * (i + 1))
    (root / "odd" / "sub folder").mkdir(mode=0o755)
    os.mkdir(os.fsencode(root / "odd" / "sub folder") + b"/" + NOT_UTF8, 0o755)
    with open(os.fsencode(root / "odd" / "sub folder") + b"/" + NOT_UTF8 + b"/inside", "wb") as f:
        f.write(b"i" * 11)
    (root / "links").mkdir(mode=0o755)
    (root / "links" / "one").write_bytes(b"l" * 4000)
    os.link(root / "links" / "one", root / "links" / "two")
    return base, root


@pytest.mark.other_build(WINDOWS, reason="ncdu and gdu run on the Linux side")
def test_ncdu_and_gdu_import_the_export(fixture_tree):
    ncdu, gdu = real_program("ncdu"), real_program("gdu")
    base, root = fixture_tree
    ours = base / "ours.json"
    outcome = run_unprivileged(base, str(root), "--ncdu", str(ours))
    assert outcome.status == 0, outcome
    exported = entries(load(ours)[3])
    not_utf8 = os.fsdecode(NOT_UTF8)
    assert exported[("locked",)] == (True, 0, on_disk(root / "locked"), True)
    inside = os.fsencode(root / "odd" / "sub folder") + b"/" + NOT_UTF8 + b"/inside"
    assert exported[("odd", "sub folder", not_utf8, "inside")] == (False, 11, on_disk(inside), False)

    # ncdu reads it and writes the same tree, names byte for byte.
    again = base / "again.json"
    subprocess.run([ncdu, "--ignore-config", "-0", "-f", str(ours), "-o", str(again)], check=True, stdin=subprocess.DEVNULL,
                   capture_output=True, timeout=120)
    assert entries(load(again)[3]) == exported

    # ncdu's own scan, as the same user, finds the same names, file sizes and unreadable folder.
    own = base / "own.json"
    subprocess.run(["setpriv", f"--reuid={UNPRIVILEGED}", f"--regid={UNPRIVILEGED}", "--clear-groups",
                    ncdu, "--ignore-config", "-0", "-o", str(own), str(root)] if os.geteuid() == 0 else [ncdu, "--ignore-config", "-0", "-o", str(own), str(root)],
                   check=True, stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    def files_and_errors(found):
        return {path: (folder, 0 if folder else asize, error) for path, (folder, asize, _, error) in found.items()}
    assert files_and_errors(entries(load(own)[3])) == files_and_errors(exported)

    # gdu shows every top-level item with the size we counted for it. It gives each folder it
    # imports 4,096 bytes of its own, whatever the file says (seen with gdu 5.22), so that much
    # per folder is added to our figure.
    shown = subprocess.run([gdu, "-n", "-p", "-c", "-a", "--no-prefix", "-f", str(ours)], check=True,
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=120).stdout
    sizes = {}
    for line in shown.decode("utf-8", "surrogateescape").splitlines():
        match = re.fullmatch(r"[ !.@H]*?\s*(\d+) /(.+)", line)
        assert match, line
        sizes[match.group(2)] = int(match.group(1))
    expected = {}
    for path, (folder, asize, _, _) in exported.items():
        if path:
            expected[path[0]] = expected.get(path[0], 0) + (4096 if folder else asize)
    # gdu counts the data of links/one and links/two once, as the export's shared inode says.
    expected["links"] -= 4000
    assert sizes == expected


@pytest.mark.other_build(WINDOWS, reason="ncdu runs on the Linux side; Windows names are not bytes")
def test_ncdu_imports_names_with_every_byte(tmp_path):
    """Every byte a Linux name may hold (all but NUL and "/"), alone in a name, goes through ncdu's
    import and its own export unchanged; ncdu refuses a whole file for one character it does not
    expect."""
    ncdu = real_program("ncdu")
    root = tmp_path / "bytes"
    root.mkdir()
    names = {b"n" + bytes([value]) for value in range(1, 256) if value != ord("/")}
    for name in names:
        with open(os.fsencode(root) + b"/" + name, "wb") as f:
            f.write(b"x")
    ours, again = tmp_path / "ours.json", tmp_path / "again.json"
    outcome = run(str(root), "--ncdu", str(ours))
    assert outcome.status == 0, outcome
    imported = subprocess.run([ncdu, "--ignore-config", "-0", "-f", str(ours), "-o", str(again)],
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    assert imported.returncode == 0, imported.stderr
    exported = entries(load(ours)[3])
    assert {os.fsencode(path[0]) for path in exported if path} == names
    assert entries(load(again)[3]) == exported


def left_out(directory, path=()):
    """{path below the root: (written as a folder array?, why)} of what an ncdu export left out."""
    found = {}
    for child in directory[1:]:
        info = child[0] if isinstance(child, list) else child
        where = path + (info["name"],)
        if "excluded" in info:
            found[where] = (isinstance(child, list), info["excluded"])
        elif isinstance(child, list):
            found.update(left_out(child, where))
    return found


@pytest.mark.other_build(WINDOWS, reason="bind mounts and names that are not UTF-8 are Linux's")
def test_what_was_left_out_is_written_as_ncdu_writes_it(tmp_path):
    """A file bound over a file is a file, a folder bound over a folder a folder; names that are
    not UTF-8 are their bytes. ncdu's own export of the tree is the oracle, and gdu shows the file
    as the empty file it is, not as a folder."""
    if os.geteuid() != 0:
        pytest.skip("needs root to mount")
    ncdu, gdu = real_program("ncdu"), real_program("gdu")
    other, root = tmp_path / "other", tmp_path / "root"
    other.mkdir()
    make_files(root, {"a": 3, "b": 0, "sub/kept": 1})
    raw_root = os.fsencode(root)
    for name in [b"d\xff", b"e\xfe"]:
        os.mkdir(raw_root + b"/" + name)
    for name in [b"f\xfe", b"sub/g\xfd"]:
        open(raw_root + b"/" + name, "wb").close()
    mounted = []
    try:
        subprocess.run(["mount", "-t", "tmpfs", "zds-other", str(other)], check=True)
        mounted.append(other)
        (other / "file").write_bytes(b"12345")
        (other / "folder").mkdir()
        for source, target in [(other / "file", raw_root + b"/b"), (other / "folder", raw_root + b"/d\xff")]:
            subprocess.run([b"mount", b"--bind", os.fsencode(source), target], check=True)
            mounted.append(target)
        patterns = [os.fsdecode(b"e\xfe"), os.fsdecode(b"f\xfe"), os.fsdecode(b"g\xfd")]
        excludes = [arg for pattern in patterns for arg in ["--exclude", pattern]]
        ours, theirs = tmp_path / "ours.json", tmp_path / "theirs.json"
        outcome = run(str(root), "--ncdu", str(ours), *excludes)
        assert outcome.status == 0, outcome
        subprocess.run([ncdu, "--ignore-config", "-x", "-0", "-o", str(theirs), *excludes, str(root)], check=True,
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    finally:
        for target in reversed(mounted):
            subprocess.run(["umount", target], check=True)
    expected = {("b",): (False, "othfs"), (os.fsdecode(b"d\xff"),): (True, "othfs"),
                (os.fsdecode(b"e\xfe"),): (False, "pattern"), (os.fsdecode(b"f\xfe"),): (False, "pattern"),
                ("sub", os.fsdecode(b"g\xfd")): (False, "pattern")}
    assert left_out(load(ours)[3]) == expected
    assert left_out(load(theirs)[3]) == expected
    # The names are the bytes themselves, never U+FFFD.
    assert b"\xef\xbf\xbd" not in ours.read_bytes()
    shown = subprocess.run([gdu, "-n", "-p", "-c", "-a", "--no-prefix", "-f", str(ours)], check=True,
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=120).stdout
    # gdu marks folders with "/" before the name.
    items = {match.group(3): (match.group(2) == "/", int(match.group(1)))
             for line in shown.decode("utf-8", "surrogateescape").splitlines()
             if (match := re.fullmatch(r"[ !.@H]*?\s*(\d+) (/?)(.+)", line))}
    assert items["b"] == (False, 0), shown
