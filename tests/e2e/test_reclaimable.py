"""End-to-end tests of --reclaimable: one tree holding every rule that can be built here and a
decoy for each, scanned at the root of a volume (a tmpfs on Linux, a mapped drive under Wine).
The matched set and each size are checked against du, the decoys never match, and every file of
the tree is byte for byte what it was before the run."""
import contextlib
import json
import os
import subprocess
from pathlib import Path

from conftest import RUNNER, WINDOWS, native, run
from reclaim_tree import COMMON, LINUX, WINDOWS_ONLY, build_tree, check_matches, file_hashes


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
        check_matches(root, prefix, sep, json.loads(report.read_text(encoding="utf-8"))["reclaimable"], expected)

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
