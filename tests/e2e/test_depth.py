"""End-to-end tests of --depth: the folder tree to a depth, checked against du."""
import json
import os
import subprocess
from pathlib import Path

from conftest import make_files, mask_times, native, run

TREE = {
    "top.bin": 4000,  # a file larger than most folders: files are never rows
    "big/a.bin": 3000,
    "big/inner/deeper/x": 1500,
    "big/inner/y": 700,
    "big/inner/empty": None,
    "big/one more/z": 20,
    "mid/m": 900,
    "mid/sub/n": 100,
    "small name/s": 5,
    "void": None,
}


def du_folders(root: Path, depth: int) -> dict:
    """Every folder down to `depth` below root (relative path, "." the root itself) with the bytes
    of the files below it: du's apparent size less the sizes of the folders themselves, which it
    adds in and which find lists."""
    listing = subprocess.run(["du", "-b", "-d", str(depth), str(root)], check=True, capture_output=True,
                             text=True).stdout
    folder_bytes = subprocess.run(["find", str(root), "-type", "d", "-printf", "%s %p\\0"], check=True,
                                  capture_output=True, text=True).stdout
    own = [(Path(p), int(s)) for s, p in (entry.split(" ", 1) for entry in folder_bytes.split("\0") if entry)]
    folders = {}
    for line in listing.splitlines():
        size, path = line.split("\t", 1)
        below = sum(s for p, s in own if p == Path(path) or Path(path) in p.parents)
        folders[os.path.relpath(path, root)] = int(size) - below
    return folders


def tree_rows(node: dict, depth: int = 0, parent: str = ""):
    """The JSON tree's folders in order: (relative path, depth, bytes, whether it lists folders)."""
    path = "." if depth == 0 else (node["name"] if depth == 1 else f"{parent}/{node['name']}")
    yield path, depth, node["bytes"], "folders" in node
    for child in node.get("folders", []):
        yield from tree_rows(child, depth + 1, path)


def test_tree_to_each_depth_matches_du_and_follows_the_standard_report(tmp_path):
    root = tmp_path / "scan"
    make_files(root, TREE)
    plain = run(native(root), "--top", "1", "--no-progress")
    assert plain.status == 0, plain
    for depth in [0, 1, 2, 9]:
        report = tmp_path / f"r{depth}.json"
        outcome = run(native(root), "--top", "1", "--no-progress", "--depth", str(depth), "--json", native(report))
        assert outcome.status == 0, outcome
        tree = json.loads(report.read_text(encoding="utf-8"))["folder_tree"]
        rows = list(tree_rows(tree))
        expected = du_folders(root, depth)
        # Every folder du lists to that depth, with the bytes of its files, and no other.
        assert {path: size for path, _, size, _ in rows} == expected, depth
        assert len(rows) == len(expected)
        # Folders at the depth asked for hold no list; those above do, largest first.
        assert all(lists == (level < depth) for _, level, _, lists in rows), rows
        for node in [tree] + [child for child in tree.get("folders", [])]:
            sizes = [child["bytes"] for child in node.get("folders", [])]
            assert sizes == sorted(sizes, reverse=True), node

        # The console: the standard report unchanged, then one row per folder, in the same order,
        # indented by level; --top 1 does not cut it.
        before, block = mask_times(outcome.stdout).split(f"\nFolder tree to depth {depth}:\n")
        assert before == mask_times(plain.stdout)
        lines = block.splitlines()
        assert len(lines) == len(rows)
        for line, (path, level, _, _) in zip(lines, rows):
            label = line.split("  DIR ", 1)[1]
            name = native(root) if level == 0 else path.rsplit("/", 1)[-1]
            assert label == "  " * level + name, (line, path)


def test_junk_depths_are_usage_errors(tmp_path):
    make_files(tmp_path, {"a": 1})
    for value in ["-1", "18446744073709551616"]:  # the grammar itself is the unit tests'
        outcome = run(native(tmp_path), "--depth", value)
        assert (outcome.status, outcome.stdout, outcome.stderr) == (2, "", "Invalid --depth\n"), value
    outcome = run(native(tmp_path), "--depth")
    assert (outcome.status, outcome.stderr) == (2, "Missing value for --depth\n")
