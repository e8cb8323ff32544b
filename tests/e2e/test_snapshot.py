"""End-to-end tests of --snapshot and --compare."""
import json
import os
import re

from conftest import WINDOWS, make_files, native, run, run_unprivileged

EXISTS = re.compile(r"^.+ \(os error (17|80)\)\n$")


def report_starts_after(stdout: str, prefix: str) -> bool:
    return stdout.startswith(prefix + "Path:        ")


def test_snapshot_then_compare_after_changes_then_save_again(tmp_path):
    root = tmp_path / "data"
    make_files(root, {"a.txt": 100, "docs/b.bin": 2000, "docs/keep": 5, "empty": None})
    monday = tmp_path / "monday.json"
    outcome = run(native(root), "--snapshot", native(monday))
    assert outcome.status == 0, outcome
    assert report_starts_after(outcome.stdout, f"Snapshot saved: {native(monday)}\n")

    saved = json.loads(monday.read_text(encoding="utf-8"))
    assert list(saved) == ["version", "root", "captured_at", "files"]
    assert saved["version"] == 1
    assert saved["root"] == ("\\\\?\\" + native(root.resolve()) if WINDOWS else str(root.resolve()))
    assert list(saved["files"]) == ["a.txt", "docs/b.bin", "docs/keep"]
    assert saved["files"]["docs/b.bin"]["size"] == 2000
    assert "\n" not in monday.read_text(encoding="utf-8")

    (root / "a.txt").write_bytes(b"y" * 150)
    (root / "docs" / "b.bin").unlink()
    (root / "new.dat").write_bytes(b"n" * 7)
    os.utime(root / "docs" / "keep", (1_000_000_000, 1_000_000_000))
    tuesday = tmp_path / "tuesday.json"
    # A relative scan path with a trailing separator still describes the same folder.
    outcome = run("data" + ("\\" if WINDOWS else "/"), "--compare", native(monday), "--snapshot", native(tuesday),
                  "--top", "3", cwd=tmp_path)
    assert outcome.status == 0, outcome
    assert report_starts_after(outcome.stdout,
                               "Snapshot changes: 4\n"
                               "-2000 bytes removed docs/b.bin\n"
                               "+50 bytes modified a.txt\n"
                               "+7 bytes added new.dat\n"
                               f"Snapshot saved: {native(tuesday)}\n")
    assert json.loads(tuesday.read_text(encoding="utf-8"))["root"] == saved["root"]


def test_same_path_for_compare_and_snapshot_compares_then_fails(tmp_path):
    root = tmp_path / "data"
    make_files(root, {"a": 1})
    snap = tmp_path / "s.json"
    assert run(native(root), "--snapshot", native(snap)).status == 0
    before = snap.read_bytes()
    outcome = run(native(root), "--compare", native(snap), "--snapshot", native(snap))
    assert outcome.status == 1, outcome
    assert outcome.stdout == "Snapshot changes: 0\n"
    assert EXISTS.match(outcome.stderr), outcome
    assert snap.read_bytes() == before


def test_existing_file_is_never_touched_and_other_folders_are_refused(tmp_path):
    make_files(tmp_path, {"one/a": 1, "two/b": 2})
    existing = tmp_path / "existing.json"
    existing.write_text("precious")
    outcome = run(native(tmp_path / "one"), "--snapshot", native(existing))
    assert (outcome.status, outcome.stdout) == (1, ""), outcome
    assert EXISTS.match(outcome.stderr), outcome
    assert existing.read_text() == "precious"

    snap = tmp_path / "one.json"
    assert run(native(tmp_path / "one"), "--snapshot", native(snap)).status == 0
    outcome = run(native(tmp_path / "two"), "--compare", native(snap))
    assert (outcome.status, outcome.stdout, outcome.stderr) == (1, "", "Snapshots must describe the same folder\n")


def test_loader_failures_end_the_run_with_their_message(tmp_path):
    make_files(tmp_path, {"data/a": 1})
    cases = [
        ("empty.json", b"", r"^EOF while parsing a value at line 1 column 0\n$"),
        ("v2.json", b'{"version":2,"root":"x","captured_at":0,"files":{}}', r"^Unsupported or invalid snapshot\n$"),
        ("nofiles.json", b'{"version":1,"root":"x","captured_at":0}', r"^missing field `files` at line 1 column \d+\n$"),
    ]
    for name, content, message in cases:
        (tmp_path / name).write_bytes(content)
        outcome = run(native(tmp_path / "data"), "--compare", native(tmp_path / name))
        assert (outcome.status, outcome.stdout) == (1, ""), outcome
        assert re.match(message, outcome.stderr), (name, outcome)
    outcome = run(native(tmp_path / "data"), "--compare", native(tmp_path / "missing.json"))
    assert outcome.status == 1 and re.match(r"^.+ \(os error 2\)\n$", outcome.stderr), outcome


def test_unreadable_folder_refuses_the_snapshot_and_creates_no_file(locked_scan):
    base, root = locked_scan
    outcome = run_unprivileged(base, native(root), "--snapshot", native(base / "s.json"), "--compare",
                               native(base / "missing.json"))
    # The base folder is writable by that user, so only the refusal keeps the file from existing.
    created = (base / "s.json").exists()
    assert (outcome.status, outcome.stdout) == (1, ""), outcome
    assert outcome.stderr == ("Scan is incomplete or contains unreadable folders. "
                              "Rescan an accessible folder first.\n")
    assert not created
