"""Sizes a user can act on: every file counted once however many names it has in the scanned
tree, no mount point entered, and with --size-on-disk the space files really take. Python's own
lstat over the tree, counting each (device, inode) once, is the oracle; du where it applies."""
import csv
import io
import json
import os
import shutil
import subprocess
from pathlib import Path

import pytest

from conftest import WINDOWS, native, run

LINUX_ONLY = pytest.mark.other_build(WINDOWS, reason="Linux file-system facts")


def oracle(root: Path, on_disk: bool) -> int:
    """Every file once, by lengths or by allocated blocks; on disk, folders' own blocks too, as
    du counts them (but for Wine, which gives folders no allocation). Links are not followed and
    other mounts are not entered."""
    seen = set()
    total = 0
    top = os.lstat(root)
    for folder, dirs, files in os.walk(root):
        dirs[:] = [d for d in dirs if not os.path.islink(os.path.join(folder, d))
                   and not os.path.ismount(os.path.join(folder, d))]
        folder_stat = os.lstat(folder)
        if on_disk and not WINDOWS:
            total += folder_stat.st_blocks * 512
        for name in files:
            st = os.lstat(os.path.join(folder, name))
            if os.path.islink(os.path.join(folder, name)) or st.st_dev != top.st_dev:
                continue
            if (st.st_dev, st.st_ino) in seen:
                continue
            seen.add((st.st_dev, st.st_ino))
            total += st.st_blocks * 512 if on_disk else st.st_size
    return total


def csv_rows(path: Path) -> dict:
    text = path.read_bytes().decode("utf-8-sig")
    reader = csv.reader(io.StringIO(text))
    header = next(reader)
    return header, {row[0]: int(row[2]) for row in reader}


def scan_to_csv(tmp_path: Path, root: Path, *options) -> tuple:
    out = tmp_path / f"report{len(list(tmp_path.glob('report*')))}.csv"
    result = run(native(root), "--no-progress", "--csv", native(out), *options)
    assert result.status == 0, result
    return result, *csv_rows(out)


@pytest.fixture
def linked_tree(tmp_path):
    """One 300,000-byte file under three names in three folders, and a plain file beside."""
    root = tmp_path / "scan"
    for folder in ["x", "b", "m"]:
        (root / folder).mkdir(parents=True)
    (root / "x" / "data").write_bytes(b"d" * 300_000)
    os.link(root / "x" / "data", root / "b" / "copy")
    os.link(root / "x" / "data", root / "m" / "again")
    (root / "plain").write_bytes(b"p" * 1_000)
    return root


def test_a_file_with_several_names_counts_once_under_the_first_name_in_path_order(tmp_path, linked_tree):
    result, header, rows = scan_to_csv(tmp_path, linked_tree)
    assert oracle(linked_tree, on_disk=False) == 301_000
    assert "Total size:  293.9 KB\n" in result.stdout
    assert "Files:       4\n" in result.stdout  # every name is still listed
    sep = "\\" if WINDOWS else "/"
    base = native(linked_tree) + sep
    # b/copy sorts first, so its folder holds the data and the others hold nothing.
    assert rows[base + "b"] == 300_000
    assert rows[base + "m"] == 0
    assert rows[base + "x"] == 0
    # The other names hold nothing of their own, in the file rows and in the largest files.
    assert rows[base + "x" + sep + "data"] == 0
    assert rows[base + "b" + sep + "copy"] == 300_000
    # b among the items and the folders, and its one name among the largest files.
    assert result.stdout.count("293.0 KB") == 3


def test_the_ncdu_export_carries_both_sizes_and_one_inode_for_every_name(tmp_path, linked_tree):
    if not WINDOWS:
        os.mkfifo(linked_tree / "pipe")  # neither a file nor a folder: ncdu marks it notreg
    out = tmp_path / "export.json"
    result = run(native(linked_tree), "--no-progress", "--ncdu", native(out))
    assert result.status == 0, result
    export = json.loads(out.read_text(encoding="utf-8"))

    def files(node):
        for item in node[1:]:
            if isinstance(item, list):
                yield from files(item)
            else:
                yield item
    by_name = {item["name"]: item for item in files(export[3])}
    names = [by_name[n] for n in ["data", "copy", "again"]]
    assert {item["ino"] for item in names} == {names[0]["ino"]}
    assert all(item["hlnkc"] and item["nlink"] == 3 and item["asize"] == 300_000 for item in names)
    assert "hlnkc" not in by_name["plain"]
    assert not any(item.get("notreg") for name, item in by_name.items() if name != "pipe")
    if not WINDOWS:
        assert by_name["pipe"]["notreg"] is True
    if not WINDOWS:
        st = os.lstat(linked_tree / "plain")
        assert by_name["plain"]["dsize"] == st.st_blocks * 512
    if shutil.which("ncdu"):
        # ncdu reads it back whole and counts the linked data once.
        back = subprocess.run(["ncdu", "-f", str(out), "-o", "-"], capture_output=True, timeout=60)
        assert back.returncode == 0, back.stderr


def test_size_on_disk_measures_allocated_space_and_says_so(tmp_path):
    root = tmp_path / "scan"
    (root / "docs").mkdir(parents=True)
    with open(root / "sparse.img", "wb") as f:
        f.truncate(10 * 1024 ** 3)  # ten gigabytes of length, no data
    for i in range(20):
        (root / "docs" / f"note{i}").write_bytes(b"n" * 100)
    os.link(root / "docs" / "note0", root / "note-link")
    snapshot = tmp_path / "snap.json"
    json_report = tmp_path / "r.json"
    result, header, rows = scan_to_csv(tmp_path, root, "--size-on-disk", "--snapshot", native(snapshot),
                                       "--json", native(json_report))
    expected = oracle(root, on_disk=True)
    if not WINDOWS:
        du = subprocess.run(["du", "-sB1", str(root)], capture_output=True, text=True, check=True)
        assert int(du.stdout.split()[0]) == expected
    report = json.loads(json_report.read_text())
    assert report["bytes"] == expected
    assert report["sizes"] == "on disk"
    assert header == ["Path", "Kind", "Bytes on disk"]
    assert rows[native(root / "sparse.img")] == os.lstat(root / "sparse.img").st_blocks * 512
    assert "\nSizes:       on disk\n" in result.stdout
    # The sparse file no longer looks like the whole folder; snapshots still record lengths.
    lines = result.stdout.splitlines()
    assert not lines[lines.index(f"Largest items in {native(root)}:") + 1].endswith("sparse.img")
    saved = snapshot.read_text()
    assert '"size": 10737418240' in saved or '"size":10737418240' in saved

    plain = run(native(root), "--no-progress")
    assert "Sizes:" not in plain.stdout
    assert "Total size:  10.0 GB\n" in plain.stdout


@LINUX_ONLY
def test_bind_mounts_of_the_same_file_system_are_not_entered(tmp_path):
    if os.geteuid() != 0:
        pytest.skip("bind mounts need root")
    root = tmp_path / "scan"
    (root / "videos").mkdir(parents=True)
    (root / "videos" / "film").write_bytes(b"v" * 50_000)
    (root / "bound").mkdir()
    subprocess.run(["mount", "--bind", str(root / "videos"), str(root / "bound")], check=True)
    try:
        result = run(str(root), "--no-progress")
    finally:
        subprocess.run(["umount", str(root / "bound")], check=True)
    assert result.status == 0, result
    assert "Total size:  48.8 KB\nFiles:       1\nFolders:     2\n" in result.stdout
