"""End-to-end tests of --json and --csv."""
import json
import re

from conftest import SEP, make_files, native, run

SYSTEM_ERROR = r".+ \(os error \d+\)"


def test_json_and_csv_reports_of_a_known_tree(tmp_path):
    root = tmp_path / "data"
    make_files(root, {"docs/a.txt": 100, "-dash.txt": 7, "empty": None})
    outcome = run(native(root), "--json", native(tmp_path / "r.json"), "--csv", native(tmp_path / "r.csv"))
    assert outcome.status == 0, outcome
    assert outcome.stdout.startswith("Path:        ")

    text = (tmp_path / "r.json").read_text(encoding="utf-8")
    assert text.endswith("\n}") and not text.endswith("\n")
    assert json.loads(text) == {"bytes": 107, "changes": [], "duplicates": None, "files": 2,
                                "root": native(root), "unreadable_folders": 0, "version": 1}

    csv = (tmp_path / "r.csv").read_bytes().decode("utf-8")
    assert csv.startswith("\ufeffPath,Kind,Bytes\r\n") and csv.endswith("\r\n")
    rows = sorted(csv[1:].split("\r\n")[1:-1])
    p = native(root)
    assert rows == sorted([f'"{p}{SEP}docs",directory,100', f'"{p}{SEP}-dash.txt",file,7',
                           f'"{p}{SEP}empty",directory,0', f'"{p}{SEP}docs{SEP}a.txt",file,100'])


def test_same_path_for_json_and_csv_keeps_the_json_and_fails(tmp_path):
    make_files(tmp_path, {"data/a": 3})
    report = tmp_path / "both"
    outcome = run(native(tmp_path / "data"), "--json", native(report), "--csv", native(report))
    assert (outcome.status, outcome.stdout) == (1, ""), outcome
    assert re.fullmatch(re.escape(native(report)) + ": " + SYSTEM_ERROR + "\n", outcome.stderr), outcome
    assert json.loads(report.read_text(encoding="utf-8"))["bytes"] == 3


def test_report_paths_that_cannot_be_created(tmp_path):
    make_files(tmp_path, {"data/a": 3})
    existing = tmp_path / "existing.csv"
    existing.write_text("untouched")
    missing_folder = tmp_path / "no-such-folder" / "r.json"
    for option, target in [("--csv", existing), ("--json", missing_folder), ("--json", tmp_path / "data")]:
        outcome = run(native(tmp_path / "data"), option, native(target))
        assert (outcome.status, outcome.stdout) == (1, ""), outcome
        assert re.fullmatch(re.escape(native(target)) + ": " + SYSTEM_ERROR + "\n", outcome.stderr), outcome
    assert existing.read_text() == "untouched"
    assert not (tmp_path / "no-such-folder").exists()
