"""End-to-end tests of --reclaimable: one tree holding every rule that can be built here and a
decoy for each, scanned at the root of a volume (a tmpfs on Linux, a mapped drive under Wine).
The matched set and each size are checked against du, the decoys never match, and every file of
the tree is byte for byte what it was before the run."""
import contextlib
import json
import os
import re
import shutil
import subprocess
from pathlib import Path

import pytest

from conftest import RUNNER, WINDOWS, native, run
from reclaim_tree import COMMON, LINUX, WINDOWS_ONLY, build_tree, check_matches, file_hashes


@contextlib.contextmanager
def volume_root(tmp_path: Path):
    """The tree's folder and how the program names it: a tmpfs's root on Linux, drive K: mapped
    to a folder under Wine."""
    folder = tmp_path / "volume"
    folder.mkdir()
    if WINDOWS:
        prefix = os.environ.get("WINEPREFIX") or str(Path(RUNNER).resolve().parent.parent / "build/windows/wineprefix")
        drive = Path(prefix) / "dosdevices" / "k:"
        drive.parent.mkdir(parents=True, exist_ok=True)
        if drive.is_symlink():
            drive.unlink()
        drive.symlink_to(folder)
        try:
            yield folder, "K:\\"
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


def test_the_parquet_table_names_the_rule_of_every_row_that_could_go(tmp_path):
    """The table's `reclaimable` column, read by DuckDB with fleet.md's query: per rule, the
    counted files' bytes and the files are the JSON report's."""
    fleet = Path(__file__).resolve().parents[1] / "fleet"
    node = shutil.which("node")
    if not node or not (fleet / "node_modules" / "@duckdb" / "node-api").is_dir():
        pytest.skip("needs node and tests/fleet/node_modules (scripts/install-deps installs them)")
    with volume_root(tmp_path) as (root, typed):
        build_tree(root)
        scans = tmp_path / "scans"
        scans.mkdir()
        table, plain, report = scans / "with.parquet", scans / "without.parquet", tmp_path / "r.json"
        # The query takes each machine's latest scan: the one with the column comes last.
        for args in (["--parquet", native(plain)],
                     ["--reclaimable", "--duplicates", "--parquet", native(table), "--json", native(report)]):
            outcome = run(typed, "--no-progress", *args)
            assert outcome.status == 0, outcome
    fleet_guide = (Path(__file__).resolve().parents[2] / "docs" / "fleet.md").read_text(encoding="utf-8")
    query = re.search(r"space that could be freed per machine and rule\n.*?```sql\n(.*?)```", fleet_guide, flags=re.S)[1]
    columns = "SELECT name FROM parquet_schema('scans/without.parquet') WHERE name = 'reclaimable'"
    done = subprocess.run([node, str(fleet / "run_queries.mjs")], input=json.dumps([query, columns]).encode(),
                          cwd=tmp_path, capture_output=True, timeout=300)
    assert done.returncode == 0, done.stderr.decode()
    answer, plain_columns = json.loads(done.stdout)
    # A table written without the option has no such column, and the query still reads it.
    assert plain_columns == []
    rules = json.loads(report.read_text(encoding="utf-8"))["reclaimable"]["rules"]
    expected = sorted((rule["rule"], rule["bytes"], rule["files"]) for rule in rules if rule["files"])
    got = sorted((row["rule"], int(row["bytes"]), int(row["files"])) for row in answer)
    assert got == expected
