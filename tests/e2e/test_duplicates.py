"""End-to-end tests of --duplicates, with real hard links (on Linux, and under Wine)."""
import json
import os

from conftest import SEP, WINDOWS, make_chain, make_files, native, run


def test_duplicate_groups_with_hard_links_and_reports(tmp_path):
    root = tmp_path / "data"
    make_files(root, {"a/big.iso": 0, "b/copy.iso": 0, "small1": 0, "small2": 0, "small3": 0,
                      "differs": 0, "empty1": 0, "empty2": 0})
    (root / "a" / "big.iso").write_bytes(b"B" * 300_000)
    (root / "b" / "copy.iso").write_bytes(b"B" * 300_000)
    os.link(root / "a" / "big.iso", root / "a" / "link.iso")  # a second name, not a copy
    for name in ["small1", "small2", "small3"]:
        (root / name).write_bytes(b"s" * 100)
    (root / "differs").write_bytes(b"d" * 99 + b"!")

    outcome = run(native(root), "--duplicates", "--top", "1", "--json", native(tmp_path / "r.json"))
    assert outcome.status == 0, outcome
    block, report = outcome.stdout.split("Path:        ", 1)
    p = native(root)
    lines = block.splitlines()
    assert lines[0] == "Duplicate groups: 2 · skipped: 0 · hard links skipped: 1"
    assert lines[1] == "300000 bytes × 2 files"
    # Paths come in scan order, which depends on the walk; the first-seen name of the linked file
    # stands for it.
    names = {f"  {p}{SEP}a{SEP}big.iso", f"  {p}{SEP}a{SEP}link.iso"}
    assert len(lines) == 4 and f"  {p}{SEP}b{SEP}copy.iso" in lines[2:]
    assert len(names & set(lines[2:])) == 1

    duplicates = json.loads((tmp_path / "r.json").read_text(encoding="utf-8"))["duplicates"]
    assert duplicates["skipped"] == 0 and duplicates["hardlinks_skipped"] == 1
    assert duplicates["cancelled"] is False
    assert [(g["size"], len(g["paths"])) for g in duplicates["groups"]] == [(300000, 2), (100, 3)]


def test_no_collisions_prints_the_summary_line_only(tmp_path):
    make_files(tmp_path / "data", {"a": 1, "b": 2, "c": 3})
    outcome = run(native(tmp_path / "data"), "--duplicates")
    assert outcome.status == 0, outcome
    assert outcome.stdout.startswith("Duplicate groups: 0 · skipped: 0 · hard links skipped: 0\nPath:        ")


def test_copies_below_a_path_longer_than_one_call_takes_are_found(tmp_path):
    # Over 5,000 bytes of path on Linux, past the 4,096 that one call takes. Wine hands every
    # listing its whole path in one Unix call, so the Windows build's walk stops at that limit:
    # there three folders, past the classic 260 characters of Windows.
    depth = 3 if WINDOWS else 25
    names = [f"{level:02d}" + "n" * 198 for level in range(depth)]
    root = tmp_path / "data"
    root.mkdir()
    make_chain(root, names, {"a.bin": b"D" * 5000, "b.bin": b"D" * 5000, "c.bin": b"E" * 5000})
    outcome = run(native(root), "--duplicates", "--top", "1")
    assert outcome.status == 0, outcome
    deepest = SEP.join([native(root)] + names)
    lines = outcome.stdout.split("Path:        ", 1)[0].splitlines()
    assert lines[0] == "Duplicate groups: 1 · skipped: 0 · hard links skipped: 0"
    assert lines[1] == "5000 bytes × 2 files"
    assert sorted(lines[2:]) == [f"  {deepest}{SEP}a.bin", f"  {deepest}{SEP}b.bin"]
