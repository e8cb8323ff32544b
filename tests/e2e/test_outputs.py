"""End-to-end tests of the report paths: every one is looked at before the scan, and "-" sends a
report to standard output."""
import csv
import io
import json
import os
import pty
import re
import subprocess

from conftest import WINDOWS, command, make_files, native, run

SYSTEM_ERROR = r".+ \(os error \d+\)"


def test_outputs_that_cannot_be_written_fail_before_the_scan(tmp_path):
    # Nothing else happens either: not the duplicate search, not the comparison, no other file.
    make_files(tmp_path, {"data/a": 3})
    data = native(tmp_path / "data")
    snap = tmp_path / "old.json"
    assert run(data, "--snapshot", native(snap)).status == 0
    existing = tmp_path / "exists.json"
    existing.write_text("untouched")
    missing_folder = tmp_path / "no-such-folder" / "r.json"
    for args, target in [(["--duplicates", "--json", native(existing)], existing),
                         (["--compare", native(snap), "--csv", native(missing_folder)], missing_folder),
                         (["--compare", native(snap), "--ncdu", native(tmp_path / "data")], tmp_path / "data"),
                         (["--json", native(tmp_path / "ok.json"), "--html", native(existing)], existing),
                         (["--parquet", native(existing)], existing),
                         (["--snapshot", native(snap)], snap)]:
        outcome = run(data, *args)
        assert (outcome.status, outcome.stdout) == (1, ""), (args, outcome)
        assert re.fullmatch(re.escape(native(target)) + ": " + SYSTEM_ERROR + "\n", outcome.stderr), outcome
    assert existing.read_text() == "untouched"
    assert not (tmp_path / "ok.json").exists()
    assert not (tmp_path / "no-such-folder").exists()

    # A snapshot to compare with that does not load ends the run before the scan, too.
    outcome = run(data, "--compare", native(tmp_path / "missing.json"), "--json", native(tmp_path / "r.json"))
    assert outcome.status == 1 and re.fullmatch(SYSTEM_ERROR + "\n", outcome.stderr), outcome
    assert not (tmp_path / "r.json").exists()


def test_two_outputs_naming_one_file_are_a_usage_error(tmp_path):
    # Named in the order the run writes them, the later one with its path as typed.
    make_files(tmp_path, {"data/a": 3})
    (tmp_path / "out").mkdir()
    report = tmp_path / "out" / "both"
    other_spelling = tmp_path / "out" / ".." / "out" / ("BOTH" if WINDOWS else "both")
    for first, second in [("--json", "--csv"), ("--snapshot", "--html"), ("--json", "--ncdu"), ("--csv", "--parquet")]:
        outcome = run(native(tmp_path / "data"), first, native(report), second, native(other_spelling))
        assert (outcome.status, outcome.stdout) == (2, ""), outcome
        assert outcome.stderr == f"{first} and {second} name the same file: {native(other_spelling)}\n"
    assert list((tmp_path / "out").iterdir()) == []


def test_dash_writes_the_report_to_standard_output_alone(tmp_path):
    make_files(tmp_path, {"data/a": 3, "data/sub/b": 5})
    data = native(tmp_path / "data")
    outcome = run(data, "--json", "-", "--duplicates")
    assert (outcome.status, outcome.stderr) == (0, ""), outcome
    report = json.loads(outcome.stdout)  # nothing but the report: no console text around it
    assert (report["bytes"], report["files"], report["duplicates"]["groups"]) == (8, 2, [])

    outcome = run(data, "--csv", "-", "--json", native(tmp_path / "r.json"))
    assert outcome.status == 0, outcome
    assert outcome.stdout.startswith("\ufeffPath,Kind,Bytes\r\n")
    rows = list(csv.reader(io.StringIO(outcome.stdout.lstrip("\ufeff"), newline="")))
    assert len(rows) == 4
    assert json.loads((tmp_path / "r.json").read_text(encoding="utf-8"))["bytes"] == 8

    outcome = run(data, "--ncdu", "-")
    assert outcome.status == 0 and json.loads(outcome.stdout)[0] == 1, outcome
    outcome = run(data, "--html", "-")
    assert outcome.status == 0 and outcome.stdout.startswith("<!DOCTYPE html>"), outcome

    outcome = run(data, "--json", "-", "--csv", "-")
    assert (outcome.status, outcome.stdout, outcome.stderr) == (
        2, "", "Only one report can go to standard output (-)\n")


def test_parquet_goes_to_a_pipe_but_never_to_a_terminal(tmp_path):
    make_files(tmp_path, {"data/a": 3})
    data = native(tmp_path / "data")
    done = subprocess.run(command([data, "--parquet", "-"]), stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=300)
    assert (done.returncode, done.stderr) == (0, b""), done
    # The table alone: its magic number at both ends, no console text around it.
    assert done.stdout[:4] == b"PAR1" and done.stdout[-4:] == b"PAR1"

    # Binary bytes would garble a terminal: refused before the scan, as a usage error.
    master, slave = pty.openpty()
    try:
        done = subprocess.run(command([data, "--parquet", "-"]), stdin=subprocess.DEVNULL, stdout=slave,
                              stderr=subprocess.PIPE, timeout=300)
    finally:
        os.close(slave)
        os.close(master)
    assert (done.returncode, done.stderr) == (
        2, b"Cannot write the Parquet table to a terminal: redirect standard output or name a file\n")
