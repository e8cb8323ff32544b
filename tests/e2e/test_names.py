"""End-to-end tests of names as they are on disk: bytes that are not UTF-8 reach scripts
unchanged, stay apart in snapshots, can be typed as paths and patterns; exclusion patterns with
"/" and character classes match as du's."""
import json
import os
import subprocess

import pytest

from conftest import SEP, WINDOWS, command, make_files, native, run

linux_only = pytest.mark.other_build(WINDOWS, reason="Linux names are bytes; Windows names are UTF-16")


def run_bytes(*args):
    """Runs the program with arguments that may hold any bytes; returns status and raw output."""
    completed = subprocess.run(command([os.fsdecode(a) if isinstance(a, bytes) else a for a in args]),
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               timeout=120)
    return completed.returncode, completed.stdout, completed.stderr


def write(path: bytes, size: int):
    with open(path, "wb") as f:
        f.write(b"x" * size)


@linux_only
def test_snapshot_keeps_names_apart_that_differ_in_bytes_that_are_not_utf8(tmp_path):
    root = os.fsencode(tmp_path / "data")
    os.makedirs(root + b"/sn")
    write(root + b"/sn/a\xfe", 1000)
    write(root + b"/sn/a\xff", 7)
    write(root + b"/sn/plain", 3)
    first = tmp_path / "first.json"
    status, out, err = run_bytes(root, "--snapshot", str(first), "--top", "0")
    assert status == 0, err
    # Two files, two keys; an ordinary name is written as it always was.
    saved = json.loads(first.read_text(encoding="utf-8"))
    assert {k: v["size"] for k, v in saved["files"].items()} == {
        "sn/a\u0000fe": 1000, "sn/a\u0000ff": 7, "sn/plain": 3}
    assert b'"sn/plain":{"size":3,' in first.read_bytes()

    # A change to either is seen, and named by its real bytes.
    write(root + b"/sn/a\xff", 9)
    status, out, err = run_bytes(root, "--compare", str(first), "--top", "0")
    assert status == 0, err
    assert out.startswith(b"Snapshot changes: 1\n"), out
    write(root + b"/sn/a\xfe", 990)
    status, out, err = run_bytes(root, "--compare", str(first), "--top", "5", "--json", "-")
    assert status == 0, err
    # The JSON report stays valid UTF-8, so there both show U+FFFD.
    assert [(c["path"], c["delta"]) for c in json.loads(out)["changes"]] == [("sn/a\ufffd", -10), ("sn/a\ufffd", 2)]
    status, out, err = run_bytes(root, "--compare", str(first), "--top", "5")
    assert out.startswith(b"Snapshot changes: 2\n-10 bytes modified sn/a\xfe\n+2 bytes modified sn/a\xff\n"), out


@linux_only
def test_paths_and_patterns_that_are_not_utf8_name_their_files(tmp_path):
    root = os.fsencode(tmp_path) + b"/bad\xffroot"
    os.makedirs(root)
    write(root + b"/x\xfe", 100)
    write(root + b"/x\xff", 10)
    write(root + b"/caf\xe9", 1)

    status, out, err = run_bytes(root, "--exclude", b"x\xfe", "--json", str(tmp_path / "r.json"), "--top", "5")
    assert status == 0, err
    # Console text to a pipe carries every byte: the typed path and the names.
    assert b"\nPath:        " + root + b"\n" in b"\n" + out, out
    assert b"\nTotal size:  11 B\n" in out
    assert b"%      " + root + b"/x\xff\n" in out and b"%      " + root + b"/caf\xe9\n" in out
    # The JSON report stays valid UTF-8.
    report = json.loads((tmp_path / "r.json").read_text(encoding="utf-8"))
    assert report["root"] == os.fsdecode(root).replace("\udcff", "\ufffd") and report["bytes"] == 11

    # The shown form of such a name names nothing.
    status, out, _ = run_bytes(root, "--exclude", "x\ufffd", "--top", "0")
    assert status == 0 and b"\nTotal size:  111 B\n" in out, out
    # A file the walk cannot find is still a usage error, its path as typed.
    status, _, err = run_bytes(root + b"/missing\xfe")
    assert (status, err) == (2, b"Scan path is not an accessible directory: " + root + b"/missing\xfe\n")


