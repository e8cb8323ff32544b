"""End-to-end tests of --json, --csv and --html."""
import json
import os
import re
from pathlib import Path

from conftest import SEP, WINDOWS, make_files, native, run

SOURCE = Path(__file__).resolve().parents[2] / "src" / "cli" / "html"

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


def test_same_path_for_json_and_csv_is_refused_before_anything_is_written(tmp_path):
    make_files(tmp_path, {"data/a": 3})
    report = tmp_path / "both"
    outcome = run(native(tmp_path / "data"), "--json", native(report), "--csv", native(report))
    assert (outcome.status, outcome.stdout) == (2, ""), outcome
    assert outcome.stderr == f"--json and --csv name the same file: {native(report)}\n"
    assert not report.exists()


def test_report_paths_that_cannot_be_created(tmp_path):
    make_files(tmp_path, {"data/a": 3})
    existing = tmp_path / "existing.csv"
    existing.write_text("untouched")
    missing_folder = tmp_path / "no-such-folder" / "r.json"
    for option, target in [("--csv", existing), ("--json", missing_folder), ("--json", tmp_path / "data"),
                           ("--html", existing), ("--html", missing_folder)]:
        outcome = run(native(tmp_path / "data"), option, native(target))
        assert (outcome.status, outcome.stdout) == (1, ""), outcome
        assert re.fullmatch(re.escape(native(target)) + ": " + SYSTEM_ERROR + "\n", outcome.stderr), outcome
    assert existing.read_text() == "untouched"
    assert not (tmp_path / "no-such-folder").exists()


def page_data(page: str) -> dict:
    """The scan data of an HTML report: the text of its one JSON script element."""
    found = re.search(r'<script type="application/json" id="scan-data">(.*?)</script>', page, flags=re.S)
    return json.loads(found.group(1))


def test_html_report_carries_the_tree_and_the_page_from_the_source(tmp_path):
    root = tmp_path / "data"
    make_files(root, {"docs/a.txt": 100, "docs/b.TXT": 30, "x.bin": 70, "empty": None})
    bad = [] if WINDOWS else [["bad\ufffd.txt", 5, 0]]
    if bad:
        # A name that is not UTF-8 is shown as the console report shows it, with U+FFFD.
        (root / "docs" / os.fsdecode(b"bad\xff.txt")).write_bytes(b"12345")
    outcome = run(native(root), "--html", native(tmp_path / "r.html"))
    assert outcome.status == 0, outcome
    assert outcome.stdout.startswith("Path:        ")

    page = (tmp_path / "r.html").read_bytes().decode("utf-8")
    # Both programs write the page of the source tree, script and style as they are.
    assert page.startswith("<!DOCTYPE html>")
    assert "<script>" + (SOURCE / "treemap.js").read_text(encoding="utf-8") + "</script>" in page
    assert "<style>" + (SOURCE / "treemap.css").read_text(encoding="utf-8") + "</style>" in page
    data = page_data(page)
    docs_bytes = 130 + 5 * len(bad)
    files = 3 + len(bad)
    assert {k: v for k, v in data.items() if k not in ("scanned", "tree")} == {
        "bytes": 200 + 5 * len(bad), "files": files, "folders": 3, "method": "directory walk",
        "path": native(root), "sep": SEP, "types": [["txt", docs_bytes], ["bin", 70]], "unreadable": 0}
    docs = ["docs", docs_bytes, files - 1, [["a.txt", 100, 0], ["b.TXT", 30, 0]] + bad, 0, 0]
    assert data["tree"] == [native(root), 200 + 5 * len(bad), files, [docs, ["x.bin", 70, 1]], 1, 0]