@linux_only
def test_duplicates_list_the_real_path_a_script_can_remove(tmp_path):
    root = os.fsencode(tmp_path / "dup")
    os.makedirs(root)
    for name in [b"a\xe9", b"b"]:
        with open(root + b"/" + name, "wb") as f:
            f.write(b"same content")
    status, out, err = run_bytes(root, "--duplicates", "--top", "1")
    assert status == 0, err
    listed = [line[2:] for line in out.split(b"\n\n")[0].splitlines() if line.startswith(b"  ")]
    assert sorted(listed) == [root + b"/a\xe9", root + b"/b"], out
    os.remove(listed[0])  # what a script does with it


def scanned_paths(root, *options):
    """The paths below `root` that a scan with `options` keeps, from its CSV report."""
    status, out, err = run_bytes(native(root), "--csv", "-", *options)
    assert status == 0, err
    rows = out.decode("utf-8-sig").splitlines()[1:]
    prefix = native(root) + SEP
    return sorted(row.rsplit(",", 2)[0].strip('"')[len(prefix):].replace(SEP, "/") for row in rows)


def du_paths(root, pattern):
    """The paths below `root` that du -a keeps with --exclude=pattern, scanning "." from there."""
    out = subprocess.run(["du", "-a", "--exclude", pattern, "."], cwd=root, stdout=subprocess.PIPE,
                         check=True).stdout.decode()
    return sorted(line.split("\t", 1)[1][2:] for line in out.splitlines() if line.split("\t", 1)[1] != ".")


PATH_TREE = {"sub/x": 1, "sub/y": 2, "a/sub/x": 3, "a/b/x": 4, "x": 5, "7up": 6, "up7": 7, "ab/c/x": 8,
             "asub/x": 9, "d/e/f": 10}


@pytest.mark.parametrize("pattern", ["sub/x", "*/x", "[[:digit:]]*", "a*/x", "/sub/x", "d/*", "a/[[:alpha:]]/x"])
def test_patterns_with_slashes_and_classes_leave_out_what_du_leaves_out(tmp_path, pattern):
    root = tmp_path / "tree"
    make_files(root, PATH_TREE)
    kept = scanned_paths(root, "--exclude", pattern)
    if not WINDOWS:
        assert kept == du_paths(root, pattern)
    expected = {
        "sub/x": {"sub/x", "a/sub/x"}, "*/x": {"sub/x", "a/sub/x", "a/b/x", "x", "ab/c/x", "asub/x"},
        "[[:digit:]]*": {"7up"}, "a*/x": {"a/sub/x", "a/b/x", "ab/c/x", "asub/x"},
        "/sub/x": set(),  # the whole path only, which starts with the scanned folder
        "d/*": {"d/e", "d/e/f"}, "a/[[:alpha:]]/x": {"a/b/x"},
    }[pattern]
    every = {"sub", "a", "a/sub", "a/b", "ab", "ab/c", "asub", "d", "d/e"} | set(PATH_TREE)
    assert kept == sorted(every - expected)


def test_folder_patterns_and_refused_patterns(tmp_path):
    root = tmp_path / "tree"
    make_files(root, {"cache/a": 1, "d/cache": 2})
    assert scanned_paths(root, "--exclude", "cache/") == ["d", "d/cache"]
    for pattern, problem in [("[[:digits:]]", "unknown character class [:digits:]"),
                             ("[[=e=]]", "[= =] is not supported")]:
        outcome = run(native(root), "--exclude", pattern)
        assert (outcome.status, outcome.stdout, outcome.stderr) == (
            2, "", f"Unsupported --exclude pattern: {pattern} ({problem})\n")
